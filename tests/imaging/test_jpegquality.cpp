// The quality read back from a JPEG file's tables, on files written by cjpeg (an independent
// encoder), by the program's own encoder, and with tables that no libjpeg quality makes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "imaging/jpegquality.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

using jpegquality::estimateFileQuality;
using jpegquality::estimateQuality;
using jpegquality::standardTable;

void writeGradientPpm(const std::string& path, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            out.put(static_cast<char>(x * 7))
                .put(static_cast<char>(y * 5))
                .put(static_cast<char>((x ^ y) * 3));
        }
    }
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class QualityOfCjpegFile : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(QualityOfCjpegFile, IsTheQualityItWasWrittenAt) {
    const auto [quality, options] = GetParam();
    TempDir dir;
    writeGradientPpm(dir.file("in.ppm"), 40, 24);
    const std::string command = "cjpeg -quality " + std::to_string(quality) + " " + options +
                                " -outfile " + dir.file("out.jpg") + " " + dir.file("in.ppm");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const auto estimate = estimateFileQuality(dir.file("out.jpg"));
    ASSERT_TRUE(estimate.has_value());
    EXPECT_EQ(estimate->quality, quality);
    EXPECT_TRUE(estimate->exact);
}

INSTANTIATE_TEST_SUITE_P(Qualities, QualityOfCjpegFile,
                         ::testing::Combine(::testing::Values(1, 2, 10, 25, 49, 50, 51, 70, 75, 90,
                                                              97, 98, 99, 100),
                                            ::testing::Values("", "-grayscale -progressive")));

TEST(JpegQuality, EveryQualityOfTheOwnEncoderIsReadBack) {
    TempDir dir;
    TBitmap picture(17, 9, TPixelFormat::pf24bit);
    for (int q = 1; q <= 100; ++q) {
        writeBytes(dir.file("q.jpg"), encodeJpegBitmap(picture, q, q % 3 == 0, q % 2 == 0));
        const auto estimate = estimateFileQuality(dir.file("q.jpg"));
        ASSERT_TRUE(estimate.has_value());
        EXPECT_EQ(estimate->quality, q);
        EXPECT_TRUE(estimate->exact) << q;
    }
}

TEST(JpegQuality, ForeignTablesNameTheNearestQuality) {
    // A table a little off libjpeg's quality 80 in a few steps, as another encoder's rounding
    // would leave it, is still quality 80, but not exactly.
    auto luma = standardTable(false, 80);
    auto chroma = standardTable(true, 80);
    luma[0] += 1;
    luma[63] -= 1;
    chroma[10] += 1;
    const auto estimate = estimateQuality(luma, chroma);
    EXPECT_EQ(estimate.quality, 80);
    EXPECT_FALSE(estimate.exact);

    // Flat tables (every step 2) are fine work, near the top of the scale.
    jpegquality::QuantTable flat;
    flat.fill(2);
    const auto high = estimateQuality(flat, flat);
    EXPECT_GE(high.quality, 95);
    EXPECT_LT(high.quality, 100);
}

TEST(JpegQuality, StandardTablesFollowLibjpegScaling) {
    // Quality 50 is the standard's table itself; 100 is all ones; 1 is clamped to baseline.
    EXPECT_EQ(standardTable(false, 50)[0], 16);
    EXPECT_EQ(standardTable(true, 50)[63], 99);
    for (auto step : standardTable(false, 100)) {
        EXPECT_EQ(step, 1);
    }
    for (auto step : standardTable(true, 1)) {
        EXPECT_EQ(step, 255);
    }
    EXPECT_EQ(standardTable(false, 1, false)[0], 800);
    // Out of range qualities clamp, as the encoder's do.
    EXPECT_EQ(standardTable(false, 0), standardTable(false, 1));
    EXPECT_EQ(standardTable(false, 130), standardTable(false, 100));
}

TEST(JpegQuality, UnreadableSourcesFail) {
    TempDir dir;
    std::ofstream(dir.file("text.jpg")) << "not a picture at all";
    EXPECT_THROW(estimateFileQuality(dir.file("text.jpg")), EJPEG);
    EXPECT_THROW(estimateFileQuality(dir.file("missing.jpg")), EFOpenError);
    EXPECT_THROW(estimateFileQuality(dir.path()), EFOpenError);
    // A FIFO is refused without waiting for a writer.
    ASSERT_EQ(::mkfifo(dir.file("fifo.jpg").c_str(), 0600), 0);
    EXPECT_THROW(estimateFileQuality(dir.file("fifo.jpg")), EFOpenError);
}

}  // namespace
}  // namespace lumaq
