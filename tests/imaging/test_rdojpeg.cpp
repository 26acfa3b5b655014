// The rate-distortion encoder: its trellis against plain rounding and against every choice
// tried in turn, and its files against libjpeg as the decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "compress/core/metrics.h"
#include "compress/core/smallest.h"
#include "compress/core/targets.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "fixtures/rawjpeg.h"
#include "imaging/rdojpeg.h"
#include "support/threadfault.h"

namespace lumaq {
namespace {

// Coefficients of the size real blocks have: large at low frequencies, falling off, with
// some exactly half-way between two levels, where rounding goes away from zero.
std::array<float, 64> block(std::mt19937& random, const std::array<std::uint16_t, 64>& steps,
                            bool halfWays) {
    std::array<float, 64> c{};
    for (int k = 0; k < 64; ++k) {
        // k counts in zigzag order, from low to high frequency, while z is the place of the same
        // coefficient in natural order, the order in which the arrays are stored.
        const int z = rdo::kZigzag[k];
        // The spread is 600 for the first coefficient, 300 for the second and about 9 for the
        // last, so the high frequencies mostly quantise to small levels or zero.
        const float spread = 600.0f / (1 + k);
        // Within the DCT's range for 8-bit samples.
        c[static_cast<std::size_t>(z)] =
            std::clamp(std::normal_distribution<float>(0, spread)(random), -1020.0f, 1020.0f);
        // About one coefficient in four is replaced, after the clamp, by a value exactly between
        // two levels. Level 2 with a step of 16 gives 40, and 40 / 16 = 2.5 has to round to 3.
        if (halfWays && random() % 4 == 0) {
            const int level = static_cast<int>(random() % 7) - 3;
            c[static_cast<std::size_t>(z)] =
                (level + (level < 0 ? -0.5f : 0.5f)) * steps[static_cast<std::size_t>(z)];
        }
    }
    return c;
}

rdo::AcRates someRates(std::mt19937& random) {
    rdo::AcRates rates;
    for (float& b : rates.bits) {
        // Each symbol gets a price of 2 to 15 bits. The prices need not belong to a real Huffman
        // code, because the trellis only adds them up.
        b = static_cast<float>(2 + random() % 14);
    }
    return rates;
}

int rounded(float x) {
    // The sign is taken off before the floor so that halves move away from zero on both sides:
    // -2.5 becomes -floor(3.0) = -3, where floor(x + 0.5) alone would give -2.
    return static_cast<int>(x < 0 ? -std::floor(-x + 0.5f) : std::floor(x + 0.5f));
}

struct TableCase {
    int quality;
    bool chroma;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter
// when a case fails. Without it the message would show the raw bytes of the struct.
void PrintTo(const TableCase& t, std::ostream* os) {
    *os << (t.chroma ? "chroma" : "luma") << t.quality;
}

class ZeroWeight : public ::testing::TestWithParam<TableCase> {};

// With the Lagrangian weight at zero only distortion counts, and plain rounding has the least:
// the trellis must give it, coefficient for coefficient, half-way cases included.
TEST_P(ZeroWeight, GivesPlainRoundingCoefficientForCoefficient) {
    const auto steps = GetParam().chroma ? SmallestEncoder::chromaTable(GetParam().quality)
                                         : SmallestEncoder::lumaTable(GetParam().quality);
    // The quality is the seed, so each case draws the same blocks on every run.
    std::mt19937 random(static_cast<unsigned>(GetParam().quality));
    float weights[64];
    for (int k = 0; k < 64; ++k) {
        // The weights run from 0.25 to about 4.19 and are never zero. With a zero weight every
        // level of that coefficient would cost the same and plain rounding would no longer be the
        // one best answer.
        weights[k] = 0.25f + static_cast<float>(k) / 16;
    }
    for (int n = 0; n < 2000; ++n) {
        const std::array<float, 64> c = block(random, steps, n % 2 == 0);
        // The prices change from block to block although they are multiplied by zero below, so a
        // price that still swayed a decision would show as a wrong level.
        const rdo::AcRates rates = someRates(random);
        std::int16_t levels[64];
        rdo::quantiseBlock(c.data(), steps.data(), weights, rates, 0.0f, levels);
        for (int k = 0; k < 64; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            // At 2.5 steps the levels 2 and 3 have the same squared error, 0.25, so the trellis
            // must break the tie away from zero to match. Coefficient 0 is compared too, so the DC
            // level follows the same rounding.
            ASSERT_EQ(levels[k], rounded(c[i] / steps[i])) << "block " << n << " coefficient " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ZeroWeight,
                         ::testing::Values(TableCase{10, false}, TableCase{50, false},
                                           TableCase{75, false}, TableCase{95, false},
                                           TableCase{100, false}, TableCase{30, true},
                                           TableCase{85, true}),
                         [](const auto& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique in the suite, as in Luma10 and
                             // Chroma30.
                             return std::string(p.param.chroma ? "Chroma" : "Luma") +
                                    std::to_string(p.param.quality);
                         });

// The cost the trellis minimises, written out from its definition: weighted squared error in
// steps, plus lambda times the bits of the run/size symbols, zero runs and end of block.
double costOf(const std::array<float, 64>& c, const std::array<std::uint16_t, 64>& steps,
              const float* weights, const rdo::AcRates& rates, float lambda,
              const std::array<int, 64>& levels) {
    double distortion = 0, bits = 0;
    int run = 0;
    // The sum starts at 1 because the DC coefficient is not coded with run/size symbols. Its level
    // therefore has no influence on the result.
    for (int k = 1; k < 64; ++k) {
        const std::size_t z = static_cast<std::size_t>(rdo::kZigzag[k]);
        // The error is measured in quantiser steps and not in coefficient units: a coefficient of
        // 25 with step 10 and level 2 has an error of 0.5, whatever the step's size means for the
        // pixels.
        const double e = c[z] / steps[z] - levels[z];
        distortion += weights[z] * e * e;
        if (levels[z] == 0) {
            ++run;
            continue;
        }
        int size = 0;
        // The size is the bit length of the magnitude, so 1 has size 1, 2 and 3 have size 2, and 5
        // has size 3. The file spends that many extra bits on the value after the symbol, hence
        // the `+ size` below.
        for (int a = std::abs(levels[z]); a != 0; a >>= 1) {
            ++size;
        }
        // A symbol holds a run of at most 15, so each full 16 zeros cost one 0xF0 symbol. Level -3
        // after 18 zeros costs the price of 0xF0, the price of 0x22 (run 2, size 2) and 2 extra
        // bits.
        bits += (run / 16) * rates.bits[0xF0] + rates.bits[((run % 16) << 4) | size] + size;
        run = 0;
    }
    // The end of block is paid for only when zeros trail the last level. A block whose 63rd
    // coefficient is non-zero needs none, and a block of zeros costs just this symbol.
    if (run > 0) {
        bits += rates.bits[0x00];
    }
    return distortion + lambda * bits;
}

// For blocks of a few non-zero coefficients every choice of each (its rounded level, one step
// toward zero, or zero) is tried: none may cost less than the trellis's.
TEST(Trellis, NoChoiceCostsLessThanTheTrellisChoice) {
    const auto steps = SmallestEncoder::lumaTable(60);
    std::mt19937 random(7);
    float weights[64];
    for (int k = 0; k < 64; ++k) {
        // The weights cycle through 1, 1/2, 1/3, 1/4 and 1/5, so neighbouring coefficients differ
        // in how much an error costs and a weight read from the wrong place changes the result.
        weights[k] = 1.0f / (1 + k % 5);
    }
    for (int n = 0; n < 300; ++n) {
        std::array<float, 64> c{};
        std::vector<int> at;
        // Each block gets 2 to 6 non-zero coefficients. That bounds the search below at 3 to the
        // power of 6 = 729 combinations.
        while (at.size() < static_cast<std::size_t>(2 + n % 5)) {
            const int k = 1 + static_cast<int>(random() % 63);
            const std::size_t z = static_cast<std::size_t>(rdo::kZigzag[k]);
            // A position that is already taken is drawn again, so `at` holds distinct places, and
            // its length is the true number of non-zero AC coefficients.
            if (c[z] == 0) {
                // At 0.6 steps or more the rounded level is at least 1 in magnitude. The choice
                // "one step toward zero" below relies on this, since a rounded level of 0 would
                // have no such step.
                c[z] = std::uniform_real_distribution<float>(0.6f, 4.0f)(random) * steps[z] *
                       (random() % 2 ? 1 : -1);
                at.push_back(static_cast<int>(z));
            }
        }
        c[0] = 300;
        const rdo::AcRates rates = someRates(random);
        const float lambda = std::uniform_real_distribution<float>(0.01f, 0.5f)(random);
        std::int16_t levels[64];
        rdo::quantiseBlock(c.data(), steps.data(), weights, rates, lambda, levels);
        std::array<int, 64> chosen{};
        for (int k = 0; k < 64; ++k) {
            chosen[static_cast<std::size_t>(k)] = levels[k];
        }
        const double trellis = costOf(c, steps, weights, rates, lambda, chosen);
        int combinations = 1;
        for (std::size_t i = 0; i < at.size(); ++i) {
            combinations *= 3;
        }
        for (int m = 0; m < combinations; ++m) {
            std::array<int, 64> tried{};
            // The DC level is copied only to complete the array, as costOf does not look at it.
            // The places not listed in `at` hold zero coefficients and stay at level 0, where they
            // add no distortion.
            tried[0] = chosen[0];
            // The digits of m in base 3 are the choices, one digit for each position. With two
            // positions m = 5 gives 2 and then 1: the first coefficient becomes zero and the
            // second goes one step toward zero.
            int code = m;
            for (const int z : at) {
                const int r =
                    rounded(c[static_cast<std::size_t>(z)] / steps[static_cast<std::size_t>(z)]);
                const int pick = code % 3;
                code /= 3;
                // For a rounded level of 1 or -1 the second and third choices are both zero. The
                // combination is then tried twice, which costs time but changes nothing.
                tried[static_cast<std::size_t>(z)] = pick == 0   ? r
                                                     : pick == 1 ? r - (r > 0 ? 1 : -1)
                                                                 : 0;
            }
            // The margin of 0.001 covers the difference between this sum in doubles and costs that
            // the trellis weighs from float inputs.
            ASSERT_GE(costOf(c, steps, weights, rates, lambda, tried), trellis - 1e-3)
                << "block " << n << " choice " << m;
        }
    }
}

struct Picture {
    const char* name;
    int width, height;
    bool grey;
    int quality;
};
void PrintTo(const Picture& p, std::ostream* os) {
    *os << p.name;
}

class SmallestFiles : public ::testing::TestWithParam<Picture> {};

// Whatever the size, the file is a JPEG libjpeg reads without a warning, of the picture's
// size and components, and it looks like the picture.
TEST_P(SmallestFiles, DecodeCleanlyAndLookLikeThePicture) {
    const Picture& p = GetParam();
    const TBitmap picture = fixtures::photoLike(p.width, p.height, 3);
    SmallestSettings settings;
    settings.quality = p.quality;
    settings.grey = p.grey;
    settings.threads = 3;
    const std::vector<uint8_t> bytes = encodeSmallest(picture, settings);
    const fixtures::RawPicture raw = fixtures::rawDecode(bytes);
    EXPECT_EQ(raw.width, p.width);
    EXPECT_EQ(raw.height, p.height);
    EXPECT_EQ(raw.components, p.grey ? 1 : 3);
    TJPEGImage decoded;
    // A copy is passed in because `bytes` is compared again at the end of the test.
    decoded.LoadFromBytes(std::vector<uint8_t>(bytes));
    decoded.SetGrayscale(p.grey);
    const TBitmap& back = decoded.Bitmap();
    EXPECT_FALSE(decoded.Damaged());
    // The 1 x 1 and 9 x 17 pictures skip the comparison of looks, being smaller than the usual 11
    // x 11 window of SSIM. Their size, components and clean decoding are still checked.
    if (p.width >= 11 && p.height >= 11) {
        // At least the look of libjpeg's file at a third of the quality, in luma and colour.
        TJPEGImage half;
        // Quality 75 is measured against libjpeg at 26, quality 100 against 34 and quality 20
        // against 7. The added 1 keeps the result above zero for any quality of the table.
        half.LoadFromBytes(encodeJpegBitmap(picture, p.quality / 3 + 1, p.grey, false));
        half.SetGrayscale(p.grey);
        TBitmap reference = picture;
        if (p.grey) {
            // A grey file cannot be judged against a colour picture, so the reference becomes the
            // grey picture that libjpeg gives at quality 100. Both candidates are measured against
            // that same reference.
            TJPEGImage grey;
            grey.LoadFromBytes(encodeJpegBitmap(picture, 100, true, false));
            grey.SetGrayscale(true);
            reference = grey.Bitmap();
        }
        EXPECT_GT(metrics::ssim(reference, back), metrics::ssim(reference, half.Bitmap()));
        EXPECT_GT(metrics::psnr(reference, back), metrics::psnr(reference, half.Bitmap()));
    }
    // The same file on one thread: the threads share the work, not the decisions.
    settings.threads = 1;
    EXPECT_EQ(encodeSmallest(picture, settings), bytes);
}

// Most sizes are no multiple of 8 or 16, so the last blocks have to be padded. One pixel is the
// extreme, where a single pixel fills every block.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallestFiles,
                         ::testing::Values(Picture{"OnePixel", 1, 1, false, 75},
                                           Picture{"OddEdges", 37, 23, false, 80},
                                           Picture{"Photo", 160, 120, false, 75},
                                           Picture{"LowQuality", 96, 80, false, 20},
                                           Picture{"Highest", 64, 48, false, 100},
                                           Picture{"Grey", 70, 50, true, 85},
                                           Picture{"GreyOdd", 9, 17, true, 60}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SmallestFile, CarriesTheMarkersAndSpendsFewerBytesAsTheWeightGrows) {
    const TBitmap picture = fixtures::photoLike(200, 150, 4);
    JpegMetadata keep;
    // 0xE1 is the APP1 marker, which carries Exif data, and 0xFE is a comment. The comparison
    // below also fixes their order.
    keep.markers = {{0xE1, fixtures::exifOrientation(6)}, {0xFE, fixtures::bytesOf("note")}};
    keep.jfif = true;
    keep.densityUnit = 1;
    keep.xDensity = keep.yDensity = 300;
    SmallestSettings settings;
    settings.quality = 80;
    // The settings hold only a pointer, so `keep` has to outlive each encode that uses them,
    // including those in the loop below.
    settings.keep = &keep;
    const std::vector<uint8_t> bytes = encodeSmallest(picture, settings);
    const JpegMetadata back = readJpegMetadata(bytes);
    EXPECT_EQ(back.markers, keep.markers);
    EXPECT_EQ(back.xDensity, 300);
    // Starting from the largest value lets the first weight pass whatever its size. From then on
    // each file must be strictly smaller than the one before. The markers are in all three files
    // and so do not affect the comparison.
    std::size_t previous = std::numeric_limits<std::size_t>::max();
    for (const float lambda : {0.0f, 0.05f, 0.5f}) {
        settings.lumaLambda = settings.chromaLambda = lambda;
        const std::size_t size = encodeSmallest(picture, settings).size();
        EXPECT_LT(size, previous) << lambda;
        previous = size;
    }
}

TEST(SmallestFile, AnEmptyPictureHasNoFile) {
    EXPECT_TRUE(encodeSmallest(TBitmap(), SmallestSettings{}).empty());
}

// Rows whose threads cannot start run on the caller: the same file, whatever starts.
TEST(SmallestThreads, WithoutThreadsTheFileIsTheSame) {
    const TBitmap picture = fixtures::photoLike(160, 120, 5);
    SmallestSettings settings;
    settings.quality = 75;
    settings.threads = 4;
    const std::vector<uint8_t> bytes = encodeSmallest(picture, settings);
    for (const int allowed : {0, 1}) {
        // The limit is tied to the life of this object, so each round sets its own and it ends
        // with the round. The reference file above was written before any limit applied.
        const ThreadStartsAllowed starts(allowed);
        EXPECT_EQ(encodeSmallest(picture, settings), bytes) << allowed << " starts allowed";
        // At least one start must really have been refused. Otherwise the encoder never asked for
        // more threads than allowed, and the equal files would say nothing about the fallback.
        EXPECT_GT(ThreadStartsAllowed::refused(), 0);
    }
}

// The thread count changes how the work is shared, never the file.
TEST(SmallestThreads, EveryThreadCountWritesTheSameFile) {
    const TBitmap picture = fixtures::photoLike(200, 136, 9);
    SmallestSettings settings;
    settings.quality = 60;
    settings.threads = 1;
    const std::vector<uint8_t> one = encodeSmallest(picture, settings);
    for (const unsigned threads : {2u, 3u, 0u}) {
        settings.threads = threads;
        EXPECT_EQ(encodeSmallest(picture, settings), one) << threads << " threads";
    }
}

// The DCT from its definition, in doubles: F(v, u) = C(u) C(v) / 4 sum f(y, x) cos cos.
std::array<double, 64> definitionDct(const std::array<float, 64>& in) {
    std::array<double, 64> out{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    s += in[static_cast<std::size_t>(y * 8 + x)] *
                         std::cos((2 * x + 1) * u * M_PI / 16) *
                         std::cos((2 * y + 1) * v * M_PI / 16);
                }
            }
            // The factor is the square root of one half for frequency 0 and 1 for the others. A
            // flat block of -77.5 gives 0.5 / 4 * 64 * -77.5 = -620 in the first coefficient and
            // zero elsewhere.
            const double cu = u == 0 ? std::sqrt(0.5) : 1, cv = v == 0 ? std::sqrt(0.5) : 1;
            out[static_cast<std::size_t>(v * 8 + u)] = cu * cv / 4 * s;
        }
    }
    return out;
}

struct DctCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // block is built when its test runs.
    std::array<float, 64> (*make)();
};
void PrintTo(const DctCase& c, std::ostream* os) {
    *os << c.name;
}

class ForwardDct : public ::testing::TestWithParam<DctCase> {};

// Every output against the definition: a lane or a row out of place shows at once.
TEST_P(ForwardDct, MatchesTheDefinition) {
    const std::array<float, 64> in = GetParam().make();
    std::array<float, 64> out{};
    rdo::forwardDct(in.data(), out.data());
    const std::array<double, 64> expected = definitionDct(in);
    for (std::size_t k = 0; k < 64; ++k) {
        // Coefficients can reach about 1000, where neighbouring floats lie roughly 0.0001 apart.
        // The limit of 0.002 leaves room for several roundings but not for a wrong term.
        EXPECT_NEAR(out[k], expected[k], 2e-3) << "coefficient " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ForwardDct,
                         ::testing::Values(DctCase{"Flat",
                                                   [] {
                                                       std::array<float, 64> b{};
                                                       b.fill(-77.5f);
                                                       return b;
                                                   }},
                                           DctCase{"OnePixel",
                                                   [] {
                                                       std::array<float, 64> b{};
                                                       // Index 19 is row 2, column 3. Because row and
                                                       // column differ, a transform that swaps the two axes
                                                       // gives visibly different coefficients.
                                                       b[19] = 127;
                                                       return b;
                                                   }},
                                           DctCase{"VerticalEdge",
                                                   [] {
                                                       std::array<float, 64> b{};
                                                       // The step lies between columns 2 and 3 and all rows
                                                       // are alike, so only the first row of coefficients
                                                       // can be non-zero. A transposed result would fill
                                                       // the first column instead.
                                                       for (int k = 0; k < 64; ++k) {
                                                           b[static_cast<std::size_t>(k)] =
                                                               k % 8 < 3 ? -128.0f : 127.0f;
                                                       }
                                                       return b;
                                                   }},
                                           DctCase{"Noise",
                                                   [] {
                                                       std::mt19937 random(11);
                                                       std::array<float, 64> b{};
                                                       for (float& v : b) {
                                                           // The generator returns an unsigned number, so it is
                                                           // cast to int before 128 is taken off. Without the
                                                           // cast the samples below 128 would wrap round to
                                                           // huge values instead of becoming negative.
                                                           v = static_cast<float>(
                                                               static_cast<int>(random() % 256) -
                                                               128);
                                                       }
                                                       return b;
                                                   }}),
                         [](const auto& p) { return std::string(p.param.name); });

// Division and rounding half away from zero, lane by lane, halves and signs included.
TEST(DivideAndRound, RoundsEveryLaneHalfAwayFromZero) {
    std::mt19937 random(5);
    for (int n = 0; n < 200; ++n) {
        std::array<std::uint16_t, 64> steps{};
        std::array<float, 64> c{};
        for (std::size_t k = 0; k < 64; ++k) {
            // The steps run from 1 to 255 and are never zero, as they are divisors.
            steps[k] = static_cast<std::uint16_t>(1 + random() % 255);
            const int level = static_cast<int>(random() % 41) - 20;
            // One lane in four is exactly half-way, one in four is zero, and the other half are
            // arbitrary values in the range of the DCT. Level -3 with step 10 gives -35, so the
            // quotient is -3.5 and the result -4.
            switch (random() % 4) {
                case 0:  // exactly half-way
                    c[k] = (level + (level < 0 ? -0.5f : 0.5f)) * steps[k];
                    break;
                case 1:
                    // Odd blocks use negative zero. Its quotient may have either sign, since the
                    // two zeros compare equal, but it must round to 0 and not be pushed to -1 by
                    // its sign bit.
                    c[k] = n % 2 ? -0.0f : 0.0f;
                    break;
                default:
                    c[k] = std::uniform_real_distribution<float>(-1024, 1024)(random);
            }
        }
        float quotients[64];
        // This array hides the function of the same name in the test, which is why the expected
        // value below comes from std::round. That function also takes halves away from zero.
        int rounded[64];
        rdo::divideAndRound(c.data(), steps.data(), quotients, rounded);
        for (std::size_t k = 0; k < 64; ++k) {
            const float q = c[k] / steps[k];
            // The quotient must equal the float division exactly. Multiplying by a reciprocal
            // would be off in the last bit for some steps and fail here.
            ASSERT_EQ(quotients[k], q) << "block " << n << " lane " << k;
            ASSERT_EQ(rounded[k], static_cast<int>(std::round(q)))
                << "block " << n << " lane " << k << " of " << c[k] << " / " << steps[k];
        }
    }
}

// The prepared coefficients are the DCT of the picture's samples, colour converted as JFIF,
// chroma the mean of each 2 x 2 pixels, and the last column and row repeated past the edge.
TEST(SmallestEncoder, PreparesTheTransformOfThePaddedPicture) {
    const int w = 37, h = 21;
    const TBitmap picture = fixtures::photoLike(w, h, 4);
    const SmallestEncoder encoder(picture, false, 2);
    ASSERT_EQ(encoder.components(), 3);
    const auto sample = [&](int c, int x, int y) {
        // Pixels of the picture with its edges repeated; chroma averages four of them.
        const auto pixel = [&](int px, int py) {
            // Clamping the position repeats the last column and row: with a width of 37, pixels
            // 37, 38 and beyond all read pixel 36. A row stores blue first, then green, then red.
            return picture.ScanLine(std::min(py, h - 1)) + 3 * std::min(px, w - 1);
        };
        if (c == 0) {
            const uint8_t* q = pixel(x, y);
            // 128 is taken off luma to centre it on zero, as JPEG does before the transform. For
            // chroma, JFIF adds 128 and the same shift removes it again, so the formulas below
            // have neither.
            return 0.299 * q[2] + 0.587 * q[1] + 0.114 * q[0] - 128;
        }
        double r = 0, g = 0, b = 0;
        for (int d = 0; d < 4; ++d) {
            // d counts through the 2 x 2 pixels, with d % 2 as the column and d / 2 as the row. In
            // the last chroma column, x = 18, these are pixels 36 and 37, so pixel 36 counts
            // twice.
            const uint8_t* q = pixel(2 * x + d % 2, 2 * y + d / 2);
            b += q[0] / 4.0;
            g += q[1] / 4.0;
            r += q[2] / 4.0;
        }
        return c == 1 ? -0.168736 * r - 0.331264 * g + 0.5 * b
                      : 0.5 * r - 0.418688 * g - 0.081312 * b;
    };
    // Luma needs 37 / 8 and 21 / 8 rounded up, 5 x 3 blocks. Chroma has 19 x 11 samples, so 3 x 2
    // blocks. The counts are not raised to whole MCUs, which would make luma 6 x 4.
    const int expectedWide[3] = {5, 3, 3}, expectedHigh[3] = {3, 2, 2};
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(encoder.blocksWide(c), expectedWide[c]);
        ASSERT_EQ(encoder.blocksHigh(c), expectedHigh[c]);
        for (int by = 0; by < encoder.blocksHigh(c); ++by) {
            for (int bx = 0; bx < encoder.blocksWide(c); ++bx) {
                std::array<float, 64> in{};
                for (int k = 0; k < 64; ++k) {
                    in[static_cast<std::size_t>(k)] =
                        static_cast<float>(sample(c, bx * 8 + k % 8, by * 8 + k / 8));
                }
                const std::array<double, 64> expected = definitionDct(in);
                // Blocks lie row by row, 64 floats each. Luma block (2, 1) starts at (1 * 5 + 2) *
                // 64 = 448.
                const float* got = &encoder.coefficients(
                    c)[static_cast<std::size_t>((by * encoder.blocksWide(c) + bx) * 64)];
                for (std::size_t k = 0; k < 64; ++k) {
                    // The limit is wider than for the transform alone because the colour
                    // conversion and the averaging add roundings of their own.
                    ASSERT_NEAR(got[k], expected[k], 0.01)
                        << "component " << c << " block " << bx << "," << by << " k " << k;
                }
            }
        }
    }
}

// One prepared picture encodes at any quality, in any order, to the file a fresh encoder
// writes: nothing of one encoding leaks into the next.
TEST(SmallestEncoder, OnePreparationServesEveryQuality) {
    const TBitmap picture = fixtures::photoLike(96, 80, 8);
    const SmallestEncoder encoder(picture, false, 2);
    // Quality 90 comes first and again after two others, so anything kept from 20 or 55 would show
    // in the last file.
    for (const int quality : {90, 20, 55, 90}) {
        SmallestSettings settings;
        settings.quality = quality;
        settings.threads = 2;
        EXPECT_EQ(encoder.encode(settings), encodeSmallest(picture, settings)) << "q" << quality;
    }
}

struct PixelsCase {
    int quality;
    bool grey;
};
void PrintTo(const PixelsCase& c, std::ostream* os) {
    *os << "q" << c.quality << (c.grey ? " grey" : "");
}

class PixelsOnly : public ::testing::TestWithParam<PixelsCase> {};

// The file for a measure decodes to exactly the pixels of the file the encoder writes.
TEST_P(PixelsOnly, DecodesToThePixelsOfTheWrittenFile) {
    const TBitmap picture = fixtures::photoLike(91, 45, 6);
    const SmallestEncoder encoder(picture, GetParam().grey, 2);
    SmallestSettings settings;
    settings.quality = GetParam().quality;
    settings.grey = GetParam().grey;
    const std::vector<uint8_t> written = encoder.encode(settings);
    settings.pixelsOnly = true;
    const std::vector<uint8_t> quick = encoder.encode(settings);
    // The two files must differ. If they were the same, the setting would have had no effect and
    // equal pixels would prove nothing.
    EXPECT_NE(quick, written);
    TJPEGImage a, b;
    a.LoadFromBytes(std::vector<uint8_t>(written));
    b.LoadFromBytes(std::vector<uint8_t>(quick));
    // Both references point into their TJPEGImage, so a and b must stay alive while the rows are
    // compared.
    const TBitmap& x = a.Bitmap();
    const TBitmap& y = b.Bitmap();
    ASSERT_FALSE(b.Damaged());
    ASSERT_EQ(x.PixelFormat(), y.PixelFormat());
    ASSERT_EQ(x.Width(), y.Width());
    ASSERT_EQ(x.Height(), y.Height());
    // Only the bytes that hold pixels are compared, one per pixel for grey and three for colour.
    // Anything a scan line holds after its last pixel is left out.
    const std::size_t row =
        std::size_t(x.Width()) * (x.PixelFormat() == TPixelFormat::pf8bit ? 1 : 3);
    for (int r = 0; r < x.Height(); ++r) {
        ASSERT_EQ(std::memcmp(x.ScanLine(r), y.ScanLine(r), row), 0) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Qualities, PixelsOnly,
                         ::testing::Values(PixelsCase{5, false}, PixelsCase{60, false},
                                           PixelsCase{100, false}, PixelsCase{60, true}),
                         [](const auto& p) {
                             return "Q" + std::to_string(p.param.quality) +
                                    (p.param.grey ? "Grey" : "Colour");
                         });

// A search step's measure sees exactly the pixels of the file the encoder then writes.
TEST(SmallestSsim, AStepMeasuresThePixelsOfTheWrittenFile) {
    const TBitmap picture = fixtures::photoLike(120, 72, 2);
    for (const bool grey : {false, true}) {
        const SmallestEncoder encoder(picture, grey, 2);
        for (const int quality : {30, 85}) {
            SmallestSettings settings;
            settings.quality = quality;
            settings.grey = grey;
            // The figures are compared for equality and not with a tolerance. A search that
            // decides by the step's figure then finds the same figure in the file it writes.
            EXPECT_EQ(preview::smallestSsimAt(encoder, picture, quality, grey),
                      targets::ssimOf(picture, encoder.encode(settings), grey))
                << "q" << quality << (grey ? " grey" : "");
        }
    }
}

// Measured in bands of rows, each decoded from its own slice of the levels, a step's figure
// is the whole file's to the last bit: odd sizes, 4:2:0 edges (a last MCU row of 1 to 15
// rows, a last band shorter than the SSIM window), several band heights, and grey.
struct BandCase {
    int width, height;
    bool grey;
    unsigned threads;
};

void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << (c.grey ? " grey" : " colour") << ", " << c.threads
        << " threads";
}

class SmallestBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(SmallestBands, MeasureTheWholeFile) {
    const BandCase c = GetParam();
    const TBitmap picture = fixtures::photoLike(c.width, c.height, 7);
    const SmallestEncoder encoder(picture, c.grey, c.threads);
    for (const int quality : {12, 70, 97}) {
        SmallestSettings settings;
        settings.quality = quality;
        settings.grey = c.grey;
        const std::vector<uint8_t> written = encoder.encode(settings);
        // Each quality is encoded as a whole file first and then measured in bands by the same
        // encoder. A difference in the last bit fails, so the bands must add up exactly as the
        // whole picture does.
        EXPECT_EQ(preview::smallestSsimAt(encoder, picture, quality, c.grey),
                  targets::ssimOf(picture, written, c.grey))
            << "q" << quality;
    }
}

// The heights pick the last MCU row: 161 and 129 leave 1 row of 16, 259 leaves 3, 200 and 600
// leave 8, and 79 leaves 15. Grey has MCUs of 8 rows, so 257 leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallestBands,
    ::testing::Values(BandCase{37, 161, false, 8}, BandCase{300, 129, false, 4},
                      BandCase{121, 200, false, 8}, BandCase{45, 259, false, 8},
                      BandCase{11, 11, false, 8}, BandCase{64, 79, false, 3},
                      BandCase{23, 600, false, 1}, BandCase{95, 257, true, 8}),
    [](const auto& p) {
        return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
               (p.param.grey ? "Grey" : "Colour") + "T" + std::to_string(p.param.threads);
    });

// The bands' files are those of the rows asked for; a band that does not start on an MCU row
// or leaves the picture is refused before anything is written.
TEST(SmallestBandFiles, HoldTheRowsAskedFor) {
    const TBitmap picture = fixtures::photoLike(50, 90, 3);
    const SmallestEncoder encoder(picture, false, 2);
    SmallestSettings settings;
    settings.quality = 60;
    std::vector<std::pair<int, int>> sizes(3);
    // A band is the rows from its first number up to but not including its second, so {16, 48}
    // gives a file of 32 rows. Bands may overlap, and the last may end with the picture at 90
    // although that is no multiple of 16.
    encoder.encodeBands(settings, {{0, 90}, {16, 48}, {80, 90}},
                        [&](std::size_t band, std::vector<uint8_t> bytes) {
                            TJPEGImage jpeg;
                            jpeg.LoadFromBytes(std::move(bytes));
                            const TBitmap& b = jpeg.Bitmap();
                            // Each band writes to the slot of its own number, so the result does
                            // not depend on the order in which the bands arrive.
                            sizes[band] = {b.Width(), b.Height()};
                            return true;
                        });
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{50, 90}, {50, 32}, {50, 10}}));
    const auto none = [](std::size_t, std::vector<uint8_t>) {
        ADD_FAILURE() << "wrote a band";
        return true;
    };
    // The four cases are a start at 8, inside an MCU row, a start above the picture, an end one
    // row past its height of 90, and a band with no rows.
    for (const SmallestEncoder::RowBand bad :
         {SmallestEncoder::RowBand{8, 40}, SmallestEncoder::RowBand{-16, 10},
          SmallestEncoder::RowBand{16, 91}, SmallestEncoder::RowBand{32, 32}}) {
        // The valid band stands first, so all bands have to be checked before any is written. A
        // check made band by band would hand {0, 16} to `none` and fail the test.
        EXPECT_THROW(encoder.encodeBands(settings, {{0, 16}, bad}, none), std::invalid_argument)
            << bad.from << ".." << bad.to;
    }
}

// A step of the smallest search that may stop early: a figure that reaches the target is the
// exact one, one that does not is below it only when the exact one is, so the bisection
// chooses what it chooses with whole steps, in either order of the bands; a far miss stops
// before its last band.
TEST(SmallestRejection, ChoosesWhatTheExactBisectionChooses) {
    const TBitmap picture = fixtures::photoLike(48, 520, 5);
    const SmallestEncoder encoder(picture, false, 4);
    // The table is indexed by quality itself, 1 to 100, so element 0 is unused. It holds the
    // figures of whole steps, measured without a target.
    std::vector<double> exact(101);
    for (int q = 1; q <= 100; ++q) {
        exact[static_cast<std::size_t>(q)] = preview::smallestSsimAt(encoder, picture, q, false);
    }
    // The search wants an encoder, but both measures here work from the quality alone. A single
    // byte is enough as a file and saves encoding at every step.
    const targets::Encoder encode = [](int q) { return std::vector<uint8_t>(1, uint8_t(q)); };
    const targets::Measure reference = [&](int q) { return exact[static_cast<std::size_t>(q)]; };
    std::vector<double> thresholds = {0.5, 0.9, 0.97, 0.99, 0.999};
    for (const int q : {40, 85}) {
        // The exact figure of a quality is a target that quality just reaches, and the next double
        // above it is one it just misses. These are the closest calls an early stop can meet.
        thresholds.push_back(exact[static_cast<std::size_t>(q)]);
        thresholds.push_back(std::nextafter(exact[static_cast<std::size_t>(q)], 2.0));
    }
    for (const double target : thresholds) {
        for (const bool ordered : {false, true}) {
            // The losses are shared by the steps of one search, so each step can use what earlier
            // ones found about the bands. A new target starts with none.
            targets::BandLosses losses;
            const targets::Measure early = [&](int q) {
                const double figure = preview::smallestSsimAt(encoder, picture, q, false, target,
                                                              ordered ? &losses : nullptr);
                const double whole = exact[static_cast<std::size_t>(q)];
                // A step that reaches the target must have measured everything, so its figure is
                // the exact one. A step that falls short may return a figure that is not, but the
                // exact one must fall short as well.
                if (figure >= target) {
                    EXPECT_EQ(figure, whole) << "quality " << q << ", target " << target;
                } else {
                    EXPECT_LT(whole, target) << "quality " << q << ", target " << target;
                }
                return figure;
            };
            const auto want = targets::lowestQualityForSsim(target, reference, encode);
            const auto got = targets::lowestQualityForSsim(target, early, encode);
            // Both searches must first agree on whether there is a result at all. Only then are
            // the two read, and without a result there is nothing more to compare.
            ASSERT_EQ(bool(want), bool(got)) << target << (ordered ? " ordered" : "");
            if (want) {
                EXPECT_EQ(got->quality, want->quality) << target;
                EXPECT_EQ(got->ssim, want->ssim) << target;
            }
        }
    }
    // On one thread no band has begun when the first tells the step it cannot reach.
    const SmallestEncoder single(picture, false, 1);
    targets::BandLosses losses;
    EXPECT_LT(preview::smallestSsimAt(single, picture, 3, false, 0.999, &losses), 0.999);
    // With more than two bands, stopping before the last one is a real saving, so the next check
    // means something. Quality 3 is far from 0.999, so the step can give up early.
    ASSERT_GT(losses.lost.size(), 2u);
    EXPECT_LT(losses.measured, losses.lost.size());
}

}  // namespace
}  // namespace lumaq

namespace lumaq {
namespace {

struct LevelsCase {
    const char* name;
    int width, height;
    bool grey;
    int quality;
    bool markers, tryScans, pixelsOnly, zeroWeight;
};
void PrintTo(const LevelsCase& c, std::ostream* os) {
    *os << c.name;
}

class KeptLevels : public ::testing::TestWithParam<LevelsCase> {};

// Levels kept from one quantisation write the file encode() writes, as often as asked, and
// the band files encodeBands() writes; writing bands leaves them whole for the file after.
TEST_P(KeptLevels, WriteWhatEncodeWrites) {
    const LevelsCase c = GetParam();
    const TBitmap picture = fixtures::photoLike(c.width, c.height, 11);
    const SmallestEncoder encoder(picture, c.grey, 3);
    JpegMetadata keep;
    keep.markers = {{0xE1, fixtures::exifOrientation(3)}, {0xFE, fixtures::bytesOf("kept")}};
    keep.jfif = true;
    keep.densityUnit = 1;
    keep.xDensity = keep.yDensity = 72;
    SmallestSettings settings;
    settings.quality = c.quality;
    settings.grey = c.grey;
    // A null pointer means that no markers are carried over. Otherwise `keep` has to live as long
    // as the settings are in use.
    settings.keep = c.markers ? &keep : nullptr;
    settings.tryScans = c.tryScans;
    settings.pixelsOnly = c.pixelsOnly;
    if (c.zeroWeight) {
        settings.lumaLambda = settings.chromaLambda = 0;
    }
    const std::vector<uint8_t> encoded = encoder.encode(settings);
    SmallestLevels levels = encoder.quantise(settings);
    ASSERT_FALSE(levels.empty());
    // The levels report the quality after clamping. The case with 130 reports 100, and write()
    // must still accept settings that say 130.
    EXPECT_EQ(levels.quality(), std::clamp(c.quality, 1, 100));
    EXPECT_EQ(encoder.write(levels, settings), encoded);

    // A colour MCU covers 16 rows because chroma is halved in both directions. Grey has one
    // component, so 8 rows are enough, and bands have to start on a multiple of this.
    const int mcu = c.grey ? 8 : 16;
    std::vector<SmallestEncoder::RowBand> bands;
    // Each band is three MCU rows long and starts two after the one before. A colour picture 120
    // rows high gives {0, 48}, {32, 80}, {64, 112} and {96, 120}.
    for (int from = 0; from < c.height; from += 2 * mcu) {
        bands.push_back({from, std::min(c.height, from + 3 * mcu)});  // overlapping, as a search's
    }
    std::vector<std::vector<uint8_t>> fresh(bands.size()), kept(bands.size());
    SmallestSettings bandSettings = settings;
    // The overload that takes levels has no settings argument, and its files are those of
    // encodeBands with pixelsOnly set. The setting goes on a copy because `settings` is used again
    // for whole files.
    bandSettings.pixelsOnly = true;
    encoder.encodeBands(bandSettings, bands, [&](std::size_t band, std::vector<uint8_t> bytes) {
        fresh[band] = std::move(bytes);
        return true;
    });
    encoder.encodeBands(levels, bands, [&](std::size_t band, std::vector<uint8_t> bytes) {
        kept[band] = std::move(bytes);
        return true;
    });
    EXPECT_EQ(kept, fresh);
    for (const std::vector<uint8_t>& bytes : kept) {
        // If neither call had delivered a band, both lists would hold empty files and still be
        // equal. This check rules that out.
        EXPECT_FALSE(bytes.empty());
    }
    EXPECT_EQ(encoder.write(levels, settings), encoded);
    // Moved, the levels still write the same file.
    SmallestLevels moved;
    // The levels are moved into an object that already exists, so this goes through move
    // assignment. After it only `moved` is used.
    moved = std::move(levels);
    EXPECT_EQ(encoder.write(moved, settings), encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, KeptLevels,
    ::testing::Values(LevelsCase{"Colour", 160, 120, false, 75, false, true, false, false},
                      LevelsCase{"OddEdges", 37, 71, false, 90, false, true, false, false},
                      LevelsCase{"Grey", 70, 90, true, 60, false, true, false, false},
                      LevelsCase{"MarkersKept", 96, 80, false, 80, true, true, false, false},
                      LevelsCase{"SequentialOnly", 120, 64, false, 40, false, false, false, false},
                      LevelsCase{"GreySequential", 50, 33, true, 95, true, false, false, false},
                      LevelsCase{"PixelsOnly", 64, 48, false, 70, false, true, true, false},
                      LevelsCase{"ZeroWeight", 80, 60, false, 50, false, true, false, true},
                      LevelsCase{"TallAndClamped", 24, 600, false, 130, false, true, false, false},
                      LevelsCase{"LowQuality", 100, 100, false, 3, false, true, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The quantised levels of a file as libjpeg reads them: per component, its blocks row by row
// (the file's padded width), 64 a block in natural order.
struct FileLevels {
    std::vector<int> wide, high;
    std::vector<std::vector<std::int16_t>> blocks;
};

// The structure and the result are passed in by pointer and belong to the caller. They remain
// usable after an error has jumped back here, so the caller can still release libjpeg's memory.
bool readLevels(jpeg_decompress_struct* d, const std::vector<uint8_t>* data, FileLevels* out) {
    // setjmp gives 0 the first time and a non-zero value when libjpeg's error handler jumps back,
    // so it has to come before the first libjpeg call. The cast relies on the error manager lying
    // at the start of the Jump structure.
    if (setjmp(reinterpret_cast<fixtures::rawjpeg::Jump*>(d->err)->jump)) {
        return false;
    }
    jpeg_create_decompress(d);
    jpeg_mem_src(d, data->data(), data->size());
    jpeg_read_header(d, TRUE);
    // This reads the entropy-coded levels and stops there, without multiplying by the steps or
    // running the inverse DCT. The levels are therefore exactly those stored in the file.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(d);
    for (int c = 0; c < d->num_components; ++c) {
        const jpeg_component_info& comp = d->comp_info[c];
        const int wide = static_cast<int>(comp.width_in_blocks);
        const int high = static_cast<int>(comp.height_in_blocks);
        out->wide.push_back(wide);
        out->high.push_back(high);
        out->blocks.emplace_back();
        for (int row = 0; row < high; ++row) {
            // One block row is requested at a time, and FALSE says it will only be read. The
            // pointer is good only until the next access to the array, so the row is copied at
            // once.
            JBLOCKARRAY b =
                (*d->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(d), arrays[c],
                                              static_cast<JDIMENSION>(row), 1, FALSE);
            out->blocks.back().insert(out->blocks.back().end(), &b[0][0][0],
                                      &b[0][0][0] + std::size_t(wide) * 64);
        }
    }
    jpeg_finish_decompress(d);
    return true;
}

FileLevels fileLevels(const std::vector<uint8_t>& bytes) {
    // The zeroed structure has a null memory manager, which lets the destroy call below do nothing
    // if creating the decompressor fails early.
    jpeg_decompress_struct d{};
    fixtures::rawjpeg::Jump err{};
    jpeg_std_error(&err.pub);
    // jpeg_std_error fills in all the handlers, so this one has to be replaced afterwards. The
    // default would end the whole test program on a broken file.
    err.pub.error_exit = fixtures::rawjpeg::jumpBack;
    d.err = &err.pub;
    FileLevels out;
    const bool ok = readLevels(&d, &bytes, &out);
    // The decompressor is released on both paths, before the exception is thrown, since nothing
    // else would free its memory.
    jpeg_destroy_decompress(&d);
    if (!ok) {
        throw std::runtime_error("libjpeg cannot read the file's levels");
    }
    return out;
}

// Expects the levels of `file` to be plain rounding of the encoder's coefficients in block
// rows first .. of each component (firstRow[c]), as far as the file reaches.
void expectPlainRounding(const SmallestEncoder& encoder, int quality,
                         const std::vector<uint8_t>& file, const std::vector<int>& firstRow) {
    const FileLevels levels = fileLevels(file);
    ASSERT_EQ(static_cast<int>(levels.blocks.size()), encoder.components());
    for (int c = 0; c < encoder.components(); ++c) {
        const auto steps =
            c == 0 ? SmallestEncoder::lumaTable(quality) : SmallestEncoder::chromaTable(quality);
        const std::span<const float> dct = encoder.coefficients(c);
        const int wide = encoder.blocksWide(c);
        const std::size_t cu = static_cast<std::size_t>(c);
        // The band may end before the picture does, or reach its end. In a colour picture 141 rows
        // high, a band from row 128 begins at luma block row 16 of 18, so two rows are compared,
        // and at chroma row 8 of 9, so one is.
        const int rows = std::min(levels.high[cu], encoder.blocksHigh(c) - firstRow[cu]);
        // With no rows the loops below would check nothing and the test would pass, so at least
        // one is required.
        ASSERT_GT(rows, 0) << "component " << c;
        for (int row = 0; row < rows; ++row) {
            for (int bx = 0; bx < wide; ++bx) {
                // The encoder's blocks are found with the encoder's width and those of the file
                // with the file's own, because the two strides need not be the same.
                const float* in = &dct[(std::size_t(firstRow[cu] + row) * wide + bx) * 64];
                const std::int16_t* got =
                    &levels.blocks[cu][(std::size_t(row) * levels.wide[cu] + bx) * 64];
                for (std::size_t k = 0; k < 64; ++k) {
                    ASSERT_EQ(got[k], rounded(in[k] / steps[k]))
                        << "component " << c << " row " << firstRow[cu] + row << " block " << bx
                        << " coefficient " << k;
                }
            }
        }
    }
}

// With both weights 0 the kept levels are plain rounding of the prepared coefficients, in
// the file and in every band's file.
TEST(KeptLevels, WithZeroWeightsArePlainRounding) {
    for (const bool grey : {false, true}) {
        const TBitmap picture = fixtures::photoLike(75, 141, 4);
        const SmallestEncoder encoder(picture, grey, 3);
        SmallestSettings settings;
        settings.quality = 45;
        settings.grey = grey;
        settings.lumaLambda = settings.chromaLambda = 0;
        const SmallestLevels levels = encoder.quantise(settings);
        expectPlainRounding(encoder, 45, encoder.write(levels, settings),
                            std::vector<int>(grey ? 1 : 3, 0));
        // The bands are out of order and overlap. One starts inside the picture, one is the whole
        // of it, and one is only the 13 rows at the end.
        const std::vector<SmallestEncoder::RowBand> bands = {{32, 80}, {0, 141}, {128, 141}};
        encoder.encodeBands(levels, bands, [&](std::size_t band, std::vector<uint8_t> bytes) {
            const int from = bands[band].from;
            // A luma or grey block covers 8 picture rows and a chroma block 16. A colour band from
            // row 32 therefore starts at luma block row 4 and at row 2 of both chroma components.
            expectPlainRounding(encoder, 45, bytes,
                                grey ? std::vector<int>{from / 8}
                                     : std::vector<int>{from / 8, from / 16, from / 16});
            return true;
        });
    }
}

struct SampleCase {
    const char* name;
    int width, height;
    bool grey;
    int quality;
};
void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.name;
}

class SampledBands : public ::testing::TestWithParam<SampleCase> {};

// A sample of a few bands: each band's file decodes cleanly to the band's size; with both
// weights 0 its levels are plain rounding of the band's rows, and so the file is the one the
// whole picture's levels give; with bands over every row it is the whole picture's levels
// at any weight.
TEST_P(SampledBands, AreTheBandsOfTheirOwnLevels) {
    const SampleCase c = GetParam();
    const TBitmap picture = fixtures::photoLike(c.width, c.height, 12);
    const SmallestEncoder encoder(picture, c.grey, 4);
    const int mcu = c.grey ? 8 : 16;
    SmallestSettings settings;
    settings.quality = c.quality;
    settings.grey = c.grey;
    settings.pixelsOnly = true;
    // Without levels the bands are quantised by sampleBands from the settings, and with levels
    // they are cut from those by encodeBands. The rest is the same, so two results can be compared
    // directly.
    const auto bandsOf = [&](const SmallestLevels* levels,
                             const std::vector<SmallestEncoder::RowBand>& bands) {
        std::vector<std::vector<uint8_t>> files(bands.size());
        const SmallestEncoder::BandUse use = [&](std::size_t band, std::vector<uint8_t> bytes) {
            files[band] = std::move(bytes);
            return true;
        };
        if (levels) {
            encoder.encodeBands(*levels, bands, use);
        } else {
            encoder.sampleBands(settings, bands, use);
        }
        return files;
    };
    // Every sixth MCU row with one of margin either side, the last cut short by the picture.
    std::vector<SmallestEncoder::RowBand> sample;
    // For a colour picture 700 rows high this gives {0, 32}, {80, 128}, {176, 224} and so on to
    // {656, 700}. The first band has no margin above it.
    for (int row = 0; row * mcu < c.height; row += 6) {
        sample.push_back({std::max(0, row - 1) * mcu, std::min(c.height, (row + 2) * mcu)});
    }
    // The last MCU row is added as a band of its own. With 700 rows that is {688, 700}, which lies
    // inside the band before it, so bands in a sample may share rows.
    sample.push_back({(c.height - 1) / mcu * mcu, c.height});
    std::vector<SmallestEncoder::RowBand> everyRow;
    // The bands are five MCU rows long and start four apart, so they leave no row out and overlap
    // by one MCU row.
    for (int from = 0; from < c.height; from += 4 * mcu) {
        everyRow.push_back({from, std::min(c.height, from + 5 * mcu)});
    }

    const std::vector<std::vector<uint8_t>> sampled = bandsOf(nullptr, sample);
    for (std::size_t band = 0; band < sample.size(); ++band) {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::vector<uint8_t>(sampled[band]));
        const TBitmap& b = jpeg.Bitmap();
        EXPECT_FALSE(jpeg.Damaged()) << "band " << band;
        EXPECT_EQ(b.Width(), c.width) << "band " << band;
        EXPECT_EQ(b.Height(), sample[band].to - sample[band].from) << "band " << band;
    }
    {
        const SmallestLevels levels = encoder.quantise(settings);
        // When the sample holds every row, the symbols are priced from the same rows as for the
        // whole picture, so the weighted decisions must agree as well.
        EXPECT_EQ(bandsOf(nullptr, everyRow), bandsOf(&levels, everyRow));
    }
    // With weights of zero the price of a symbol no longer matters. The sample and the whole
    // picture must then agree even where they are priced from different rows.
    settings.lumaLambda = settings.chromaLambda = 0;
    const std::vector<std::vector<uint8_t>> plain = bandsOf(nullptr, sample);
    const SmallestLevels levels = encoder.quantise(settings);
    EXPECT_EQ(plain, bandsOf(&levels, sample));
    for (std::size_t band = 0; band < sample.size(); ++band) {
        const int from = sample[band].from;
        expectPlainRounding(
            encoder, c.quality, plain[band],
            c.grey ? std::vector<int>{from / 8} : std::vector<int>{from / 8, from / 16, from / 16});
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SampledBands,
                         ::testing::Values(SampleCase{"Colour", 90, 700, false, 75},
                                           SampleCase{"OddEdges", 37, 263, false, 92},
                                           SampleCase{"Small", 20, 30, false, 50},
                                           SampleCase{"Grey", 61, 515, true, 40},
                                           SampleCase{"GreyLow", 33, 300, true, 8},
                                           // Priced from fewer rows than the whole picture.
                                           SampleCase{"Wide", 4096, 128, false, 75}),
                         [](const auto& p) { return std::string(p.param.name); });

// A picture of a few thousand blocks is priced as a whole, whatever rows the sample holds: its
// bands' files are those of the whole picture's levels.
TEST(SampledBands, OfASmallPictureAreTheWholePicturesBands) {
    const TBitmap picture = fixtures::photoLike(320, 1200, 4);
    const SmallestEncoder encoder(picture, false, 3);
    // The bands hold 96 of the 1200 rows. Prices taken from these rows alone could lead to other
    // levels, so equal files show that the whole picture was counted, here 40 x 150 = 6000 luma
    // blocks.
    const std::vector<SmallestEncoder::RowBand> bands = {{192, 224}, {576, 608}, {960, 992}};
    for (const int quality : {30, 75, 92}) {
        SmallestSettings settings;
        settings.quality = quality;
        std::vector<std::vector<uint8_t>> sampled(bands.size()), exact(bands.size());
        encoder.sampleBands(settings, bands, [&](std::size_t band, std::vector<uint8_t> bytes) {
            sampled[band] = std::move(bytes);
            return true;
        });
        // The levels are a temporary that lives until the whole call has returned, so they are
        // there for every band.
        encoder.encodeBands(encoder.quantise(settings), bands,
                            [&](std::size_t band, std::vector<uint8_t> bytes) {
                                exact[band] = std::move(bytes);
                                return true;
                            });
        EXPECT_EQ(sampled, exact) << "q" << quality;
    }
}

// A sample's threads share the work, never the decisions: the same files on any number of
// threads, and when no thread but the caller's starts; what `use` throws comes back.
TEST(SampledBandsThreads, WriteTheSameFilesWhateverStarts) {
    const TBitmap picture = fixtures::photoLike(330, 400, 6);
    SmallestSettings settings;
    settings.quality = 85;
    const std::vector<SmallestEncoder::RowBand> bands = {
        {0, 64}, {96, 160}, {224, 288}, {384, 400}};
    // The thread count goes to the constructor and each call builds a new encoder. The preparation
    // of the picture is therefore tested with that count as well as the sampling.
    const auto sample = [&](unsigned threads) {
        const SmallestEncoder encoder(picture, false, threads);
        std::vector<std::vector<uint8_t>> files(bands.size());
        encoder.sampleBands(settings, bands, [&](std::size_t band, std::vector<uint8_t> bytes) {
            files[band] = std::move(bytes);
            return true;
        });
        return files;
    };
    const std::vector<std::vector<uint8_t>> one = sample(1);
    for (const unsigned threads : {2u, 5u, 0u}) {
        EXPECT_EQ(sample(threads), one) << threads << " threads";
    }
    for (const int allowed : {0, 1}) {
        const ThreadStartsAllowed starts(allowed);
        // The encoder is built while the limit holds, so both its preparation and the sampling
        // have to manage with the threads that start.
        EXPECT_EQ(sample(6), one) << allowed << " starts allowed";
        EXPECT_GT(ThreadStartsAllowed::refused(), 0);
    }
    const SmallestEncoder encoder(picture, false, 6);
    EXPECT_THROW(encoder.sampleBands(settings, bands,
                                     [](std::size_t band, std::vector<uint8_t>) -> bool {
                                         // Only one band throws and the others succeed, so the
                                         // exception must reach the caller even when it comes from
                                         // the middle of the work.
                                         if (band == 2) {
                                             throw std::runtime_error("used");
                                         }
                                         return true;
                                     }),
                 std::runtime_error);
    // Once `use` has thrown, no further band begins.
    {
        const TBitmap tall = fixtures::photoLike(330, 768, 6);
        const SmallestEncoder four(tall, false, 4);
        std::vector<SmallestEncoder::RowBand> many;
        for (int from = 0; from < 768; from += 16) {
            many.push_back({from, from + 16});
        }
        // The counter is atomic because `use` may run on several threads at once. The increment
        // returns 0 to exactly one caller, so exactly one throws.
        std::atomic<int> calls = 0;
        EXPECT_THROW(four.sampleBands(settings, many,
                                      [&](std::size_t, std::vector<uint8_t>) -> bool {
                                          if (calls++ == 0) {
                                              throw std::runtime_error("used");
                                          }
                                          return true;
                                      }),
                     std::runtime_error);
        // Bands already under way on the other threads may still call `use` after the throw, so
        // the count is not fixed. Fewer than 16 of the 48 bands leaves room for that on four
        // threads.
        EXPECT_LT(calls.load(), 16) << "of " << many.size() << " bands";
    }
    // A false from `use` begins no further band.
    std::size_t written = 0;
    // With one thread no second band can be under way when the first returns false, so the count
    // must be exactly 1.
    const SmallestEncoder single(picture, false, 1);
    single.sampleBands(settings, bands, [&](std::size_t, std::vector<uint8_t>) {
        ++written;
        return false;
    });
    EXPECT_EQ(written, 1u);
}

// Levels are written only by their own encoder, at their own quality; an empty picture's
// levels write nothing.
TEST(KeptLevelsRefused, OtherPicturesOtherQualitiesAndNoLevels) {
    const TBitmap picture = fixtures::photoLike(48, 40, 2);
    const SmallestEncoder encoder(picture, false, 2);
    // This encoder is built from the same picture with the same arguments. Its refusal below shows
    // that levels are tied to the encoder object itself and not to equal content.
    const SmallestEncoder other(picture, false, 2);
    SmallestSettings settings;
    settings.quality = 60;
    const SmallestLevels levels = encoder.quantise(settings);
    const auto none = [](std::size_t, std::vector<uint8_t>) {
        ADD_FAILURE() << "wrote a band";
        return true;
    };
    EXPECT_THROW(other.write(levels, settings), std::invalid_argument);
    EXPECT_THROW(other.encodeBands(levels, {{0, 16}}, none), std::invalid_argument);
    // The band check holds for kept levels too. 8 is not the start of an MCU row, and the valid
    // band before it must not be written.
    EXPECT_THROW(encoder.encodeBands(levels, {{0, 16}, {8, 16}}, none), std::invalid_argument);
    SmallestSettings higher = settings;
    // Levels count steps of the table for quality 60. One quality higher is already refused, since
    // other steps would turn the same levels into other coefficients.
    higher.quality = 61;
    EXPECT_THROW(encoder.write(levels, higher), std::invalid_argument);
    const SmallestLevels nothing;
    EXPECT_TRUE(nothing.empty());
    // 0 lies outside the range of 1 to 100 that quantised levels report, so it cannot be mistaken
    // for a real quality.
    EXPECT_EQ(nothing.quality(), 0);
    EXPECT_THROW(encoder.write(nothing, settings), std::invalid_argument);
    EXPECT_THROW(encoder.encodeBands(nothing, {{0, 16}}, none), std::invalid_argument);

    const SmallestEncoder empty(TBitmap(), false, 1);
    const SmallestLevels emptyLevels = empty.quantise(settings);
    // empty() tells whether anything was quantised, not whether the picture has pixels. Levels
    // from a picture without pixels are therefore accepted and give an empty file, while
    // default-constructed levels throw.
    EXPECT_FALSE(emptyLevels.empty());
    EXPECT_TRUE(empty.write(emptyLevels, settings).empty());
}

}  // namespace
}  // namespace lumaq
