// lumaq-cli as scripts use it: JSON lines, file lists from standard input, a second run that
// changes nothing, the summary, and a progress line only where a person watches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "clirun.h"
#include "compress/core/preview.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;
using clirun::linesOf;
using clirun::run;

// The raw text of a field's value in a JSON line (up to the next ", " or "}").
std::string field(const std::string& line, const std::string& name) {
    // The opening quote is part of the key, so "bytes" does not match inside "new_bytes" or
    // "compressed_bytes". The colon and space must be exactly as the program writes them.
    const std::string key = "\"" + name + "\": ";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) {
        // Records the failure and goes on with an empty value, as ADD_FAILURE does not leave the
        // function.
        ADD_FAILURE() << "no " << name << " in " << line;
        return "";
    }
    const std::size_t start = at + key.size();
    std::size_t end = start;
    // A string value is returned with its quotes and escapes, which is why callers compare with
    // "\"written\"" and can tell it from a bare null.
    if (line[start] == '"') {
        for (end = start + 1; end < line.size() && line[end] != '"'; ++end) {
            // A backslash skips the character behind it. In "a\"b" the scan steps over the escaped
            // quote and stops at the last one.
            end += line[end] == '\\' ? 1 : 0;
        }
        // Moves past the closing quote so that substr includes it.
        ++end;
    } else {
        // Numbers and null end at the next comma or brace; an array or a nested object would be
        // cut short here.
        end = line.find_first_of(",}", start);
    }
    return line.substr(start, end - start);
}

// Meant for whole numbers from 0 up. stoull throws on null or an empty value, and would read a
// fraction such as 0.5 as 0.
std::uint64_t number(const std::string& line, const std::string& name) {
    return std::stoull(field(line, name));
}

// A JPEG written by cjpeg at `quality`.
void cjpegFile(const TempDir& dir, const std::string& name, int quality, int width = 40,
               const std::string& options = "") {
    // cjpeg reads PPM, so the picture passes through p.ppm, a name that tests must not use for
    // their own files. An existing file called name is replaced, which lets a test set its input
    // back to the start.
    fixtures::writePpm(dir.file("p.ppm"), fixtures::photo(width, 30));
    fixtures::runTool("cjpeg -quality " + std::to_string(quality) + " " + options + " -outfile '" +
                      dir.file(name) + "' '" + dir.file("p.ppm") + "'");
    fs::remove(dir.file("p.ppm"));
}

// Maps path to bytes for the whole tree. Comparing two of these finds a changed file as well as
// one that was added or removed, such as a temporary left behind.
std::map<std::string, std::vector<uint8_t>> contents(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> c;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            c[e.path().string()] = fixtures::readBytes(e.path().string());
        }
    }
    return c;
}

// The expected compressed size comes from calling preview::run with the same file and quality, so
// the command has to agree with the library and no size is written down here.
TEST(CliJson, PreviewLinesHoldTheNumbersOfTheHints) {
    const TempDir dir;
    fixtures::photo(40, 30).SaveToFile(dir.file("a.bmp"));
    fixtures::photoIn(17, 9, TPixelFormat::pf8bit).SaveToFile(dir.file("b.bmp"));
    cjpegFile(dir, "grey.jpg", 90, 21, "-grayscale");
    const clirun::Run r =
        run({"preview", "--json", "--quality", "55", "a.bmp", "b.bmp", "grey.jpg"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u);
    struct Want {
        const char* name;
        int width, height;
        std::uint64_t colours;
    };
    // 16777216 is 2^24, for 24-bit colour; 256 is 2^8, for the 8-bit bitmap and the one-channel
    // JPEG.
    const Want wants[] = {
        {"a.bmp", 40, 30, 16777216}, {"b.bmp", 17, 9, 256}, {"grey.jpg", 21, 30, 256}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& line = lines[i];
        const auto expected = preview::run(dir.path(), wants[i].name, 55, false);
        EXPECT_EQ(field(line, "file"), "\"" + dir.file(wants[i].name) + "\"");
        EXPECT_EQ(number(line, "width"), std::uint64_t(wants[i].width));
        EXPECT_EQ(number(line, "height"), std::uint64_t(wants[i].height));
        EXPECT_EQ(number(line, "colours"), wants[i].colours);
        EXPECT_EQ(number(line, "bytes"), fs::file_size(dir.file(wants[i].name)));
        // The ratio below is compared with == on doubles, which holds only if the program prints
        // enough digits to read back the same value.
        EXPECT_EQ(number(line, "compressed_bytes"), expected.compressed.newSize);
        // A fraction, exact to the last bit, not a rounded percent.
        EXPECT_EQ(std::strtod(field(line, "ratio").c_str(), nullptr),
                  double(expected.compressed.newSize) / double(expected.fileSize));
        EXPECT_EQ(line.find("右鍵"), std::string::npos) << "no window hints";
    }
}

// One good file, one of a format save does not rewrite and one that is no JPEG: the status is 1
// because of the last, yet each still gets its line, in the order given.
TEST(CliJson, SaveAndConvertTellEveryOutcomeOnStandardOutputAndErrorsOnStandardError) {
    const TempDir dir;
    cjpegFile(dir, "a.jpg", 95);
    fixtures::photo(12, 9).SaveToFile(dir.file("b.bmp"));
    fixtures::writeBytes(dir.file("bad.jpg"), {'n', 'o'});
    // Taken before the run, because save replaces a.jpg.
    const std::uint64_t before = fs::file_size(dir.file("a.jpg"));
    const clirun::Run r =
        run({"save", "--json", "--quality", "40", "a.jpg", "b.bmp", "bad.jpg"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // before and after are also the totals the summary must show: the skipped and the failed file
    // add nothing to either side.
    const std::uint64_t after = fs::file_size(dir.file("a.jpg"));
    EXPECT_EQ(field(lines[0], "outcome"), "\"written\"");
    EXPECT_EQ(number(lines[0], "bytes"), before);
    EXPECT_EQ(number(lines[0], "new_bytes"), after);
    EXPECT_EQ(field(lines[0], "reason"), "null");
    EXPECT_EQ(field(lines[0], "source_quality"), "95");
    // The encoder is told even on lines where nothing was written, so a reader finds the field
    // whatever the outcome.
    for (const std::string& line : lines) {
        EXPECT_EQ(field(line, "encoder"), "\"optimized\"") << line;
    }
    EXPECT_EQ(field(lines[1], "outcome"), "\"skipped\"");
    EXPECT_EQ(field(lines[1], "reason"),
              "\"Save rewrites only JPEG files (.jpg, .jpeg, .jpe, .jfif, .jif)\"");
    EXPECT_EQ(field(lines[2], "outcome"), "\"failed\"");
    EXPECT_EQ(field(lines[2], "new_bytes"), "null");
    EXPECT_NE(r.err.find("lumaq-cli: bad.jpg: "), std::string::npos);
    // The summary goes where it cannot spoil the lines.
    EXPECT_NE(
        r.err.find("lumaq-cli: 1 written, 0 kept, 1 skipped, 1 failed; " + std::to_string(before) +
                   " -> " + std::to_string(after) + " Byte (optimized)\n"),
        std::string::npos)
        << r.err;

    const std::string converted =
        run({"convert", "--json", "--to", "gif", "b.bmp"}, dir.path()).out;
    EXPECT_EQ(field(converted, "outcome"), "\"written\"");
    EXPECT_EQ(field(converted, "target"), "\"" + dir.file("b.gif") + "\"");
    EXPECT_EQ(number(converted, "new_bytes"), fs::file_size(dir.file("b.gif")));
    // The same command again: b.gif now exists, and without --overwrite it is left alone and the
    // file counts as skipped.
    const std::string again = run({"convert", "--json", "--to", "gif", "b.bmp"}, dir.path()).out;
    EXPECT_EQ(field(again, "outcome"), "\"skipped\"");
    EXPECT_EQ(field(again, "reason"),
              "\"" + dir.file("b.gif") + " exists (use --overwrite to replace it)\"");
}

// Two files start above quality 60 and one below it, so the first run both writes and keeps.
// Afterwards each of them is at 60 or lower and nothing is left to do.
TEST(CliRunTwice, TheSecondRunKeepsEveryFileAsTheFirstLeftIt) {
    const TempDir dir;
    cjpegFile(dir, "a.jpg", 92);
    cjpegFile(dir, "b.jpg", 85, 33, "-progressive");
    cjpegFile(dir, "low.jpg", 50);
    const clirun::Run first =
        run({"save", "--quality", "60", "a.jpg", "b.jpg", "low.jpg"}, dir.path());
    EXPECT_EQ(first.status, 0);
    const auto lines = linesOf(first.out);
    ASSERT_EQ(lines.size(), 4u) << first.out;
    EXPECT_EQ(lines[2], dir.file("low.jpg") + ": kept: already at quality 50");
    // The first 32 characters hold the counts and stop before the word "failed" and the byte
    // totals.
    EXPECT_EQ(lines[3].substr(0, 32), "2 written, 1 kept, 0 skipped, 0 ");

    // Must be taken between the two runs, as it is what the second one is measured against.
    const auto afterFirst = contents(dir.path());
    const clirun::Run second =
        run({"save", "--quality", "60", "a.jpg", "b.jpg", "low.jpg"}, dir.path());
    EXPECT_EQ(second.status, 0);
    // Kept files count in the totals with the same size on both sides of the arrow, so the two
    // sums are equal.
    EXPECT_EQ(
        linesOf(second.out),
        (std::vector<std::string>{
            dir.file("a.jpg") + ": kept: already at quality 60",
            dir.file("b.jpg") + ": kept: already at quality 60",
            dir.file("low.jpg") + ": kept: already at quality 50",
            "0 written, 3 kept, 0 skipped, 0 failed; " +
                std::to_string(fs::file_size(dir.file("a.jpg")) + fs::file_size(dir.file("b.jpg")) +
                               fs::file_size(dir.file("low.jpg"))) +
                " -> " +
                std::to_string(fs::file_size(dir.file("a.jpg")) + fs::file_size(dir.file("b.jpg")) +
                               fs::file_size(dir.file("low.jpg"))) +
                " Byte (optimized)"}));
    EXPECT_EQ(contents(dir.path()), afterFirst);

    // --force re-encodes anyway; grey still has colours to drop from a colour file.
    const clirun::Run forced = run({"save", "--quality", "60", "--force", "low.jpg"}, dir.path());
    // These runs change files, so they come after the comparison of the folder. at(0) throws if
    // there was no output, where [0] would read outside the vector.
    EXPECT_EQ(linesOf(forced.out).at(0).find(": kept: "), std::string::npos) << forced.out;
    const clirun::Run grey = run({"save", "--quality", "60", "--grey", "a.jpg"}, dir.path());
    EXPECT_EQ(linesOf(grey.out).at(0).find(": kept: "), std::string::npos) << grey.out;
    // a.jpg has no colours left after the run before, so the same command now keeps it.
    const clirun::Run greyAgain = run({"save", "--quality", "60", "--grey", "a.jpg"}, dir.path());
    EXPECT_EQ(linesOf(greyAgain.out).at(0), dir.file("a.jpg") + ": kept: already at quality 60");
}

TEST(CliFileList, NamesComeFromStandardInputOrAFileWhateverTheyHoldInThem) {
    const TempDir dir;
    fs::create_directory(dir.file("sub dir"));
    // The name with a newline must stay first, because the list made of lines leaves out index 0.
    const std::vector<std::string> names = {"new\nline.bmp", "sp ace.bmp", "-dash.bmp",
                                            "sub dir/q'uote\".bmp"};
    std::string nul, lines;
    for (const std::string& n : names) {
        fixtures::photo(5, 4).SaveToFile(dir.file(n));
        // Adds a char, which std::string stores even when it is NUL; the literal "\0" would add
        // nothing.
        nul += n + '\0';
    }
    // Starts at 1: in a list with one name to a line, a name that holds a newline would read as
    // two.
    for (std::size_t i = 1; i < names.size(); ++i) {
        lines += names[i] + "\n";
    }
    fixtures::writeBytes(dir.file("list"), std::vector<uint8_t>(lines.begin(), lines.end()));

    // The third argument is what the program reads from standard input. -0 makes NUL the
    // separator, so the newline stays inside its name.
    const clirun::Run fromInput =
        run({"preview", "--json", "--files-from", "-", "-0"}, dir.path(), nul);
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    const auto got = linesOf(fromInput.out);
    ASSERT_EQ(got.size(), names.size());
    EXPECT_EQ(field(got[0], "file"), "\"" + dir.path() + "/new\\nline.bmp\"");
    // JSON escapes the double quote but not the single one.
    EXPECT_EQ(field(got[3], "file"), "\"" + dir.path() + "/sub dir/q'uote\\\".bmp\"");

    const clirun::Run fromFile = run({"preview", "--files-from", "list", "sp ace.bmp"}, dir.path());
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    // The argument and the list's three names make 4 files, with two lines for each. "sp ace.bmp"
    // is in both and is previewed twice, so repeated names are not merged.
    EXPECT_EQ(linesOf(fromFile.out).size(), 2 * names.size()) << "arguments, then the list";

    const clirun::Run missing =
        run({"save", "--quality", "50", "--files-from", "nope"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("lumaq-cli: cannot open the file list nope", 0), 0u) << missing.err;
    const clirun::Run empty = run({"save", "--quality", "50", "--files-from", "-"}, dir.path());
    EXPECT_EQ(empty.status, 0) << "an empty list is nothing to do";
    // -0 describes a list, so without --files-from the command line is refused with status 2.
    const clirun::Run bare = run({"save", "--quality", "50", "-0", "a.jpg"}, dir.path());
    EXPECT_EQ(bare.status, 2);
}

TEST(CliProgress, ShownOnATerminalOnly) {
    const TempDir dir;
    cjpegFile(dir, "a.jpg", 95);
    cjpegFile(dir, "b.jpg", 95);
    const clirun::Run piped = run({"save", "--quality", "30", "a.jpg", "b.jpg"}, dir.path());
    EXPECT_EQ(piped.err, "");

    // The first run has already brought both files to quality 30, so they are made again to give
    // the second run the same work.
    cjpegFile(dir, "a.jpg", 95);
    cjpegFile(dir, "b.jpg", 95);
    // A terminal that can draw, whatever the environment the tests run in says.
    const char* oldTerm = std::getenv("TERM");
    // Copied because setenv may change or free the text that getenv points to. oldTerm itself is
    // used afterwards just to tell whether TERM was set.
    const std::string keptTerm = oldTerm ? oldTerm : "";
    ::setenv("TERM", "xterm", 1);
    // The last argument asks for a terminal in place of a pipe.
    const clirun::Run shown =
        run({"save", "--quality", "30", "a.jpg", "b.jpg"}, dir.path(), "", true);
    // A variable that was not set is removed again, not left empty, so later tests in this process
    // see the environment as it was.
    if (oldTerm) {
        ::setenv("TERM", keptTerm.c_str(), 1);
    } else {
        ::unsetenv("TERM");
    }
    EXPECT_EQ(shown.status, 0);
    // \r goes back to the start of the line and \x1b[K clears to its end, so each state is drawn
    // over the one before.
    EXPECT_NE(shown.err.find("\r\x1b[K1/2 files, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\r\x1b[K2/2 files, "), std::string::npos) << shown.err;
    // The line is taken away at the end, and never reaches standard output.
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K");
    EXPECT_EQ(shown.out.find('\r'), std::string::npos);
}

// Save writes cjpeg's optimised bytes by default and with --optimize, and with
// --standard-huffman cjpeg's bytes with its defaults: the window's Save.
TEST(CliEncoders, OptimalTablesByDefaultAndTheWindowsBytesOnRequest) {
    const TempDir dir;
    cjpegFile(dir, "plain.jpg", 95, 240);
    // Each run gets its own copy of the same source, because save replaces what it reads and a
    // second pass would start from other pixels.
    for (const char* name :
         {"default.jpg", "optimized.jpg", "target.jpg", "standard.jpg", "standard-target.jpg"}) {
        fs::copy_file(dir.file("plain.jpg"), dir.file(name));
    }
    // The oracle: libjpeg's own tools decoding the source and encoding it at quality 70.
    const std::string decoded = "djpeg '" + dir.file("plain.jpg") + "' | cjpeg -quality 70 ";
    // The options go at the end of the pipeline, so an empty string gives cjpeg's defaults. The
    // output is turned into a vector to be compared with readBytes.
    const auto tool = [&](const std::string& options) {
        const std::string bytes = fixtures::runTool(decoded + options);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    const std::vector<uint8_t> standard = tool(""), optimal = tool("-optimize");

    EXPECT_EQ(run({"save", "--quality", "70", "default.jpg"}, dir.path()).status, 0);
    EXPECT_EQ(run({"save", "--quality", "70", "--optimize", "optimized.jpg"}, dir.path()).status,
              0);
    const clirun::Run standardRun = run(
        {"save", "--quality", "70", "--standard-huffman", "--json", "standard.jpg"}, dir.path());
    EXPECT_EQ(standardRun.status, 0);
    EXPECT_EQ(field(standardRun.out, "encoder"), "\"standard\"");
    EXPECT_THAT(standardRun.err, ::testing::EndsWith(" Byte (standard)\n"));
    EXPECT_EQ(fixtures::readBytes(dir.file("default.jpg")), optimal);
    EXPECT_EQ(fixtures::readBytes(dir.file("optimized.jpg")), optimal);
    EXPECT_EQ(fixtures::readBytes(dir.file("standard.jpg")), standard);
    // If the two were equal, the byte comparisons above could not tell one encoder from the other.
    EXPECT_LT(optimal.size(), standard.size());
    // Huffman coding loses nothing, so both files must decode to the same pixels however their
    // sizes differ.
    EXPECT_EQ(fixtures::runTool("djpeg '" + dir.file("optimized.jpg") + "'"),
              fixtures::runTool("djpeg '" + dir.file("standard.jpg") + "'"));

    // A target finds the same quality either way; only the tables differ.
    const clirun::Run target =
        run({"save", "--target-ssim", "0.99", "--json", "target.jpg"}, dir.path());
    const clirun::Run standardTarget = run(
        {"save", "--target-ssim", "0.99", "--standard-huffman", "--json", "standard-target.jpg"},
        dir.path());
    ASSERT_EQ(target.status, 0) << target.err;
    ASSERT_EQ(standardTarget.status, 0) << standardTarget.err;
    EXPECT_EQ(field(target.out, "quality"), field(standardTarget.out, "quality"));
    // Kept as text, since it goes straight into the cjpeg command.
    const std::string quality = field(target.out, "quality");
    // "-quality" follows directly, so options that are not empty must end with a space.
    const auto atTarget = [&](const std::string& options) {
        const std::string bytes = fixtures::runTool("djpeg '" + dir.file("plain.jpg") +
                                                    "' | cjpeg " + options + "-quality " + quality);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(fixtures::readBytes(dir.file("standard-target.jpg")), atTarget(""));
    EXPECT_EQ(fixtures::readBytes(dir.file("target.jpg")), atTarget("-optimize "));
    EXPECT_EQ(field(target.out, "encoder"), "\"optimized\"");

    // The two flags contradict each other, so the command line is refused.
    EXPECT_EQ(run({"save", "--quality", "70", "--optimize", "--standard-huffman", "default.jpg"},
                  dir.path())
                  .status,
              2);
}

TEST(CliVersion, PrintsTheVersion) {
    const clirun::Run r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // LUMAQ_VERSION is a string literal joined in at compile time. The comparison is exact, so
    // nothing else may be printed with it.
    EXPECT_EQ(r.out, "lumaq-cli " LUMAQ_VERSION "\n");
}

}  // namespace
}  // namespace lumaq
