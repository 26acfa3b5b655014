// Quality targets: the chosen quality is the boundary, found in at most 7 steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "compress/core/targets.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "paramnames.h"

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
    int measures = 0;
    targets::Measure measure = [this](int quality) {
        ++measures;
        return targets::trialSsim(original, quality, false);
    };
};

TEST_F(Targets, SsimTargetIsTheLowestQualityThatReachesIt) {
    for (const double target : {0.80, 0.95, 0.99}) {
        encodes = 0;
        measures = 0;
        const auto choice = targets::lowestQualityForSsim(target, measure, encode);
        ASSERT_TRUE(choice) << target;
        EXPECT_LE(measures, 7);
        EXPECT_EQ(choice->encodes, measures);
        EXPECT_EQ(encodes, 1);  // only the chosen stream is encoded whole
        EXPECT_GE(choice->ssim, target);
        EXPECT_EQ(choice->ssim, targets::ssimOf(original, choice->stream, false));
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
    EXPECT_FALSE(targets::lowestQualityForSsim(1.01, measure, encode));
    EXPECT_LE(measures, 7);
    EXPECT_EQ(encodes, 0);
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
    const targets::Measure greyMeasure = [&](int q) {
        return targets::trialSsim(greyOriginal, q, true);
    };
    const auto choice = targets::lowestQualityForSsim(0.97, greyMeasure, greyEncode);
    ASSERT_TRUE(choice);
    EXPECT_GE(choice->ssim, 0.97);
    EXPECT_EQ(choice->ssim, targets::ssimOf(greyOriginal, choice->stream, true));
}

// The measure of a step encodes and decodes bands of rows with margins; it must give the
// whole re-encoding's SSIM to the last bit, whatever the bands, the size and the sampling.
struct TrialCase {
    const char* name;
    int width, height;
    bool greySource;  // an 8-bit grey original, as a grey JPEG decodes
    bool grey;        // encoded and decoded in grey
    bool progressive;
};

void PrintTo(const TrialCase& c, std::ostream* os) {
    *os << c.name;
}

class TrialSsim : public ::testing::TestWithParam<TrialCase> {};

TEST_P(TrialSsim, EqualsTheWholeReencodingsSsim) {
    const TrialCase& c = GetParam();
    TBitmap original = texturedPhoto(c.width, c.height);
    if (c.greySource) {
        TJPEGImage grey;
        grey.LoadFromBytes(encodeJpegBitmap(original, 95, true, false));
        grey.SetPixelFormat(TPixelFormat::pf8bit);
        original = grey.TakeBitmap();
    }
    for (const int quality : {5, 60, 97}) {
        const double whole = targets::ssimOf(
            original, encodeJpegBitmap(original, quality, c.grey, c.progressive), c.grey);
        // 1 thread: one band of up to 512 rows; more threads: bands of 64 rows and up.
        for (const unsigned threads : {1u, 2u, 5u, 16u}) {
            EXPECT_EQ(targets::trialSsim(original, quality, c.grey, threads), whole)
                << "quality " << quality << ", " << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, TrialSsim,
    ::testing::Values(TrialCase{"colour", 203, 1100, false, false, false},
                      TrialCase{"odd_height_just_past_a_band", 61, 529, false, false, false},
                      TrialCase{"progressive", 97, 300, false, false, true},
                      TrialCase{"grey_encoding", 130, 700, false, true, false},
                      TrialCase{"grey_source_in_colour", 75, 333, true, false, false},
                      TrialCase{"grey_source_in_grey", 75, 333, true, true, false},
                      TrialCase{"smallest", 11, 11, false, false, false},
                      TrialCase{"a_last_band_of_a_few_rows", 40, 131, false, false, false}),
    paramnames::ByName{});

}  // namespace
}  // namespace lumaq
