// The command line's habits, each option on a small tree of pictures: an output folder,
// folders walked, standard input and output, a dry run, quiet and verbose, the other JPEG
// names, the progress line's terminal, and the times --keep-time keeps.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;
using CliRun = clirun::Run;

// src/a.jpg, src/sub/b.jfif, src/sub/c.JPE, src/sub/d.jif and src/d.bmp; elsewhere/e.jpg,
// reached from src by a linked folder and a linked file.
void makeTree(const TempDir& dir) {
    // The folders come first, since the links and pictures below are written straight into them.
    // Making src/sub makes src as well.
    fs::create_directories(dir.file("src/sub"));
    fs::create_directories(dir.file("elsewhere"));
    fixtures::writePpm(dir.file("p.ppm"), fixtures::photo(48, 32));
    for (const char* name :
         {"src/a.jpg", "src/sub/b.jfif", "src/sub/c.JPE", "src/sub/d.jif", "elsewhere/e.jpg"}) {
        // All five JPEGs come from the same PPM at quality 95, well above the 40 most cases save
        // with, so a rewritten file has room to become smaller.
        fixtures::runTool("cjpeg -quality 95 -outfile '" + dir.file(name) + "' '" +
                          dir.file("p.ppm") + "'");
    }
    fs::remove(dir.file("p.ppm"));
    fixtures::photo(12, 9).SaveToFile(dir.file("src/d.bmp"));
    // One link leads to a folder and one to a file, so a walk of src could reach e.jpg in two
    // ways. The cases below use this to tell whether links are followed.
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("src/linked"));
    fs::create_symlink(dir.file("elsewhere/e.jpg"), dir.file("src/l.jpg"));
}

// Every regular file below `root` with its bytes, links as their targets.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    // The iterator does not enter linked folders by default, so what lies behind src/linked is not
    // read a second time. Folders themselves are not recorded, so a new empty folder does not show
    // in a comparison.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        // The link test has to come first: is_regular_file follows links, so a link to a picture
        // would otherwise be stored as that picture's bytes, and a link replaced by a copy would
        // go unnoticed.
        if (it->is_symlink()) {
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            const std::vector<uint8_t> b = fixtures::readBytes(it->path().string());
            files[name] = std::string(b.begin(), b.end());
        }
    }
    return files;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The bytes are returned as a string so that they compare directly with captured output and with
// the values of a snapshot. Zero bytes survive, as the length comes from the vector.
std::string text(const std::string& path) {
    const std::vector<uint8_t> b = fixtures::readBytes(path);
    return std::string(b.begin(), b.end());
}

// Holds the folder by reference, so it must not outlive the test's TempDir. The snapshot is taken
// after `prepare`, so whatever that step lays down counts as the state before the run.
struct Tree {
    const TempDir& dir;
    std::map<std::string, std::string> before;  // of src and elsewhere, before the run
};

// One command line with its setup and its checks. Arguments are relative to the temporary folder,
// where the command is run. `input` comes last and has a default, so cases that read nothing can
// leave it out.
struct HabitCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> prepare;  // after the tree is made; may be empty
    std::function<void(const Tree&, const CliRun&)> check;
    std::string input = "";  // standard input; "a.jpg": that file's bytes
};

void PrintTo(const HabitCase& c, std::ostream* os) {
    *os << c.name;
}

class Habits : public ::testing::TestWithParam<HabitCase> {};

// The order matters: tree, then `prepare`, then snapshot, then run, then check. A snapshot taken
// earlier would report the files of `prepare` as changes made by the command.
TEST_P(Habits, DoWhatTheySay) {
    const TempDir dir;
    makeTree(dir);
    // A case written with {} holds an empty std::function, and calling one throws
    // std::bad_function_call.
    if (GetParam().prepare) {
        GetParam().prepare(dir);
    }
    std::string input = GetParam().input;
    // The case table is built before any temporary folder exists, so it cannot hold the picture's
    // bytes. The name "a.jpg" stands in for them and is replaced here; other text, such as "nope",
    // is passed on as it is.
    if (input == "a.jpg") {
        input = text(dir.file("src/a.jpg"));
    }
    Tree tree{dir, snapshot(dir.path())};
    const CliRun r = clirun::run(GetParam().args, dir.path(), input);
    GetParam().check(tree, r);
}

// The tree below the temporary folder is as it was, but for what is under `except`.
void unchangedBut(const Tree& t, const std::string& except) {
    // Both sides are filtered, because `prepare` may already have put files under the excepted
    // folder before the snapshot.
    std::map<std::string, std::string> now = snapshot(t.dir.path()), then = t.before;
    for (auto* m : {&now, &then}) {
        // A plain prefix test: "out" drops "out/a.jpg" but keeps "src/out/a.bmp". The check for an
        // empty `except` is needed because every name starts with the empty string, so both maps
        // would be emptied and always compare equal.
        std::erase_if(
            *m, [&](const auto& e) { return !except.empty() && e.first.rfind(except, 0) == 0; });
    }
    EXPECT_EQ(now, then);
}

// FF D8 FF is the JPEG start marker and the first byte of the next one. The size must be strictly
// below `than`, so a file left as it was does not pass. The length check rules out a bare
// signature.
bool smallerJpeg(const std::string& bytes, std::size_t than) {
    return bytes.size() > 3 && bytes.size() < than && bytes.compare(0, 3, "\xff\xd8\xff") == 0;
}

// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, Habits,
    ::testing::
        Values(
            HabitCase{"OutputDirKeepsNamesAndSources",
                      {"save", "--quality", "40", "-o", "out", "src/a.jpg"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          // Nothing creates "out" beforehand, so this also shows that the command
                          // makes a missing output folder.
                          EXPECT_TRUE(smallerJpeg(text(tr.dir.file("out/a.jpg")),
                                                  tr.before.at("src/a.jpg").size()));
                          EXPECT_TRUE(has(r.out, tr.dir.file("src/a.jpg") + " -> " +
                                                     tr.dir.file("out/a.jpg") + ": "));
                          unchangedBut(tr, "out");
                      }},
            HabitCase{"OutputDirThatIsTheSourcesOwnFolder",
                      {"save", "--quality", "40", "--output-dir", "src", "src/a.jpg"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          // Source and destination are the same file here. It counts as an
                          // existing destination and is skipped, and a skip alone leaves the
                          // status at 0.
                          EXPECT_EQ(r.status, 0) << r.err;
                          EXPECT_TRUE(
                              has(r.out, "skipped: " + tr.dir.file("src/a.jpg") + " exists"));
                          unchangedBut(tr, "");
                      }},
            HabitCase{"OutputDirNeverWritesThroughALink",
                      {"save", "--quality", "40", "-o", "out", "src/a.jpg"},
                      [](const TempDir& d) {
                          fs::create_directory(d.file("out"));
                          // The name in "out" is taken by a link to a real picture. Opening it for
                          // writing would overwrite elsewhere/e.jpg, outside the output folder.
                          fs::create_symlink(d.file("elsewhere/e.jpg"), d.file("out/a.jpg"));
                      },
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_TRUE(
                              has(r.out, "skipped: " + tr.dir.file("out/a.jpg") + " exists"));
                          unchangedBut(tr, "");
                      }},
            HabitCase{"OutputDirNeverConvertsThroughADanglingLink",
                      {"convert", "--to", "gif", "-o", "out", "src/d.bmp"},
                      [](const TempDir& d) {
                          fs::create_directory(d.file("out"));
                          // The link's target does not exist, so an existence test that follows
                          // links would call the name free, and writing to it would create
                          // elsewhere/new.gif. The link itself has to count as taken.
                          fs::create_symlink(d.file("elsewhere/new.gif"), d.file("out/d.gif"));
                      },
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_TRUE(
                              has(r.out, "skipped: " + tr.dir.file("out/d.gif") + " exists"));
                          EXPECT_FALSE(fs::exists(tr.dir.file("elsewhere/new.gif")));
                          unchangedBut(tr, "");
                      }},
            HabitCase{"ConvertIntoOutputDirTakesTheNewExtension",
                      {"convert", "--to", "gif", "-o", "out", "src/d.bmp"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          // GIF87a and GIF89a both begin with these four bytes, so either version
                          // passes.
                          EXPECT_EQ(text(tr.dir.file("out/d.gif")).substr(0, 4), "GIF8");
                          unchangedBut(tr, "out");
                      }},
            HabitCase{"RecursiveMirrorsTheTreeWithoutFollowingLinks",
                      {"save", "--quality", "40", "-r", "-o", "out", "src"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          std::vector<std::string> made;
                          for (const auto& [name, bytes] : snapshot(tr.dir.file("out"))) {
                              made.push_back(name);
                          }
                          // The paths start below src, not with it: src/sub/b.jfif becomes
                          // out/sub/b.jfif. d.bmp is missing as save takes JPEGs, and the linked
                          // folder and l.jpg as links are not followed. A snapshot is a sorted
                          // map, so the order is fixed.
                          EXPECT_EQ(made, (std::vector<std::string>{"a.jpg", "sub/b.jfif",
                                                                    "sub/c.JPE", "sub/d.jif"}));
                          unchangedBut(tr, "out");
                      }},
            HabitCase{"AFolderWithoutRecursiveIsSkippedWithTheHint",
                      {"save", "--quality", "40", "src"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          // The whole output is compared, so the hint, the summary and the absence
                          // of other lines are all pinned. A skipped folder is counted but is no
                          // failure.
                          EXPECT_EQ(r.out, tr.dir.file("src") +
                                               ": skipped: a folder (-r walks it)\n"
                                               "0 written, 0 kept, 1 skipped, 0 failed; 0 -> 0 "
                                               "Byte (optimized)\n");
                          unchangedBut(tr, "");
                      }},
            HabitCase{"RecursiveInPlaceLeavesWhatLinksReach",
                      {"save", "--quality", "40", "--recursive", "src"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          // Without an output folder the JPEG is replaced in place, so its old
                          // size has to come from the snapshot.
                          EXPECT_TRUE(smallerJpeg(text(tr.dir.file("src/sub/b.jfif")),
                                                  tr.before.at("src/sub/b.jfif").size()));
                          EXPECT_EQ(text(tr.dir.file("elsewhere/e.jpg")),
                                    tr.before.at("elsewhere/e.jpg"));
                          EXPECT_EQ(text(tr.dir.file("src/d.bmp")), tr.before.at("src/d.bmp"));
                      }},
            HabitCase{"RecursiveDoesNotWalkIntoItsOutputFolder",
                      {"convert", "--to", "bmp", "-r", "-o", "src/out", "src"},
                      [](const TempDir& d) {
                          fs::create_directories(d.file("src/out"));
                          // The output folder lies inside the folder being walked and already
                          // holds a JPEG. If the walk went in, old.jpg would be converted too and
                          // land in src/out/out.
                          fs::copy_file(d.file("src/a.jpg"), d.file("src/out/old.jpg"));
                      },
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          EXPECT_TRUE(fs::exists(tr.dir.file("src/out/a.bmp")));
                          EXPECT_FALSE(fs::exists(tr.dir.file("src/out/out")));
                          EXPECT_FALSE(has(r.out, "old.jpg"));
                      }},
            HabitCase{"StandardInputSavedToStandardOutput",
                      {"save", "--quality", "40", "-"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          EXPECT_TRUE(smallerJpeg(r.out, tr.before.at("src/a.jpg").size()));
                          // The picture takes standard output, so the report line has to go to
                          // standard error, where "-" serves as the file's name. Any text mixed
                          // into the output would spoil the picture.
                          EXPECT_EQ(r.err.rfind("-: ", 0), 0u) << r.err;
                          unchangedBut(tr, "");
                      },
                      "a.jpg"},
            HabitCase{"StandardInputConvertedToStandardOutput",
                      {"convert", "--to", "bmp", "-"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          EXPECT_EQ(r.out.substr(0, 2), "BM");
                          // 48 by 32 pixels at 3 bytes each are 4608 bytes, and a row of 144 bytes
                          // needs no padding. With its headers a 24-bit BMP has to be larger than
                          // that.
                          EXPECT_GT(r.out.size(), 48u * 32u * 3u);
                          unchangedBut(tr, "");
                      },
                      "a.jpg"},
            HabitCase{"StandardInputThatIsNoPicture",
                      {"save", "--quality", "40", "-"},
                      {},
                      [](const Tree&, const CliRun& r) {
                          EXPECT_EQ(r.status, 1);
                          // Nothing may be written before the input is known to be a JPEG, or a
                          // pipe would receive part of a picture along with the error.
                          EXPECT_EQ(r.out, "");
                          EXPECT_EQ(r.err, "lumaq-cli: -: standard input is not a JPEG picture\n");
                      },
                      "nope"},
            HabitCase{"DryRunTellsAndChangesNothing",
                      {"save", "--quality", "40", "-n", "-r", "src"},
                      {},
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_EQ(r.status, 0) << r.err;
                          EXPECT_TRUE(
                              has(r.out, tr.dir.file("src/a.jpg") + ": would write about "));
                          // The four are a.jpg, b.jfif, c.JPE and d.jif. During a walk, d.bmp and
                          // the links are passed over without being counted as skips.
                          EXPECT_TRUE(has(r.out, "dry run: 4 to write, 0 to keep, 0 to skip"));
                          unchangedBut(tr, "");
                      }},
            HabitCase{"DryRunInJson",
                      {"convert", "--to", "gif", "--dry-run", "--json", "-o", "out", "src/d.bmp",
                       "src/a.jpg", "src/none.bmp"},
                      [](const TempDir& d) {
                          fs::create_directories(d.file("out"));
                          // The three inputs give three outcomes: d.bmp is free to write, a.jpg
                          // meets this existing a.gif and would be skipped, and none.bmp does not
                          // exist. The missing file makes the status 1 even in a dry run.
                          fixtures::writeBytes(d.file("out/a.gif"), {'x'});
                      },
                      [](const Tree& tr, const CliRun& r) {
                          EXPECT_TRUE(has(r.out, "\"outcome\": \"would_write\""));
                          EXPECT_TRUE(has(r.out, "\"outcome\": \"would_skip\", \"bytes\""));
                          EXPECT_TRUE(has(r.out, "\"outcome\": \"failed\""));
                          EXPECT_EQ(r.status, 1);
                          EXPECT_FALSE(fs::exists(tr.dir.file("out/d.gif")));
                          unchangedBut(tr, "");
                      }},
            HabitCase{"QuietTellsOnlyFailures",
                      {"save", "-q", "--quality", "40", "src/a.jpg", "src/none.jpg"},
                      {},
                      [](const Tree&, const CliRun& r) {
                          EXPECT_EQ(r.status, 1);
                          // One file succeeds and one is missing. Neither the line for a.jpg nor
                          // the summary appears, while the failure still reaches standard error
                          // and the status.
                          EXPECT_EQ(r.out, "");
                          EXPECT_TRUE(has(r.err, "src/none.jpg: no such file")) << r.err;
                      }},
            HabitCase{"VerboseTellsTheRunAndTheTimes",
                      {"convert", "-v", "--to", "gif", "src/d.bmp"},
                      {},
                      [](const Tree&, const CliRun& r) {
                          EXPECT_EQ(r.status, 0);
                          // The extra lines go to standard error, which keeps standard output for
                          // the results.
                          EXPECT_TRUE(has(r.err, "lumaq-cli: convert, files: 1")) << r.err;
                          EXPECT_TRUE(has(r.err, "lumaq-cli: src/d.bmp: ")) << r.err;
                      }},
            HabitCase{
                "SaveTakesTheOtherJpegNames",
                {"save", "--quality", "40", "-j", "2", "src/sub/b.jfif", "src/sub/c.JPE",
                 "src/sub/d.jif"},
                {},
                [](const Tree& tr, const CliRun& r) {
                    EXPECT_EQ(r.status, 0) << r.err;
                    for (const char* name : {"src/sub/b.jfif", "src/sub/c.JPE", "src/sub/d.jif"}) {
                        // The files are named directly, not found by a walk, and saved in place.
                        // The endings .jfif, .JPE and .jif must be accepted in either letter case
                        // shown.
                        EXPECT_TRUE(smallerJpeg(text(tr.dir.file(name)), tr.before.at(name).size()))
                            << name;
                    }
                }},
            HabitCase{"HelpOfOneCommand",
                      {"convert", "--help"},
                      {},
                      [](const Tree&, const CliRun& r) {
                          EXPECT_EQ(r.status, 0);
                          EXPECT_EQ(r.out.rfind("Usage: lumaq-cli convert", 0), 0u);
                          // The option belongs to save, so its absence shows that the help is that
                          // of one command and not the general text.
                          EXPECT_FALSE(has(r.out, "--keep-time"));
                      }}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the progress line's terminal ----

struct TerminalCase {
    // One setting of TERM and NO_COLOR with what is expected from it. Progress and escapes are
    // separate because the line can be drawn without any escape sequence.
    const char* name;
    const char* term;     // nullptr: unset
    const char* noColor;  // nullptr: unset
    bool progress;
    bool escapes;
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgressTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ProgressTerminal, DrawsOnlyWhereItCan) {
    const TempDir dir;
    makeTree(dir);
    const auto set = [](const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    const char* oldTerm = std::getenv("TERM");
    // The value is copied because setenv may invalidate the pointer getenv returned. After this,
    // `oldTerm` serves only to tell whether TERM was set at all.
    const std::string keptTerm = oldTerm ? oldTerm : "";
    set("TERM", GetParam().term);
    set("NO_COLOR", GetParam().noColor);
    const CliRun r = clirun::run({"convert", "--to", "gif", "src/d.bmp"}, dir.path(), "", true);
    set("TERM", oldTerm ? keptTerm.c_str() : nullptr);
    ::unsetenv("NO_COLOR");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(has(r.err, "1/1 files"), GetParam().progress) << r.err;
    // The escape byte begins terminal control sequences, so its absence means that neither colour
    // nor cursor control was sent.
    EXPECT_EQ(has(r.err, "\x1b"), GetParam().escapes) << r.err;
}

// A dumb or unset TERM stops the progress line altogether, while NO_COLOR set to "1" only removes
// the escapes. An empty NO_COLOR must behave like an unset one, which is why "" and nullptr are
// separate cases.
INSTANTIATE_TEST_SUITE_P(Terms, ProgressTerminal,
                         ::testing::Values(TerminalCase{"Xterm", "xterm", nullptr, true, true},
                                           TerminalCase{"Dumb", "dumb", nullptr, false, false},
                                           TerminalCase{"Unset", nullptr, nullptr, false, false},
                                           TerminalCase{"NoColor", "xterm", "1", true, false},
                                           TerminalCase{"EmptyNoColorIsUnset", "xterm", "", true,
                                                        true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- --keep-time ----

class KeepTime : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(KeepTime, KeepsTheAccessAndTheModificationTime) {
    const TempDir dir;
    makeTree(dir);
    // Access before modification: a read would move the access time even under relatime.
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    // The first entry is the access time and the second the modification time. They differ, so
    // swapping them or copying one to both would fail below.
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("src/a.jpg").c_str(), times, 0), 0);
    std::vector<std::string> args = GetParam();
    args.push_back("src/a.jpg");
    const CliRun r = clirun::run(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // stat reads the file's metadata and not its contents, so the check does not itself move the
    // access time. Reading the picture before this could.
    ASSERT_EQ(::stat(dir.file("src/a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
}

// The first case rewrites the file. The other two leave it alone, as quality 100 is above its 95
// and a 48 by 32 picture is far below 1M, yet both still have to read it.
INSTANTIATE_TEST_SUITE_P(
    Saves, KeepTime,
    ::testing::Values(std::vector<std::string>{"save", "--keep-time", "--quality", "40"},
                      // Kept as it is: the reading of its tables must not show either.
                      std::vector<std::string>{"save", "--keep-time", "--quality", "100"},
                      std::vector<std::string>{"save", "--keep-time", "--max-size", "1M"}),
    [](const auto& p) {
        // The names follow the order of the values above. The last branch takes every further
        // index, so a fourth case needs its own name here, or two tests would share one.
        return std::string(p.index == 0   ? "Written"
                           : p.index == 1 ? "KeptAtQuality"
                                          : "KeptWithinSize");
    });

}  // namespace
}  // namespace lumaq
