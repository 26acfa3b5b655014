/*
 * Runs the built lumaq-cli as a child process on files in temporary folders and checks its exit
 * status, its two output streams, the files it leaves and, in the budget tests, its peak memory.
 * runCli forks, redirects and executes the program and returns an Outcome; the helpers around it
 * make the pictures and spell out the lines expected. Expected sizes are taken from cjpeg, from
 * the files on disk or from the library's own preview. The tests of error causes call the library
 * in this process instead. Tests share no state, as those that need files make their own folders.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jerror.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "cli/errortext.h"
#include "compress/core/jobcost.h"
#include "compress/core/preview.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "gif/giffile.h"
#include "imaging/atomicfile.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "paramnames.h"
#include "support/sanitizer.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when the child did not exit by itself, for example when a signal ended it. 127
    // means that the set-up or the exec failed, not the program's work.
    int status = -1;
    std::string out, err;
    long peakKb = 0;  // the process's peak resident memory
};

// How the child runs: its umask, where its standard output goes (a file of its own unless
// given), and the user it runs as (0: unchanged).
struct Spawn {
    // With 022 a file created as 0666 comes out as 0644, which the umask test counts on.
    mode_t umask = 022;
    std::string stdoutTo;
    uid_t user = 0;
    std::vector<std::string> env;  // "NAME=value" added to its environment
};

// A run with one variable ("NAME=value") added to the environment.
Spawn withEnv(const std::string& variable) {
    Spawn spawn;
    spawn.env = {variable};
    return spawn;
}

// Runs lumaq-cli in `cwd` with its standard output and error captured apart.
Outcome runCli(const std::vector<std::string>& args, const std::string& cwd,
               const Spawn& spawn = {}) {
    const TempDir capture;
    const std::string outPath = spawn.stdoutTo.empty() ? capture.file("out") : spawn.stdoutTo;
    const std::string errPath = capture.file("err");
    ::chmod(capture.path().c_str(), 0777);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::umask(spawn.umask);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        for (const std::string& e : spawn.env) {
            // Splits "LUMAQ_MAX_MEMORY=100" at the first equals sign, so the value may hold more
            // of them. An entry must have one: without it npos + 1 wraps to 0 and the whole text
            // would become both name and value.
            const std::size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // The group goes first, because after setuid has given up root setgid would no longer be
        // permitted. The captures are already open at this point, so the program writes to them
        // through inherited descriptors whatever its user.
        if (spawn.user != 0 && (::setgid(spawn.user) != 0 || ::setuid(spawn.user) != 0)) {
            ::_exit(127);
        }
        // Does not return: the child becomes the program or ends with 127, so what follows runs in
        // the parent alone.
        clirun::execCli(args);
    }
    Outcome o;
    int status = 0;
    // wait4 fills this for the one child waited for. getrusage for all children would give the
    // largest peak of any run so far, which would spoil comparisons between runs.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux counts ru_maxrss in KiB, so the budget tests multiply by 1024 where they need bytes.
    o.peakKb = usage.ru_maxrss;
    // A target given by the caller, such as /dev/full, is not read back; out is then empty.
    o.out = spawn.stdoutTo.empty() ? clirun::fileText(outPath) : "";
    o.err = clirun::fileText(errPath);
    return o;
}

// Every entry of a folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const std::string& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> s;
    for (const auto& e : fs::directory_iterator(folder)) {
        // file_size is an error for a folder, so anything but a regular file gets 0. A folder's
        // time still changes when an entry is added to it or removed, which makes such a change
        // visible too.
        s[e.path().filename().string()] = {e.is_regular_file() ? e.file_size() : 0,
                                           e.last_write_time()};
    }
    return s;
}

// Takes the byte count from the disk at the moment of the call, so the source must still be as the
// program saw it. A 40 by 30 bitmap with "16M" gives "大小為40*30,16M色," in the middle.
std::string originalLine(const std::string& path, int w, int h, const std::string& colors) {
    return "原圖像" + path + ",大小為" + std::to_string(w) + "*" + std::to_string(h) + "," +
           colors + "色," + std::to_string(fs::file_size(path)) +
           "Byte,右鍵瀏覽,左鍵拖動瀏覽,雙擊全螢幕瀏覽\n";
}

// The percentage is a whole-number division that rounds down: 1000 bytes from an original of 3000
// give 33. The original must not be empty, as its size is the divisor. The double comma and 全屏幕,
// where the first line has 全螢幕, belong to the exact text.
std::string compressedLine(const std::string& path, int w, int h, std::uint64_t newSize) {
    return "壓縮後的圖像大小為" + std::to_string(w) + "*" + std::to_string(h) + "," +
           std::to_string(newSize) + "Byte,為原圖像的" +
           std::to_string(newSize * 100 / fs::file_size(path)) +
           "%,,右鍵瀏覽,左鍵拖動瀏覽,雙擊全屏幕瀏覽\n";
}

// The size cjpeg gives the bitmap's colours at `quality`: what the preview must report.
std::uint64_t cjpegSize(const TempDir& scratch, const TBitmap& b, int quality) {
    // Goes by way of a PPM, which cjpeg can read, and counts the bytes cjpeg prints. -baseline
    // holds the quantization values to 8 bits, which matters at low qualities.
    fixtures::writePpm(scratch.file("ref.ppm"), b);
    return fixtures::runTool("cjpeg -baseline -quality " + std::to_string(quality) + " '" +
                             scratch.file("ref.ppm") + "'")
        .size();
}

// Holds two readable bitmaps, a file that is no JPEG, an empty one and a subfolder. Reference
// files go to scratch, so a snapshot of dir shows nothing but what the program did.
class PreviewCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fixtures::photo(40, 30).SaveToFile(dir.file("a.bmp"));
        fixtures::photo(17, 9).SaveToFile(dir.file("b.bmp"));
        fixtures::writeBytes(dir.file("bad.jpg"), {'n', 'o', 'p', 'e'});
        fixtures::writeBytes(dir.file("empty.jpg"), {});
        fs::create_directory(dir.file("sub"));
    }
    TempDir dir, scratch;
};

TEST_F(PreviewCli, PrintsBothHintsWithAbsolutePaths) {
    const std::string a = dir.file("a.bmp"), b = dir.file("b.bmp");
    const auto before = snapshot(dir.path());
    // The detour through sub/.. must be printed as the plain path of b.bmp, which is how
    // originalLine spells it below.
    const Outcome o = runCli({"preview", "--quality", "55", "a.bmp", "./sub/../b.bmp"}, dir.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              originalLine(a, 40, 30, "16M") +
                  compressedLine(a, 40, 30, cjpegSize(scratch, fixtures::photo(40, 30), 55)) +
                  originalLine(b, 17, 9, "16M") +
                  compressedLine(b, 17, 9, cjpegSize(scratch, fixtures::photo(17, 9), 55)));
    EXPECT_EQ(snapshot(dir.path()), before) << "preview writes nothing";
}

TEST_F(PreviewCli, DefaultQualityIsSeventyAndGreyKeepsTheColourSizes) {
    const std::string a = dir.file("a.bmp");
    const std::string expected =
        originalLine(a, 40, 30, "16M") +
        compressedLine(a, 40, 30, cjpegSize(scratch, fixtures::photo(40, 30), 70));
    EXPECT_EQ(runCli({"preview", a}, "/").out, expected);
    // --quality=70 names the default in its joined form, so the only real difference from the run
    // before is --grey, which must change neither the sizes nor the texts.
    const Outcome grey = runCli({"preview", "--grey", "--quality=70", a}, "/");
    EXPECT_EQ(grey.status, 0);
    EXPECT_EQ(grey.out, expected);
}

// JPEG files go through the strip-by-strip re-encoding, which never holds the picture; the
// texts are those of the window's whole preview.
TEST_F(PreviewCli, JpegFilesPrintWhatTheWholePreviewShows) {
    std::string expected;
    std::vector<std::string> args = {"preview", "--quality", "60"};
    // The argument count names the files: it is 3 before the first round and grows by one in each,
    // giving p3.jpg, p4.jpg and p5.jpg. The sources are an ordinary colour JPEG, a greyscale one
    // and a progressive one without colour subsampling.
    for (const char* options : {"-quality 90", "-grayscale", "-progressive -sample 1x1"}) {
        const std::string file = scratch.file("p" + std::to_string(args.size()) + ".jpg");
        fixtures::writePpm(scratch.file("p.ppm"), fixtures::photoLike(123, 77, 3));
        fixtures::runTool("cjpeg " + std::string(options) + " -outfile '" + file + "' '" +
                          scratch.file("p.ppm") + "'");
        // The reference is the window's preview, called in this process with the same quality. Its
        // hints have no line ends, so they are added here as the program prints them.
        const preview::Result whole = preview::run("", file, 60, false);
        expected += whole.originalHint + "\n" + whole.compressed.hint + "\n";
        args.push_back(file);
    }
    const Outcome o = runCli(args, "/");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, expected);
}

TEST_F(PreviewCli, LoadErrorsAreReportedAndTheOthersGoOn) {
    const auto before = snapshot(dir.path());
    const Outcome o =
        runCli({"preview", "bad.jpg", "b.bmp", "missing.gif", "empty.jpg"}, dir.path());
    // One failed file is enough for status 1, although b.bmp, named between the bad ones, is still
    // printed in full.
    EXPECT_EQ(o.status, 1);
    const std::string b = dir.file("b.bmp");
    EXPECT_EQ(o.out, originalLine(b, 17, 9, "16M") +
                         compressedLine(b, 17, 9, cjpegSize(scratch, fixtures::photo(17, 9), 70)));
    // The cause in plain English, libjpeg's own words included, then the load-error text. An
    // empty JPEG gets past the load step and fails decoding: no load-error text there.
    EXPECT_EQ(o.err,
              "lumaq-cli: bad.jpg: Not a JPEG file: starts with 0x6e 0x6f: 文件格式不对哟！\n"
              "lumaq-cli: missing.gif: no such file: 文件格式不对哟！\n"
              "lumaq-cli: empty.jpg: Empty input file\n");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> contents(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> c;
    for (const auto& e : fs::directory_iterator(folder)) {
        c[e.path().filename().string()] = fixtures::readBytes(e.path().string());
    }
    return c;
}

// A folder of mixed files for save and convert, made the same way each time.
void fillMixed(const TempDir& dir) {
    // Makes j0.jpg to j5.jpg, 30 to 35 pixels wide, the odd ones progressive. With the bitmap and
    // the two bytes that are no JPEG this comes to eight files, the number the save test counts.
    for (int i = 0; i < 6; ++i) {
        fixtures::writePpm(dir.file("p.ppm"), fixtures::photo(30 + i, 20));
        fixtures::runTool("cjpeg -quality 95 " + std::string(i % 2 ? "-progressive " : "") +
                          "-outfile '" + dir.file("j" + std::to_string(i) + ".jpg") + "' '" +
                          dir.file("p.ppm") + "'");
    }
    fs::remove(dir.file("p.ppm"));
    fixtures::photo(12, 9).SaveToFile(dir.file("b.bmp"));
    fixtures::writeBytes(dir.file("bad.jpg"), {'n', 'o'});
}

TEST(SaveCli, RewritesJpegsAndSkipsOthers) {
    const TempDir dir;
    fillMixed(dir);
    // Read before the run, because Save replaces j0.jpg in place and the report quotes both sizes.
    const std::uint64_t old0 = fs::file_size(dir.file("j0.jpg"));
    const Outcome o = runCli({"save", "--quality", "30", "j0.jpg", "b.bmp", "bad.jpg"}, dir.path());
    EXPECT_EQ(o.status, 1);
    const std::uint64_t new0 = fs::file_size(dir.file("j0.jpg"));
    EXPECT_LT(new0, old0);
    // Only the written file enters the byte totals. b.bmp and bad.jpg add to the skipped and
    // failed counts alone, so the last line repeats the two sizes of j0.jpg.
    EXPECT_EQ(o.out,
              dir.file("j0.jpg") + ": " + std::to_string(old0) + " -> " + std::to_string(new0) +
                  " Byte, " + std::to_string(new0 * 100 / old0) + "%\n" + dir.file("b.bmp") +
                  ": skipped: Save rewrites only JPEG files (.jpg, .jpeg, .jpe, .jfif, .jif)\n" +
                  "1 written, 0 kept, 1 skipped, 1 failed; " + std::to_string(old0) + " -> " +
                  std::to_string(new0) + " Byte (optimized)\n");
    EXPECT_EQ(o.err,
              "lumaq-cli: bad.jpg: Not a JPEG file: starts with 0x6e 0x6f: 文件格式不对哟！\n");
    EXPECT_EQ(contents(dir.path()).size(), 8u) << "no temporary file is left";
}

// A photo of `quality` from cjpeg, with an EXIF orientation of 6 when `exif`.
std::vector<uint8_t> cameraJpeg(const TempDir& dir, int size, int quality, bool exif,
                                const std::string& extra = "") {
    // The PPM is a passing step and is removed again below, since several tests compare or count
    // the whole folder. extra is handed to cjpeg as further switches.
    fixtures::writePpm(dir.file("p.ppm"), fixtures::photo(size, size));
    std::vector<uint8_t> bytes =
        fixtures::bytesOf(fixtures::runTool("cjpeg -quality " + std::to_string(quality) + " " +
                                            extra + " '" + dir.file("p.ppm") + "' 2>/dev/null"));
    fs::remove(dir.file("p.ppm"));
    // 0xE1 is the APP1 marker, the segment in which JPEG files carry EXIF data.
    return exif ? fixtures::withSegments(bytes, {{0xE1, fixtures::exifOrientation(6)}}) : bytes;
}

// Must be called after the run, with the size remembered from before it: the new size is read from
// the disk. Going from 5000 to 2000 bytes gives "5000 -> 2000 Byte, 40%".
std::string sizesLine(const std::string& file, std::uint64_t oldSize) {
    const std::uint64_t now = fs::file_size(file);
    return file + ": " + std::to_string(oldSize) + " -> " + std::to_string(now) + " Byte, " +
           std::to_string(now * 100 / oldSize) + "%\n";
}

// The compressed hint measures the stream Save writes, markers included.
TEST(PreviewMarkersCli, MeasuresTheStreamSaveWrites) {
    const TempDir dir;
    std::vector<uint8_t> photo = cameraJpeg(dir, 64, 95, true);
    // 0xFE marks a JPEG comment. Its 3000 bytes are large beside a 64 by 64 picture, so a preview
    // that measured the picture data alone would fall far short of the saved size.
    photo = fixtures::withSegments(photo, {{0xFE, std::vector<uint8_t>(3000, 'c')}});
    fixtures::writeBytes(dir.file("m.jpg"), photo);
    // The preview has to come first: Save replaces m.jpg, and a later preview would measure a
    // different source.
    const Outcome preview = runCli({"preview", "--quality", "50", "m.jpg"}, dir.path());
    ASSERT_EQ(preview.status, 0);
    // The hints tell what the window's Save writes: the standard tables.
    ASSERT_EQ(runCli({"save", "--quality", "50", "--standard-huffman", "m.jpg"}, dir.path()).status,
              0);
    const std::uint64_t saved = fs::file_size(dir.file("m.jpg"));
    EXPECT_GT(saved, 3000u);
    // The comma in front keeps the number from matching the tail of a longer one, as 4321 would
    // inside 54321.
    EXPECT_NE(preview.out.find("," + std::to_string(saved) + "Byte,為原圖像的"), std::string::npos)
        << preview.out;
}

TEST(SaveCli, KeepsAFileWhoseReencodingIsLargerUnlessForced) {
    const TempDir dir;
    // Tables made for the picture: a re-encoding one step lower with the standard ones is
    // larger.
    const std::vector<uint8_t> small = cameraJpeg(dir, 64, 80, false, "-optimize");
    fixtures::writeBytes(dir.file("s.jpg"), small);
    const Outcome kept =
        runCli({"save", "--quality", "79", "--standard-huffman", "s.jpg"}, dir.path());
    // Keeping the smaller original counts as success, so the status is 0 while the bytes stay
    // exactly the same.
    EXPECT_EQ(kept.status, 0);
    EXPECT_THAT(kept.out,
                ::testing::StartsWith(dir.file("s.jpg") + ": kept: the re-encoding is larger\n"));
    EXPECT_EQ(fixtures::readBytes(dir.file("s.jpg")), small);

    // The same settings with --force: the comparison of sizes no longer holds the file back, and
    // the larger result is written.
    const Outcome forced =
        runCli({"save", "--quality", "79", "--standard-huffman", "--force", "s.jpg"}, dir.path());
    EXPECT_EQ(forced.status, 0);
    // As the new file is larger, the percentage in this line is 100 or more.
    EXPECT_THAT(forced.out, ::testing::StartsWith(sizesLine(dir.file("s.jpg"), small.size())));
    EXPECT_GT(fs::file_size(dir.file("s.jpg")), small.size());
}

TEST(SaveCli, ADamagedFileIsReportedAndKeptUnlessForced) {
    const TempDir dir;
    std::vector<uint8_t> cut = cameraJpeg(dir, 200, 95, true);
    // Half the bytes keep the headers whole but cut the scan data short, so decoding can begin and
    // then runs out. That is what lets the forced run below still produce a picture.
    cut.resize(cut.size() / 2);  // as `head -c` of a download leaves it
    fixtures::writeBytes(dir.file("cut.jpg"), cut);
    const Outcome refused = runCli({"save", "--quality", "60", "cut.jpg"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    // A refused file adds to neither byte total, hence 0 -> 0 even though cut.jpg has a size.
    EXPECT_EQ(refused.out, "0 written, 0 kept, 0 skipped, 1 failed; 0 -> 0 Byte (optimized)\n");
    EXPECT_EQ(refused.err,
              "lumaq-cli: cut.jpg: damaged or incomplete JPEG data: left as it is (--force "
              "writes it anyway)\n");
    EXPECT_EQ(fixtures::readBytes(dir.file("cut.jpg")), cut);

    const Outcome forced = runCli({"save", "--quality", "60", "--force", "cut.jpg"}, dir.path());
    EXPECT_EQ(forced.status, 0);
    EXPECT_THAT(forced.out, ::testing::StartsWith(sizesLine(dir.file("cut.jpg"), cut.size())));
}

TEST(SaveCli, StripDropsTheMetadataAndKeepTimeKeepsTheTime) {
    const TempDir dir;
    for (const char* name : {"kept.jpg", "stripped.jpg"}) {
        fixtures::writeBytes(dir.file(name), cameraJpeg(dir, 64, 95, true));
    }
    // Two days back is far enough for a rewrite to show, however coarse the file system's times
    // are.
    const auto old = fs::last_write_time(dir.file("kept.jpg")) - std::chrono::hours(48);
    fs::last_write_time(dir.file("kept.jpg"), old);
    fs::last_write_time(dir.file("stripped.jpg"), old);
    EXPECT_EQ(runCli({"save", "--quality", "50", "--keep-time", "kept.jpg"}, dir.path()).status, 0);
    EXPECT_EQ(runCli({"save", "--quality", "50", "--strip", "stripped.jpg"}, dir.path()).status, 0);
    const auto orientation = [&](const char* name) {
        // -s3 prints the bare value and -n leaves it a number, so orientation 6 reads "6" and a
        // missing tag prints nothing.
        return fixtures::runTool("exiftool -s3 -n -Orientation '" + dir.file(name) + "'");
    };
    EXPECT_EQ(orientation("kept.jpg"), "6\n");
    EXPECT_EQ(orientation("stripped.jpg"), "");
    // Only kept.jpg was saved with --keep-time; the other file must show the time of its
    // rewriting.
    EXPECT_EQ(fs::last_write_time(dir.file("kept.jpg")), old);
    EXPECT_GT(fs::last_write_time(dir.file("stripped.jpg")), old);
}

// The same file under other names: again, with "./", through a symbolic link, through "..".
TEST(SaveCli, AFileNamedTwiceIsDoneOnceWithAnyNumberOfJobs) {
    std::vector<Outcome> runs;
    std::vector<std::map<std::string, std::vector<uint8_t>>> folders;
    for (const char* jobs : {"1", "8"}) {
        const TempDir dir;
        fixtures::writeBytes(dir.file("a.jpg"), cameraJpeg(dir, 64, 95, false));
        fixtures::writeBytes(dir.file("b.jpg"), cameraJpeg(dir, 48, 95, false));
        // The link comes before its target among the arguments below. The first name given is the
        // one processed, so link.jpg is saved and b.jpg is reported as the same file.
        fs::create_symlink("b.jpg", dir.file("link.jpg"));
        fs::create_directory(dir.file("sub"));
        Outcome o = runCli({"save", "--quality", "40", "--jobs", jobs, "a.jpg", "./a.jpg",
                            "link.jpg", "b.jpg", "sub/../a.jpg", "a.jpg"},
                           dir.path());
        // The two runs use different temporary folders, so the path is replaced to make their
        // outputs comparable. The loop ends because "<dir>" does not contain the path it replaces.
        for (std::size_t at; (at = o.out.find(dir.path())) != std::string::npos;) {
            o.out.replace(at, dir.path().size(), "<dir>");
        }
        runs.push_back(o);
        // contents reads its entries as files, so the subfolder has to go first.
        fs::remove(dir.file("sub"));
        folders.push_back(contents(dir.path()));
    }
    EXPECT_EQ(runs[0].status, 0);
    EXPECT_EQ(runs[0].err, "");
    // One line for each argument, in the order given. Lines of processed files are checked by
    // their start, as sizes follow; the skipped ones end in a line break here and so must match to
    // the end.
    const std::vector<std::string> lines = {
        "<dir>/a.jpg: ",
        "<dir>/a.jpg: skipped: the same file as <dir>/a.jpg\n",
        "<dir>/link.jpg: ",
        "<dir>/b.jpg: skipped: the same file as <dir>/link.jpg\n",
        "<dir>/a.jpg: skipped: the same file as <dir>/a.jpg\n",
        "<dir>/a.jpg: skipped: the same file as <dir>/a.jpg\n"};
    std::istringstream out(runs[0].out);
    for (const std::string& want : lines) {
        std::string line;
        ASSERT_TRUE(std::getline(out, line));
        // getline drops the line end, so it is put back before the comparison with texts that
        // include it.
        EXPECT_EQ((line + "\n").rfind(want, 0), 0u) << line;
    }
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(folders[1], folders[0]);
}

TEST(Cli, ExitsOneWhenStandardOutputCannotBeWritten) {
    const TempDir dir;
    fixtures::writeBytes(dir.file("a.jpg"), cameraJpeg(dir, 64, 95, false));
    Spawn full;
    // Linux's /dev/full refuses each write as if the disk had no space left, while opening it
    // succeeds.
    full.stdoutTo = "/dev/full";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"save", "--quality", "40", "a.jpg"},
          std::vector<std::string>{"preview", "a.jpg"}, std::vector<std::string>{"--help"}}) {
        const Outcome o = runCli(args, dir.path(), full);
        // Even where the files themselves were saved, losing the report makes the run a failure,
        // so a script does not take silence for success.
        EXPECT_EQ(o.status, 1) << args[0];
        EXPECT_EQ(o.err, "lumaq-cli: cannot write standard output\n") << args[0];
    }
}

// With many threads creating files at once, each new file still gets 0666 less the umask.
TEST(ConvertCli, NewFilesFollowTheUmaskUnderManyJobs) {
    const TempDir dir;
    std::vector<std::string> args = {"convert", "--to", "jpg", "--jobs", "64"};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bmp";
        fixtures::photo(4 + i % 5, 3).SaveToFile(dir.file(name));
        args.push_back(name);
    }
    // Each round deletes the JPEGs it made, so the next one creates new files again and does not
    // meet existing targets. Repeating gives a race between threads more chances to show.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(runCli(args, dir.path()).status, 0);
        int checked = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().extension() == ".jpg") {
                // 0666 less the 022 that Spawn sets unless told otherwise.
                EXPECT_EQ(e.status().permissions(), fs::perms(0644)) << e.path();
                fs::remove(e.path());
                ++checked;
            }
        }
        EXPECT_EQ(checked, 300);
    }
}

TEST(SaveCli, AnOwnerThatCannotBeKeptIsSaidOnStandardError) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to leave a file of root's for another user";
    }
    const TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    // The file belongs to root but it and its folder are open to all users. The other user can
    // therefore replace it, yet may not give the new file back to root.
    fixtures::writeBytes(dir.file("a.jpg"), cameraJpeg(dir, 64, 95, false));
    ::chmod(dir.file("a.jpg").c_str(), 0666);
    Spawn nobody;
    // 65534 is the customary id of the unprivileged user nobody on Linux.
    nobody.user = 65534;
    const Outcome o = runCli({"save", "--quality", "40", "a.jpg"}, dir.path(), nobody);
    // An owner that is lost is a notice and not a failure: the picture is saved and the status
    // stays 0.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err,
              "lumaq-cli: a.jpg: owner and group not kept: not permitted to give the file to its "
              "owner\n");
    // The mode is kept even though the owner is not. A new file under the child's umask of 022
    // would have had 0644.
    EXPECT_EQ(fs::status(dir.file("a.jpg")).permissions(), fs::perms(0666));
}

TEST(ConvertCli, WritesNewFilesAndKeepsExistingOnes) {
    const TempDir dir;
    fillMixed(dir);
    // Stands where the conversion of j1.jpg would write. Its four bytes are no bitmap, so any
    // replacement would show in the comparison of contents.
    fixtures::writeBytes(dir.file("j1.bmp"), {'k', 'e', 'e', 'p'});
    const auto before = contents(dir.path());
    const Outcome o =
        runCli({"convert", "--to", "bmp", "j0.jpg", "j1.jpg", "b.bmp", "bad.jpg"}, dir.path());
    EXPECT_EQ(o.status, 1);
    // In contrast to save, convert ends without a line of totals, so these three lines are the
    // whole output.
    EXPECT_EQ(o.out, dir.file("j0.jpg") + " -> " + dir.file("j0.bmp") + "\n" + dir.file("j1.jpg") +
                         ": skipped: " + dir.file("j1.bmp") +
                         " exists (use --overwrite to replace it)\n" + dir.file("b.bmp") +
                         ": skipped: already in that format\n");
    EXPECT_EQ(
        o.err,
        "lumaq-cli: bad.jpg: Not a JPEG file: starts with 0x6e 0x6f: 对不起，文件格式不正确哟！\n");
    auto after = contents(dir.path());
    ASSERT_EQ(after.count("j0.bmp"), 1u);
    after.erase("j0.bmp");
    EXPECT_EQ(after, before) << "sources and kept targets are untouched";

    const Outcome replace = runCli({"convert", "--to=gif", "--overwrite", "b.bmp"}, dir.path());
    EXPECT_EQ(replace.status, 0);
    // A GIF frame's palette holds at most 256 colours, and the line for this target carries that
    // count.
    EXPECT_EQ(replace.out, dir.file("b.bmp") + " -> " + dir.file("b.gif") + " (256 colours)\n");
}

TEST(ConvertCli, WritesAndPreviewsPng) {
    const TempDir dir;
    const TBitmap picture = fixtures::photo(30, 20);
    picture.SaveToFile(dir.file("b.bmp"));
    const Outcome o = runCli({"convert", "--to", "png", "b.bmp"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, dir.file("b.bmp") + " -> " + dir.file("b.png") + "\n");
    const formats::Picture back = formats::decodePng(fixtures::readBytes(dir.file("b.png")));
    ASSERT_EQ(back.bitmap.Width(), 30);
    // PNG loses nothing, so the pixel must come back equal and not merely close.
    EXPECT_EQ(back.bitmap.Pixel(7, 11), picture.Pixel(7, 11));

    const Outcome shown = runCli({"preview", "b.png"}, dir.path());
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The expected start ends before the byte count of b.png, which the test does not fix.
    EXPECT_EQ(shown.out.rfind("原圖像" + dir.file("b.png") + ",大小為30*20,16M色,", 0), 0u)
        << shown.out;
    EXPECT_NE(shown.out.find("壓縮後的圖像大小為30*20,"), std::string::npos);
}

// Parallel runs print and write exactly what one job does.
class Jobs : public ::testing::TestWithParam<std::vector<std::string>> {};
TEST_P(Jobs, SameOutputAndFilesAsOneJob) {
    const TempDir one, many;
    fillMixed(one);
    fillMixed(many);
    std::vector<std::string> args = GetParam();
    for (const char* f :
         {"j0.jpg", "j1.jpg", "bad.jpg", "j2.jpg", "b.bmp", "j3.jpg", "j4.jpg", "j5.jpg"}) {
        args.push_back(f);
    }
    std::vector<std::string> oneArgs = args, manyArgs = args;
    // The pair goes in behind the command word, at position 1, so the order of the files stays the
    // same in both runs.
    oneArgs.insert(oneArgs.begin() + 1, {"--jobs", "1"});
    // Five jobs for eight files mean that some job takes more than one, and files may finish in
    // another order than they were given.
    manyArgs.insert(manyArgs.begin() + 1, {"--jobs", "5"});
    const Outcome a = runCli(oneArgs, one.path()), b = runCli(manyArgs, many.path());
    // bad.jpg fails in both runs, so 1 is the right status and the comparisons below cover error
    // output too.
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, a.status);
    const auto relative = [](std::string text, const std::string& folder) {
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
            text.replace(at, folder.size(), "<dir>");
        }
        return text;
    };
    EXPECT_EQ(relative(b.out, many.path()), relative(a.out, one.path()));
    EXPECT_EQ(b.err, a.err);
    EXPECT_EQ(contents(many.path()), contents(one.path()));
}
INSTANTIATE_TEST_SUITE_P(Commands, Jobs,
                         ::testing::Values(std::vector<std::string>{"save", "--quality", "40"},
                                           std::vector<std::string>{"convert", "--to", "gif"},
                                           std::vector<std::string>{"convert", "--to", "bmp"}),
                         [](const auto& p) { return paramnames::joined(p.param); });

TEST(CliHelp, DocumentsEveryCommand) {
    const Outcome o = runCli({"--help"}, "/");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // The blank after names such as "--strip " and "--force " keeps them from matching as the
    // start of a longer option.
    for (const char* synopsis :
         {"Usage: lumaq-cli preview [--quality Q] [OPTION]... FILE...\n",
          "  or:  lumaq-cli save --quality Q [OPTION]... FILE...\n",
          "  or:  lumaq-cli save --target-ssim S | --max-size BYTES [OPTION]... FILE...\n",
          "  or:  lumaq-cli save --lossless [OPTION]... FILE...\n", "--lossless ",
          "  or:  lumaq-cli convert --to jpg|gif|bmp|png|webp|avif [OPTION]... FILE...\n",
          "\n  preview   show", "\n  save      re-encode", "\n  convert   write", "--strip ",
          "--keep-time ", "--optimize ", "--standard-huffman", "--force ", "--overwrite ", "--json",
          "--files-from FILE", "-0, --null", "-j, --jobs N"}) {
        EXPECT_NE(o.out.find(synopsis), std::string::npos) << synopsis;
    }
}

class UsageErrors : public ::testing::TestWithParam<std::vector<std::string>> {};
TEST_P(UsageErrors, ExitTwoWithUsage) {
    const TempDir dir;
    // A readable picture is there, so the command line alone can be the reason for the refusal.
    fixtures::photo(4, 4).SaveToFile(dir.file("a.bmp"));
    const Outcome o = runCli(GetParam(), dir.path());
    // 2 sets a wrong command line apart from 1, which stands for a file that failed. Nothing may
    // reach standard output, where a script would take it for results.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("lumaq-cli: ", 0), 0u);
    EXPECT_NE(o.err.find("Usage: lumaq-cli preview"), std::string::npos);
}
// Covers missing files, a missing value, values out of range (101, -1) or not numeric (7x), and
// unknown options, commands and formats. --jobs and --grey are known options, but preview does not
// take the first nor convert the second. save without a quality or other goal is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Args, UsageErrors,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"preview"},
                      std::vector<std::string>{"preview", "a.bmp", "--quality"},
                      std::vector<std::string>{"preview", "--quality", "101", "a.bmp"},
                      std::vector<std::string>{"preview", "--quality", "-1", "a.bmp"},
                      std::vector<std::string>{"preview", "--quality", "7x", "a.bmp"},
                      std::vector<std::string>{"preview", "--bogus", "a.bmp"},
                      std::vector<std::string>{"frobnicate", "a.bmp"},
                      std::vector<std::string>{"save", "a.bmp"},
                      std::vector<std::string>{"save", "--quality", "50", "--jobs", "0", "a.bmp"},
                      std::vector<std::string>{"preview", "--jobs", "2", "a.bmp"},
                      std::vector<std::string>{"convert", "a.bmp"},
                      std::vector<std::string>{"convert", "--to", "tga", "a.bmp"},
                      std::vector<std::string>{"convert", "--to", "gif", "--grey", "a.bmp"}),
    [](const auto& p) { return paramnames::joined(p.param); });

// ---- what failures say ----

struct CauseCase {
    const char* name;
    // A function, so that the exception is made while its test runs and not while the cases are
    // registered.
    std::function<std::exception_ptr()> error;
    std::string cause;
    // The answer expected of isFileSystemError: true for faults of the path or the disk, false for
    // those of the picture or of the memory budget.
    bool fileSystem;
};

void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the exception by its exact type. make_exception_ptr stores the static type it is given, so
// going through a reference to a base class would cut the error number off.
template <typename E>
std::exception_ptr made(E e) {
    return std::make_exception_ptr(std::move(e));
}

// A load error over the reader's error, as the preview's load step raises it.
std::exception_ptr asLoadError(std::exception_ptr cause) {
    // An exception_ptr gives no direct access to its exception, so it is thrown and caught to
    // reach what(). Inside the handler current_exception is the reader's error, which the load
    // error carries along as its cause.
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return std::make_exception_ptr(preview::ELoadError(e.what(), std::current_exception()));
    }
}

class Causes : public ::testing::TestWithParam<CauseCase> {};

TEST_P(Causes, InPlainEnglish) {
    try {
        std::rethrow_exception(GetParam().error());
    } catch (const std::exception& e) {
        EXPECT_EQ(cli::describeError(e), GetParam().cause);
        EXPECT_EQ(cli::isFileSystemError(e), GetParam().fileSystem);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Causes,
    ::testing::Values(
        CauseCase{"Missing", [] { return made(EFOpenError("Cannot open", ENOENT)); },
                  "no such file", true},
        CauseCase{"Folder", [] { return made(EFOpenError("Cannot open", EISDIR)); }, "is a folder",
                  true},
        CauseCase{"Fifo", [] { return made(ENotRegularFile("Cannot open")); }, "not a regular file",
                  true},
        CauseCase{"Permission", [] { return made(EFOpenError("Cannot create", EACCES)); },
                  "permission denied", true},
        CauseCase{"DiskFull", [] { return made(EWriteError("Cannot write", ENOSPC)); }, "disk full",
                  true},
        // A writer that keeps only the system's words for it.
        CauseCase{"DiskFullInWords",
                  [] {
                      // No error number goes along, in contrast to the case before, so "disk full"
                      // can only be recognised from the text.
                      return made(EWriteError(std::string("Cannot write file \"x\". ") +
                                              std::strerror(ENOSPC)));
                  },
                  "disk full", true},
        CauseCase{"Budget", [] { return made(EMemoryBudget("GIF image: ...", 1536 * 1024)); },
                  "too large for the memory budget (2 MB needed)", false},
        CauseCase{"Libjpeg", [] { return made(EJPEG(JERR_CONVERSION_NOTIMPL)); },
                  "Unsupported color conversion request", false},
        CauseCase{"Gif", [] { return made(EGifException("Bad code")); }, "Bad code", false},
        CauseCase{"LoadErrorOfAMissingFile",
                  [] { return asLoadError(made(EFOpenError("Cannot open", ENOENT))); },
                  "no such file", true},
        CauseCase{"LoadErrorOfABadJpeg", [] { return asLoadError(made(EJPEG(JERR_EMPTY_IMAGE))); },
                  "Empty JPEG image (DNL not supported)", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CausesOfRealFailures, AFullDiskAndAMissingFolderAsTheWritersReportThem) {
    const TempDir dir;
    const uint8_t byte = 1;
    try {
        // Lives until the end of this try block, so the second attempt fails for its missing
        // folder and not for lack of space.
        const FullDisk full;
        writeFileAtomically(dir.file("a.jpg"), &byte, 1);
        FAIL() << "a write on a full disk succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(cli::describeError(e), "disk full");
    }
    try {
        writeFileAtomically(dir.file("none/a.jpg"), &byte, 1);
        FAIL() << "a write into a missing folder succeeded";
    } catch (const std::exception& e) {
        // The system reports a missing folder on the path with the same ENOENT as a missing file,
        // hence the same words.
        EXPECT_EQ(cli::describeError(e), "no such file");
    }
}

TEST(CliCauses, NameTheFileAndTheCauseThenTheLoadErrorText) {
    const TempDir dir;
    // Opening a FIFO for reading waits until somebody writes to it, and /dev/zero never ends. A
    // program that read before checking the kind of file would hang here.
    ASSERT_EQ(::mkfifo(dir.file("x.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("z.jpg").c_str()), 0);
    fs::create_directory(dir.file("d.jpg"));
    // 800 by 600 pixels of 3 bytes come to 1440000 bytes, already above the 1 MB allowed by the
    // variable set below.
    fixtures::photo(800, 600).SaveToFile(dir.file("p.bmp"));
    const Outcome o = runCli({"preview", "x.jpg", "z.jpg", "d.jpg", "p.bmp"}, dir.path(),
                             withEnv("LUMAQ_MAX_MEMORY=1"));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(
        o.err,
        "lumaq-cli: x.jpg: not a regular file: 文件格式不对哟！\n"
        "lumaq-cli: z.jpg: not a regular file: 文件格式不对哟！\n"
        "lumaq-cli: d.jpg: is a folder: 文件格式不对哟！\n"
        "lumaq-cli: p.bmp: too large for the memory budget (3 MB needed): 文件格式不对哟！\n");
}

TEST(CliCauses, ConvertAddsItsFormatTextOnlyWhenThePictureIsAtFault) {
    const TempDir dir;
    fixtures::writeBytes(dir.file("bad.jpg"), {'n', 'o'});
    // A folder with a picture's name fails for what it is on disk and not for its content, so its
    // line must end after the cause.
    fs::create_directory(dir.file("d.gif"));
    const Outcome o = runCli({"convert", "--to", "bmp", "bad.jpg", "d.gif"}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "lumaq-cli: bad.jpg: Not a JPEG file: starts with 0x6e 0x6f: "
              "对不起，文件格式不正确哟！\n"
              "lumaq-cli: d.gif: is a folder\n");
}

// Four progressive pictures whose re-encoding holds libjpeg's whole-image buffers: within a
// budget that takes one of them at a time they run one after another, and all are saved.
TEST(CliBudget, JobsThatDoNotFitTogetherRunInTurn) {
#ifdef LUMAQ_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
    // Called for both folders, which thus hold the same four files and can be compared byte for
    // byte afterwards.
    const auto make = [](const TempDir& dir) {
        fixtures::writePpm(dir.file("p.ppm"), fixtures::photo(2048, 2048));
        for (int i = 0; i < 4; ++i) {
            fixtures::runTool("cjpeg -quality 90 -progressive -outfile '" +
                              dir.file("j" + std::to_string(i) + ".jpg") + "' '" +
                              dir.file("p.ppm") + "'");
        }
        fs::remove(dir.file("p.ppm"));
    };
    const std::vector<std::string> args = {"save",   "--quality", "50",     "--jobs", "4",
                                           "j0.jpg", "j1.jpg",    "j2.jpg", "j3.jpg"};
    const TempDir narrow, wide;
    make(narrow);
    make(wide);
    const Outcome inTurn = runCli(args, narrow.path(), withEnv("LUMAQ_MAX_MEMORY=100"));
    // A budget far beyond what four jobs need, so this run shows the peak without any waiting.
    const Outcome together = runCli(args, wide.path(), withEnv("LUMAQ_MAX_MEMORY=100000"));
    EXPECT_EQ(inTurn.status, 0) << inTurn.err;
    EXPECT_EQ(together.status, 0) << together.err;
    // All four written, none refused or left out.
    EXPECT_NE(inTurn.out.find("4 written, 0 kept, 0 skipped, 0 failed"), std::string::npos)
        << inTurn.out;
    // The budget may change when a job runs but not what it writes.
    EXPECT_EQ(contents(narrow.path()), contents(wide.path()));
    std::printf("[ peak     ] four jobs in turn: %ld KiB, together: %ld KiB\n", inTurn.peakKb,
                together.peakKb);
    // peakKb is in KiB, so this is the 100 MB of the narrow run. The limit covers the whole
    // process and not just its picture buffers.
    EXPECT_LT(inTurn.peakKb, 100 * 1024);
    // Less than half the peak of the free run shows that the jobs really took turns. Without this
    // line the test would also pass if four at once happened to fit the budget.
    EXPECT_LT(inTurn.peakKb * 2, together.peakKb);
}

// The admission of jobs trusts each save's estimate: a mode that holds more than its estimate
// would let jobs run together that do not fit. Each mode's peak on a 4 MP photo, beyond the
// program's own, stays within what is estimated for it.
TEST(CliBudget, EverySaveHoldsNoMoreThanItsEstimate) {
#ifdef LUMAQ_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
    const TempDir dir;
    fixtures::writePpm(dir.file("p.ppm"), fixtures::photoLike(2400, 1600, 7));
    for (const char* kind : {"baseline", "progressive"}) {
        fixtures::runTool("cjpeg -quality 92 " +
                          std::string(kind == std::string("progressive") ? "-progressive " : "") +
                          "-outfile '" + dir.file(std::string(kind) + ".jpg") + "' '" +
                          dir.file("p.ppm") + "'");
    }
    // A run that opens no picture gives the program's own peak. It is subtracted below, as the
    // estimates cover only the work on a picture.
    const long program = runCli({"--version"}, dir.path()).peakKb;
    struct Mode {
        std::vector<std::string> args;
        jobcost::Job job;
        // Set for the modes that limit the width or height, and handed to the estimate together
        // with the job.
        bool fitted = false;
    };
    const std::vector<Mode> modes = {
        {{"--quality", "60"}, jobcost::Job::Save},
        {{"--quality", "60", "--standard-huffman"}, jobcost::Job::Save},
        {{"--target-ssim", "0.98"}, jobcost::Job::Search},
        {{"--max-size", "100000"}, jobcost::Job::Search},
        {{"--quality", "60", "--max-width", "1000"}, jobcost::Job::Save, true},
        {{"--target-ssim", "0.98", "--max-height", "1500"}, jobcost::Job::Search, true},
        {{"--smallest", "--quality", "60"}, jobcost::Job::Smallest},
        {{"--smallest", "--target-ssim", "0.98"}, jobcost::Job::SmallestSearch},
        {{"--lossless"}, jobcost::Job::Lossless},
    };
    for (const char* kind : {"baseline", "progressive"}) {
        const std::string source = dir.file(std::string(kind) + ".jpg");
        const jobcost::Header header = jobcost::probe(source);
        for (const Mode& mode : modes) {
            // Save rewrites a.jpg, so each mode starts from a new copy. Otherwise the next one
            // would work on a re-encoded file that the header probed above no longer describes.
            fs::copy_file(source, dir.file("a.jpg"), fs::copy_options::overwrite_existing);
            // --force has the result written even when it is larger than the source, so no mode
            // ends early as "kept".
            std::vector<std::string> args = {"save", "--force"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            args.push_back("a.jpg");
            const Outcome o = runCli(args, dir.path());
            ASSERT_EQ(o.status, 0) << o.err;
            // From KiB to bytes, the unit of the estimate: a peak of 60000 with 10000 for the
            // program gives 51200000. The program's own peak must be the smaller one, as a
            // negative difference would become a huge unsigned number.
            const std::uint64_t held = static_cast<std::uint64_t>(o.peakKb - program) * 1024;
            const std::uint64_t estimate = jobcost::estimate(header, mode.job, mode.fitted);
            // Printed for passing modes too, so that it can be seen how close each estimate is to
            // its limit.
            std::printf("[ peak     ] %s %s: %llu KiB, estimate %llu KiB\n", kind,
                        ::testing::PrintToString(mode.args).c_str(),
                        static_cast<unsigned long long>(held / 1024),
                        static_cast<unsigned long long>(estimate / 1024));
            // Checks one side only. An estimate that is too high passes and merely makes jobs wait
            // longer than they need to; one that is too low would let too many run together.
            EXPECT_LE(held, estimate) << kind << " " << ::testing::PrintToString(mode.args);
        }
    }
}

}  // namespace
}  // namespace lumaq
