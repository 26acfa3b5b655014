// Quality targets: the chosen quality is the boundary, found in at most 7 steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "compress/core/smallest.h"
#include "compress/core/targets.h"
#include "compress/core/targetsave.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "paramnames.h"
#include "support/tempdir.h"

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

// A step that stops early must never change the search: every figure at or above the threshold
// is the exact one, every other is below it, and the chosen quality and SSIM are those of the
// bisection over exact figures, on pictures whose detail sits in one part of the picture only.
struct RejectCase {
    const char* name;
    int width, height;
    int kind;  // 0 textured, 1 smooth, 2 noisy in the lower quarter only, 3 photo-like
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

TBitmap rejectPicture(const RejectCase& c) {
    switch (c.kind) {
        case 0:
            return texturedPhoto(c.width, c.height);
        case 1:
            return fixtures::photo(c.width, c.height);
        case 2: {
            TBitmap b = fixtures::photo(c.width, c.height);
            const TBitmap noisy = texturedPhoto(c.width, c.height);
            for (int y = c.height * 3 / 4; y < c.height; ++y) {
                std::copy_n(noisy.ScanLine(y), 3 * c.width, b.ScanLine(y));
            }
            return b;
        }
        default:
            return fixtures::photoLike(c.width, c.height, 7);
    }
}

class EarlyRejection : public ::testing::TestWithParam<RejectCase> {};

TEST_P(EarlyRejection, ChoosesWhatTheExactBisectionChooses) {
    const RejectCase& c = GetParam();
    const TBitmap original = rejectPicture(c);
    // Every quality's exact figure, on two threads as a two-core machine runs it.
    std::vector<double> exact(101);
    for (int q = 1; q <= 100; ++q) {
        exact[q] = targets::trialSsim(original, q, false, 2);
    }
    const targets::Encoder encode = [&](int q) {
        return encodeJpegBitmap(original, q, false, false);
    };
    const targets::Measure reference = [&](int q) { return exact[q]; };
    std::vector<double> thresholds = {0.5, 0.9, 0.95, 0.97, 0.98, 0.985, 0.99, 0.995, 0.999};
    // Thresholds right at a quality's figure and a hair above it.
    for (const int q : {30, 75, 90}) {
        thresholds.push_back(exact[q]);
        thresholds.push_back(std::nextafter(exact[q], 2.0));
    }
    for (const double target : thresholds) {
        // Both orders of the bands: spread over the picture, and those that lost most at the
        // steps before first.
        for (const bool ordered : {false, true}) {
            targets::BandLosses losses;
            const targets::Measure early = [&](int q) {
                const double figure =
                    targets::trialSsim(original, q, false, 2, target, ordered ? &losses : nullptr);
                if (figure >= target) {
                    EXPECT_EQ(figure, exact[q]) << "quality " << q << ", target " << target;
                } else {
                    EXPECT_LT(exact[q], target) << "quality " << q << ", target " << target;
                }
                return figure;
            };
            const auto want = targets::lowestQualityForSsim(target, reference, encode);
            const auto got = targets::lowestQualityForSsim(target, early, encode);
            ASSERT_EQ(bool(want), bool(got)) << target << (ordered ? " ordered" : "");
            if (!want) {
                continue;
            }
            EXPECT_EQ(got->quality, want->quality) << target;
            EXPECT_EQ(got->ssim, want->ssim) << target;
            EXPECT_EQ(got->stream, want->stream) << target;
            // A boundary of the exact figures: it reaches the target, the quality below does
            // not. (SSIM is not monotone in quality, so a lower one may reach it again.)
            EXPECT_GE(exact[got->quality], target);
            if (got->quality > 1) {
                EXPECT_LT(exact[got->quality - 1], target) << target;
            }
        }
    }
}

TEST_P(EarlyRejection, StopsEarlyOnAQualityFarBelowTheTarget) {
    const RejectCase& c = GetParam();
    const TBitmap original = rejectPicture(c);
    const double exact = targets::trialSsim(original, 5, false, 2);
    const double early = targets::trialSsim(original, 5, false, 2, 0.9999);
    EXPECT_LT(exact, 0.9999);
    EXPECT_LT(early, 0.9999);
    // The bound holds: were it below the exact figure, a quality could be turned away wrongly.
    EXPECT_GE(early, exact);
}

// A step handed the losses of an earlier one measures the bands that lost most first, so it
// stops after fewer of them when the detail sits in one part of the picture; it learns the
// losses of the bands it measures.
TEST(BandLosses, ALaterStepStopsAfterFewerBands) {
    const RejectCase c{"detail_in_the_lower_quarter", 100, 2800, 2};
    const TBitmap original = rejectPicture(c);
    const double exact = targets::trialSsim(original, 40, false, 1);
    const double target = 1 - (1 - exact) / 2;  // missed by the detail alone
    targets::BandLosses losses;
    const double spread = targets::trialSsim(original, 40, false, 1, target, &losses);
    const std::size_t spreadBands = losses.measured;
    ASSERT_EQ(losses.lost.size(), 11u);  // bands of 256 rows
    const auto learnt = std::count_if(losses.lost.begin(), losses.lost.end(),
                                      [](double lost) { return lost >= 0; });
    EXPECT_EQ(static_cast<std::size_t>(learnt), spreadBands);
    const double ordered = targets::trialSsim(original, 40, false, 1, target, &losses);
    EXPECT_LT(spread, target);
    EXPECT_LT(ordered, target);
    EXPECT_GE(ordered, exact);
    EXPECT_LT(losses.measured, spreadBands);
    // Unstopped, the order changes nothing; the bands are then of up to 512 rows.
    EXPECT_EQ(targets::trialSsim(original, 40, false, 2, 0, &losses), exact);
    EXPECT_EQ(losses.measured, 6u);
    EXPECT_EQ(losses.lost.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Pictures, EarlyRejection,
                         ::testing::Values(RejectCase{"textured", 96, 1200, 0},
                                           RejectCase{"smooth", 120, 900, 1},
                                           RejectCase{"detail_in_the_lower_quarter", 80, 1400, 2},
                                           RejectCase{"photo_like", 150, 700, 3},
                                           RejectCase{"one_band", 64, 100, 0}),
                         paramnames::ByName{});

// The steered search over made-up figures: monotone ones, ones with dips (SSIM is not quite
// monotone in quality), estimates near them with a bias, and estimates that mislead. Only exact
// figures decide, so every answer is a boundary of them, its stream is its own quality's (not
// that of a quality encoded beside a step and then beaten), and where the figures are monotone
// it is the bisection's.
struct Figures {
    std::vector<double> exact = std::vector<double>(101, 0.0);
    bool monotone = true;
};

Figures madeUpFigures(std::mt19937& random, bool dips) {
    Figures f;
    std::uniform_real_distribution<double> step(0.0, 0.004);
    double ssim = std::uniform_real_distribution<double>(0.5, 0.9)(random);
    for (int q = 1; q <= 100; ++q) {
        ssim = std::min(1.0, ssim + step(random));
        f.exact[q] = ssim;
        if (dips && random() % 7 == 0) {
            f.exact[q] -= 0.006;
            f.monotone = false;
        }
    }
    return f;
}

TEST(SteeredSearch, FindsABoundaryOfTheExactFiguresWhateverTheEstimates) {
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        const bool dips = round % 2 == 1;
        const Figures f = madeUpFigures(random, dips);
        const double target =
            round % 10 == 9 ? 1.5 : std::uniform_real_distribution<double>(0.5, 1.0)(random);
        const int kind = round / 2 % 5;
        const double bias = std::uniform_real_distribution<double>(-0.01, 0.01)(random);
        std::mt19937 noise(static_cast<unsigned>(round));
        const targets::Estimate estimate = [&](int q) -> double {
            switch (kind) {
                case 0:
                    return f.exact[q];
                case 1:
                    return f.exact[q] + bias;
                case 2:  // noisy
                    return f.exact[q] + std::uniform_real_distribution<double>(-0.02, 0.02)(noise);
                case 3:  // says every quality reaches it
                    return 2.0;
                default:  // backwards
                    return 1.0 - f.exact[q];
            }
        };
        int measured = 0;
        const targets::Measure measure = [&](int q) {
            ++measured;
            return f.exact[q];
        };
        const targets::Encoder encode = [](int q) {
            return std::vector<uint8_t>{static_cast<uint8_t>(q)};
        };
        const auto bisected = targets::lowestQualityForSsim(target, measure, encode);
        measured = 0;
        // Half the rounds also encode the quality the estimates choose beside its step.
        const bool early = round % 4 >= 2;
        const auto steered =
            targets::lowestQualityForSsim(target, measure, encode, estimate, early);
        SCOPED_TRACE(testing::Message() << "round " << round << ", estimates " << kind
                                        << (early ? ", encoded early" : ""));
        EXPECT_LE(measured, 10);
        ASSERT_EQ(bool(steered), f.exact[100] >= target);
        if (!steered) {
            EXPECT_FALSE(bisected);
            continue;
        }
        const int q = steered->quality;
        EXPECT_GE(f.exact[q], target);
        EXPECT_EQ(steered->ssim, f.exact[q]);
        if (q > 1) {
            EXPECT_LT(f.exact[q - 1], target);
        }
        EXPECT_EQ(steered->stream, std::vector<uint8_t>{static_cast<uint8_t>(q)});
        EXPECT_EQ(steered->encodes, measured);
        if (f.monotone) {
            ASSERT_TRUE(bisected);
            EXPECT_EQ(q, bisected->quality);
        }
        if (kind <= 1 && f.monotone) {
            // Near estimates: the boundary and the quality below it, or one step more for
            // the bias to be learnt.
            EXPECT_LE(measured, kind == 0 ? 2 : 3);
        }
    }
}

// On real pictures: the estimate from a sample is near the exact figure, the steered search
// measures few qualities and chooses as the bisection does where the figures are monotone.
TEST(SteeredSearch, SampledEstimatesSteerTheSearchOnAPicture) {
    const TBitmap original = fixtures::photoLike(256, 800, 9);
    ASSERT_TRUE(targets::samplePays(original.Height()));
    EXPECT_FALSE(targets::samplePays(767));
    // The exact figures, each measured once when first needed.
    std::vector<double> known(101, -1.0);
    const auto exact = [&](int q) {
        if (known[q] < 0) {
            known[q] = targets::trialSsim(original, q, false, 2);
        }
        return known[q];
    };
    for (const int q : {20, 60, 90}) {
        EXPECT_NEAR(targets::sampledSsim(original, q, false, 2), exact(q), 0.01) << q;
    }
    const targets::Encoder encode = [&](int q) {
        return encodeJpegBitmap(original, q, false, false);
    };
    const targets::Estimate estimate = [&](int q) {
        return targets::sampledSsim(original, q, false, 2);
    };
    for (const int at : {40, 75, 92}) {
        const double target = exact(at);
        int measured = 0;
        const targets::Measure measure = [&](int q) {
            ++measured;
            return targets::trialSsim(original, q, false, 2, target);
        };
        const auto choice = targets::lowestQualityForSsim(target, measure, encode, estimate);
        ASSERT_TRUE(choice);
        EXPECT_LE(measured, 4) << at;
        EXPECT_GE(choice->ssim, target);
        EXPECT_EQ(choice->ssim, exact(choice->quality));
        EXPECT_EQ(choice->stream, encodeJpegBitmap(original, choice->quality, false, false));
        if (choice->quality > 1) {
            EXPECT_LT(exact(choice->quality - 1), target);
        }
        // Another boundary than the bisection's only where the figures dip between them.
        const auto bisected = targets::lowestQualityForSsim(target, exact, encode);
        ASSERT_TRUE(bisected);
        if (bisected->quality != choice->quality) {
            bool dips = false;
            const int from = std::min(bisected->quality, choice->quality) - 1;
            for (int q = std::max(from, 1); q < std::max(bisected->quality, choice->quality); ++q) {
                dips = dips || exact(q + 1) < exact(q);
            }
            EXPECT_TRUE(dips) << at;
        }
    }
    // Too short a picture is measured whole.
    const TBitmap small = fixtures::photoLike(200, 300, 9);
    EXPECT_EQ(targets::sampledSsim(small, 50, false, 2), targets::trialSsim(small, 50, false, 2));
}

// The smallest encoder's steps: from levels kept, the same figure as quantising anew; its
// sample near the exact figure, and the exact one on a short picture.
TEST(SteeredSearch, TheSmallestEncodersSampleAndKeptLevels) {
    const TBitmap original = fixtures::photoLike(320, 1200, 4);
    const SmallestEncoder encoder(original, false, 2);
    for (const int q : {30, 75, 92}) {
        SmallestSettings settings;
        settings.quality = q;
        const SmallestLevels levels = encoder.quantise(settings);
        const double exact = preview::smallestSsimAt(encoder, original, q, false);
        EXPECT_EQ(preview::smallestSsimOf(encoder, levels, original, false), exact) << q;
        EXPECT_NEAR(preview::smallestSampledSsim(encoder, original, q, false), exact, 0.01) << q;
    }
    const TBitmap small = fixtures::photoLike(200, 300, 4);
    const SmallestEncoder smallEncoder(small, false, 2);
    EXPECT_EQ(preview::smallestSampledSsim(smallEncoder, small, 60, false),
              preview::smallestSsimAt(smallEncoder, small, 60, false));
}

// A whole save to a target on a tall photo, steered by estimates, with the chosen quality's
// file encoded beside the steps (four threads): the file written decodes to the figure told,
// which reaches the target while the quality below misses it; with the smallest encoder too,
// whose file is written from the levels its step made.
TEST(SteeredSearch, ASaveToATargetWritesTheQualityItChose) {
    const TBitmap picture = fixtures::photoLike(96, 800, 3);
    for (const bool smallest : {false, true}) {
        const TempDir dir;
        fixtures::writeBytes(dir.file("a.jpg"), encodeJpegBitmap(picture, 95, false, false));
        TJPEGImage source;
        source.LoadFromBytes(fixtures::readBytes(dir.file("a.jpg")));
        const TBitmap original = source.TakeBitmap();
        saving::SaveOptions options;
        options.smallest = smallest;
        options.optimize = true;
        saving::QualityTarget target;
        target.ssim = 0.97;
        target.threads = 4;
        const saving::TargetResult result =
            saving::saveToTarget(dir.path(), "a.jpg", options, target);
        SCOPED_TRACE(smallest ? "smallest" : "libjpeg");
        ASSERT_EQ(result.outcome, saving::TargetResult::Outcome::Written);
        EXPECT_GT(result.estimates, 0);
        EXPECT_LE(result.encodes, 4);
        const std::vector<uint8_t> written = fixtures::readBytes(dir.file("a.jpg"));
        EXPECT_EQ(written.size(), result.save.newSize);
        EXPECT_EQ(targets::ssimOf(original, written, false), result.ssim);
        EXPECT_GE(result.ssim, 0.97);
        const int q = result.quality;
        ASSERT_GT(q, 1);
        if (smallest) {
            const SmallestEncoder encoder(original, false, 2);
            EXPECT_LT(preview::smallestSsimAt(encoder, original, q - 1, false), 0.97);
        } else {
            EXPECT_LT(targets::trialSsim(original, q - 1, false, 2), 0.97);
        }
    }
}

}  // namespace
}  // namespace lumaq
