#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compress/fixtures.h"
#include "tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs lumaq-cli in `cwd` with its standard output and error captured apart.
Outcome runCli(const std::vector<std::string>& args, const std::string& cwd) {
    const TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        std::vector<char*> argv;
        std::string program = LUMAQ_CLI;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    Outcome o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto text = [](const std::string& p) {
        const std::vector<uint8_t> b = fixtures::readBytes(p);
        return std::string(b.begin(), b.end());
    };
    o.out = text(outPath);
    o.err = text(errPath);
    return o;
}

// Every entry of a folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const std::string& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> s;
    for (const auto& e : fs::directory_iterator(folder)) {
        s[e.path().filename().string()] = {e.is_regular_file() ? e.file_size() : 0,
                                           e.last_write_time()};
    }
    return s;
}

std::string originalLine(const std::string& path, int w, int h, const std::string& colors) {
    return "原圖像" + path + ",大小為" + std::to_string(w) + "*" + std::to_string(h) + "," +
           colors + "色," + std::to_string(fs::file_size(path)) +
           "Byte,右鍵瀏覽,左鍵拖動瀏覽,雙擊全螢幕瀏覽\n";
}

std::string compressedLine(const std::string& path, int w, int h, std::uint64_t newSize) {
    return "壓縮後的圖像大小為" + std::to_string(w) + "*" + std::to_string(h) + "," +
           std::to_string(newSize) + "Byte,為原圖像的" +
           std::to_string(newSize * 100 / fs::file_size(path)) +
           "%,,右鍵瀏覽,左鍵拖動瀏覽,雙擊全屏幕瀏覽\n";
}

// The size cjpeg gives the bitmap's colours at `quality`: what the preview must report.
std::uint64_t cjpegSize(const TempDir& scratch, const TBitmap& b, int quality) {
    fixtures::writePpm(scratch.file("ref.ppm"), b);
    return fixtures::runTool("cjpeg -baseline -quality " + std::to_string(quality) + " '" +
                             scratch.file("ref.ppm") + "'")
        .size();
}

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
    const Outcome grey = runCli({"preview", "--grey", "--quality=70", a}, "/");
    EXPECT_EQ(grey.status, 0);
    EXPECT_EQ(grey.out, expected);
}

TEST_F(PreviewCli, LoadErrorsAreReportedAndTheOthersGoOn) {
    const auto before = snapshot(dir.path());
    const Outcome o =
        runCli({"preview", "bad.jpg", "b.bmp", "missing.gif", "empty.jpg"}, dir.path());
    EXPECT_EQ(o.status, 1);
    const std::string b = dir.file("b.bmp");
    EXPECT_EQ(o.out, originalLine(b, 17, 9, "16M") +
                         compressedLine(b, 17, 9, cjpegSize(scratch, fixtures::photo(17, 9), 70)));
    // An empty JPEG gets past the load step and fails decoding with the codec's own error.
    const std::string prefix =
        "lumaq-cli: bad.jpg: 文件格式不对哟！\n"
        "lumaq-cli: missing.gif: 文件格式不对哟！\n"
        "lumaq-cli: empty.jpg: JPEG error #";
    EXPECT_EQ(o.err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(o.err.find('\n', prefix.size()), o.err.size() - 1);
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(CliHelp, DocumentsPreview) {
    const Outcome o = runCli({"--help"}, "/");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("lumaq-cli preview [--quality Q] [--grey] FILE..."), std::string::npos);
}

class UsageErrors : public ::testing::TestWithParam<std::vector<std::string>> {};
TEST_P(UsageErrors, ExitTwoWithUsage) {
    const TempDir dir;
    fixtures::photo(4, 4).SaveToFile(dir.file("a.bmp"));
    const Outcome o = runCli(GetParam(), dir.path());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("lumaq-cli: ", 0), 0u);
    EXPECT_NE(o.err.find("Usage: lumaq-cli preview"), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(
    Args, UsageErrors,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"preview"},
                      std::vector<std::string>{"preview", "a.bmp", "--quality"},
                      std::vector<std::string>{"preview", "--quality", "101", "a.bmp"},
                      std::vector<std::string>{"preview", "--quality", "-1", "a.bmp"},
                      std::vector<std::string>{"preview", "--quality", "7x", "a.bmp"},
                      std::vector<std::string>{"preview", "--bogus", "a.bmp"},
                      std::vector<std::string>{"frobnicate", "a.bmp"}));

}  // namespace
}  // namespace lumaq
