// lumaq-cli --smallest: the rate-distortion encoder behind save, the targets and preview,
// with the keeping rules of every save.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "fixtures/rawjpeg.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;
using clirun::run;

std::vector<uint8_t> photoFile() {
    return fixtures::withSegments(
        encodeJpegBitmap(fixtures::photoLike(150, 110, 6), 95, false, false),
        {{0xE1, fixtures::exifOrientation(3)}, {0xFE, fixtures::bytesOf("kept")}});
}

double jsonNumber(const std::string& line, const std::string& key) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex("\"" + key + "\": ([-0-9.e]+)")))
        << key << " in " << line;
    return m.empty() ? -1 : std::stod(m[1]);
}

// The hint tells the size the save writes, markers included, and the file is a JPEG.
TEST(SmallestCli, SaveWritesTheStreamThePreviewMeasures) {
    const TempDir dir;
    const std::vector<uint8_t> source = photoFile();
    fixtures::writeBytes(dir.file("a.jpg"), source);
    const clirun::Run preview =
        run({"preview", "--smallest", "--json", "--quality", "80", "a.jpg"}, dir.path());
    ASSERT_EQ(preview.status, 0) << preview.err;
    const clirun::Run save =
        run({"save", "--smallest", "--json", "--quality", "80", "a.jpg"}, dir.path());
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_THAT(save.out, ::testing::HasSubstr("\"encoder\": \"smallest\""));
    EXPECT_THAT(save.err, ::testing::EndsWith(" Byte (smallest)\n"));
    const std::vector<uint8_t> written = fixtures::readBytes(dir.file("a.jpg"));
    EXPECT_EQ(jsonNumber(preview.out, "compressed_bytes"), double(written.size()));
    EXPECT_EQ(jsonNumber(save.out, "new_bytes"), double(written.size()));
    EXPECT_EQ(readJpegMetadata(written).markers, readJpegMetadata(source).markers);
    const fixtures::RawPicture raw = fixtures::rawDecode(written);
    EXPECT_EQ(raw.width, 150);
    EXPECT_EQ(raw.height, 110);
    // The window's hint is another encoder's.
    fixtures::writeBytes(dir.file("b.jpg"), source);
    EXPECT_NE(jsonNumber(run({"preview", "--json", "--quality", "80", "b.jpg"}, dir.path()).out,
                         "compressed_bytes"),
              double(written.size()));
}

// The file written is the one the preview measures at the chosen quality, whose SSIM reaches
// the target while the quality below misses it: on a small photo (a bisection) and on a tall
// one (estimates from a sample steer the steps, and the file is written from the levels of the
// step that reached).
TEST(SmallestCli, TheTargetIsReachedAsThePreviewMeasuresIt) {
    const TempDir dir;
    const std::vector<uint8_t> tall =
        fixtures::withSegments(encodeJpegBitmap(fixtures::photoLike(96, 800, 6), 95, false, false),
                               {{0xFE, fixtures::bytesOf("kept")}});
    for (const std::vector<uint8_t>& source : {photoFile(), tall}) {
        fixtures::writeBytes(dir.file("a.jpg"), source);
        fixtures::writeBytes(dir.file("copy.jpg"), source);
        const clirun::Run save =
            run({"save", "--smallest", "--json", "--target-ssim", "0.95", "a.jpg"}, dir.path());
        ASSERT_EQ(save.status, 0) << save.err;
        EXPECT_THAT(save.out, ::testing::HasSubstr("\"outcome\": \"written\""));
        const int quality = static_cast<int>(jsonNumber(save.out, "quality"));
        const auto previewAt = [&](int q) {
            return run({"preview", "--smallest", "--json", "--metrics", "--quality",
                        std::to_string(q), "copy.jpg"},
                       dir.path())
                .out;
        };
        const std::string chosen = previewAt(quality);
        EXPECT_GE(jsonNumber(chosen, "ssim"), 0.95);
        EXPECT_DOUBLE_EQ(jsonNumber(chosen, "ssim"), jsonNumber(save.out, "ssim"));
        EXPECT_EQ(jsonNumber(chosen, "compressed_bytes"), double(fs::file_size(dir.file("a.jpg"))));
        if (quality > 1) {
            EXPECT_LT(jsonNumber(previewAt(quality - 1), "ssim"), 0.95);
        }
    }
    fixtures::writeBytes(dir.file("copy.jpg"), photoFile());
    const clirun::Run size =
        run({"save", "--smallest", "--json", "--max-size", "6K", "copy.jpg"}, dir.path());
    ASSERT_EQ(size.status, 0) << size.err;
    EXPECT_LE(fs::file_size(dir.file("copy.jpg")), 6u * 1024);
}

// A dry run tells the size the save then writes, by whichever encoder it uses.
TEST(SmallestCli, ADryRunTellsTheSizeOfEachEncoder) {
    for (const char* encoder : {"--optimize", "--standard-huffman", "--smallest"}) {
        const TempDir dir;
        fixtures::writeBytes(dir.file("a.jpg"), photoFile());
        const clirun::Run dry =
            run({"save", "--dry-run", "--quality", "60", encoder, "a.jpg"}, dir.path());
        ASSERT_EQ(dry.status, 0) << dry.err;
        ASSERT_EQ(run({"save", "--quality", "60", encoder, "a.jpg"}, dir.path()).status, 0);
        EXPECT_THAT(dry.out, ::testing::HasSubstr(": would write about " +
                                                  std::to_string(fs::file_size(dir.file("a.jpg"))) +
                                                  " Byte"))
            << encoder;
    }
}

TEST(SmallestCli, DamagedSourcesAreRefusedAndEncodersExcludeEachOther) {
    const TempDir dir;
    std::vector<uint8_t> cut = photoFile();
    cut.resize(cut.size() / 2);
    fixtures::writeBytes(dir.file("cut.jpg"), cut);
    for (const char* mode : {"--quality", "--target-ssim"}) {
        const clirun::Run r = run({"save", "--smallest", mode,
                                   std::string(mode) == "--quality" ? "60" : "0.9", "cut.jpg"},
                                  dir.path());
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_THAT(r.err, ::testing::HasSubstr("damaged or incomplete JPEG data")) << mode;
        EXPECT_EQ(fixtures::readBytes(dir.file("cut.jpg")), cut) << mode;
    }
    EXPECT_EQ(run({"save", "--smallest", "--lossless", "a.jpg"}).status, 2);
    EXPECT_EQ(run({"save", "--smallest", "--standard-huffman", "--quality", "5", "a.jpg"}).status,
              2);
}

}  // namespace
}  // namespace lumaq
