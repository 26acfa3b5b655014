// Quality targets: the chosen quality is the boundary, found in at most 7 encodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "compress/core/targets.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"

namespace lumaq {
namespace {

TBitmap texturedPhoto(int w, int h) {
    TBitmap b = fixtures::photo(w, h);
    std::mt19937 random(3);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 3 * w; ++x) {
            row[x] =
                static_cast<uint8_t>(std::clamp<int>(row[x] + int(random() % 31) - 15, 0, 255));
        }
    }
    return b;
}

class Targets : public ::testing::Test {
  protected:
    const TBitmap original = texturedPhoto(160, 120);
    int encodes = 0;
    targets::Encoder encode = [this](int quality) {
        ++encodes;
        return encodeJpegBitmap(original, quality, false, false);
    };
};

TEST_F(Targets, SsimTargetIsTheLowestQualityThatReachesIt) {
    for (const double target : {0.80, 0.95, 0.99}) {
        encodes = 0;
        const auto choice = targets::lowestQualityForSsim(original, target, encode, false);
        ASSERT_TRUE(choice) << target;
        EXPECT_LE(encodes, 7);
        EXPECT_GE(choice->ssim, target);
        EXPECT_EQ(choice->stream, encodeJpegBitmap(original, choice->quality, false, false));
        if (choice->quality > 1) {
            const auto lower = encodeJpegBitmap(original, choice->quality - 1, false, false);
            EXPECT_LT(targets::ssimOf(original, lower, false), target) << choice->quality;
        }
    }
}

TEST_F(Targets, SizeTargetIsTheHighestQualityThatFits) {
    const std::size_t at50 = encodeJpegBitmap(original, 50, false, false).size();
    for (const std::uint64_t max :
         {std::uint64_t(at50), std::uint64_t(at50 * 2), std::uint64_t(at50 / 2)}) {
        encodes = 0;
        const auto choice = targets::highestQualityWithin(max, encode);
        ASSERT_TRUE(choice) << max;
        EXPECT_LE(encodes, 7);
        EXPECT_LE(choice->stream.size(), max);
        if (choice->quality < 100) {
            EXPECT_GT(encodeJpegBitmap(original, choice->quality + 1, false, false).size(), max);
        }
    }
}

TEST_F(Targets, UnreachableTargetsChooseNothing) {
    EXPECT_FALSE(targets::lowestQualityForSsim(original, 1.01, encode, false));
    EXPECT_LE(encodes, 7);
    encodes = 0;
    EXPECT_FALSE(targets::highestQualityWithin(100, encode));
    EXPECT_LE(encodes, 7);
}

TEST_F(Targets, GreyStreamsAreMeasuredInGrey) {
    TJPEGImage grey;
    grey.LoadFromBytes(encodeJpegBitmap(original, 100, true, false));
    grey.SetPixelFormat(TPixelFormat::pf8bit);
    const TBitmap greyOriginal = grey.TakeBitmap();
    const targets::Encoder greyEncode = [&](int q) {
        return encodeJpegBitmap(greyOriginal, q, true, false);
    };
    const auto choice = targets::lowestQualityForSsim(greyOriginal, 0.97, greyEncode, true);
    ASSERT_TRUE(choice);
    EXPECT_GE(choice->ssim, 0.97);
}

}  // namespace
}  // namespace lumaq
