// PSNR and SSIM against scikit-image on a table of pictures and their re-encodings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "compress/core/metrics.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "paramnames.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

using fixtures::writeBytes;

// Debian's interpreter, where python3-skimage installs; a user's own python3 may lack it.
constexpr const char* kPython = "/usr/bin/python3";

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
    return out;
}

// The picture's samples as the oracle reads them.
std::vector<uint8_t> samples(const TBitmap& b, bool grey) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = b.Pixel(x, y);
            if (grey) {
                out.push_back(c.r);
            } else {
                out.insert(out.end(), {c.r, c.g, c.b});
            }
        }
    }
    return out;
}

struct Oracle {
    double psnr;
    double ssim;
};

Oracle oracle(const TBitmap& a, const TBitmap& b) {
    const bool grey = metrics::isGrey(a) && metrics::isGrey(b);
    TempDir dir;
    writeBytes(dir.file("a"), samples(a, grey));
    writeBytes(dir.file("b"), samples(b, grey));
    std::istringstream line(
        run(std::string(kPython) + " '" LUMAQ_SOURCE_DIR "/tests/compress/oracles/metrics.py' " +
            std::to_string(a.Width()) + " " + std::to_string(a.Height()) + " " +
            (grey ? "1 '" : "3 '") + dir.file("a") + "' '" + dir.file("b") + "'"));
    Oracle o{};
    std::string psnr;
    line >> psnr >> o.ssim;
    o.psnr = psnr == "inf" ? std::numeric_limits<double>::infinity() : std::stod(psnr);
    return o;
}

TBitmap flat(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    b.FillRect({0, 0, w, h}, rgbColor(90, 140, 200));
    return b;
}

TBitmap noisy(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 3 * w; ++x) {
            row[x] = static_cast<uint8_t>(random());
        }
    }
    return b;
}

// A photo-like picture: a gradient with fine texture.
TBitmap photo(int w, int h) {
    TBitmap b = fixtures::photo(w, h);
    std::mt19937 random(11);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 3 * w; ++x) {
            row[x] =
                static_cast<uint8_t>(std::clamp<int>(row[x] + int(random() % 21) - 10, 0, 255));
        }
    }
    return b;
}

// Nearly flat at a level: where the squares are largest and the variances smallest, so the
// filter's precision shows.
TBitmap level(int w, int h, int value) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    std::mt19937 random(5);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 3 * w; ++x) {
            row[x] = static_cast<uint8_t>(std::clamp<int>(value + int(random() % 5) - 2, 0, 255));
        }
    }
    return b;
}

TBitmap bright(int w, int h) {
    return level(w, h, 252);
}

TBitmap dark(int w, int h) {
    return level(w, h, 3);
}

TBitmap reencoded(const TBitmap& picture, int quality, bool grey) {
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(encodeJpegBitmap(picture, quality, grey, false));
    if (grey) {
        jpeg.SetPixelFormat(TPixelFormat::pf8bit);
    }
    return jpeg.TakeBitmap();
}

struct Case {
    const char* name;
    TBitmap (*make)(int, int);
    int width, height, quality;
    bool grey;  // both pictures grey
    // The original brought to this format (its re-encoding stays 24-bit): each format is
    // read its own way.
    TPixelFormat format = TPixelFormat::pf24bit;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name << " " << c.width << "x" << c.height << " q" << c.quality;
}

class Metrics : public ::testing::TestWithParam<Case> {};

TEST_P(Metrics, AgreeWithScikitImage) {
    const Case& c = GetParam();
    TBitmap original = c.make(c.width, c.height);
    if (c.grey) {
        original = reencoded(original, 100, true);
    }
    const TBitmap other = reencoded(original, c.quality, c.grey);
    if (c.format != TPixelFormat::pf24bit) {
        original.SetPixelFormat(c.format);
    }
    ASSERT_EQ(metrics::isGrey(original), c.grey);
    const Oracle expected = oracle(original, other);
    const double psnr = metrics::psnr(original, other);
    if (std::isinf(expected.psnr)) {
        EXPECT_TRUE(std::isinf(psnr)) << psnr;
    } else {
        EXPECT_NEAR(psnr, expected.psnr, 0.01);
    }
    // The promise is 1e-4; the filter in floats comes within about 1e-7 on these pictures, so
    // 1e-6 catches a loss of its precision long before it matters.
    const double ssim = metrics::ssim(original, other, 1);
    EXPECT_NEAR(ssim, expected.ssim, 1e-6);
    EXPECT_NEAR(metrics::ssim(original, other, 1, metrics::SsimBuild::Portable), expected.ssim,
                1e-6);
    // Bands only split the work: a row's sum is the same in any band, so is the mean.
    for (const unsigned threads : {2u, 3u, 0u}) {
        EXPECT_EQ(metrics::ssim(original, other, threads), ssim) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Metrics,
    ::testing::Values(
        Case{"flat", flat, 64, 48, 50, false}, Case{"noisy", noisy, 96, 80, 40, false},
        Case{"photo", photo, 640, 480, 30, false}, Case{"grey", photo, 200, 150, 20, true},
        Case{"odd_sizes", photo, 13, 11, 60, false},
        Case{"odd_and_tall", noisy, 31, 517, 75, false},
        // Wider than two column chunks of the filter.
        Case{"wide", photo, 1000, 40, 45, false}, Case{"bright", bright, 300, 200, 90, false},
        Case{"dark", dark, 300, 200, 90, false},
        Case{"bright_and_crushed", bright, 200, 64, 5, false},
        Case{"from_32_bits", photo, 150, 90, 50, false, TPixelFormat::pf32bit},
        Case{"from_a_colour_palette", photo, 150, 90, 50, false, TPixelFormat::pf8bit},
        Case{"from_16_bits", photo, 150, 90, 50, false, TPixelFormat::pf16bit}),
    paramnames::ByName{});

// The fast build (AVX2 and FMA) and the portable one filter in floats in a different order;
// they must agree closer than either must with scikit-image.
class SsimBuilds : public ::testing::TestWithParam<Case> {};

TEST_P(SsimBuilds, AgreeWithEachOther) {
    if (!metrics::hasFastSsimBuild()) {
        GTEST_SKIP() << "this processor runs the portable build only";
    }
    const Case& c = GetParam();
    TBitmap original = c.make(c.width, c.height);
    const TBitmap other = reencoded(original, c.quality, false);
    if (c.format != TPixelFormat::pf24bit) {
        original.SetPixelFormat(c.format);
    }
    const double fast = metrics::ssim(original, other, 2, metrics::SsimBuild::Fastest);
    const double portable = metrics::ssim(original, other, 2, metrics::SsimBuild::Portable);
    EXPECT_NEAR(fast, portable, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SsimBuilds,
                         ::testing::Values(Case{"photo", photo, 1283, 300, 30, false},
                                           Case{"noisy", noisy, 203, 150, 10, false},
                                           Case{"bright", bright, 300, 200, 70, false},
                                           Case{"dark", dark, 300, 200, 70, false},
                                           Case{"narrow", photo, 11, 300, 20, false},
                                           Case{"from_8_bits", photo, 257, 100, 40, false,
                                                TPixelFormat::pf8bit}),
                         paramnames::ByName{});

TEST(Metrics, EqualPicturesAreInfiniteAndOne) {
    const TBitmap a = photo(40, 30);
    EXPECT_TRUE(std::isinf(metrics::psnr(a, a)));
    EXPECT_DOUBLE_EQ(metrics::ssim(a, a), 1.0);
}

TEST(Metrics, RefuseMismatchedOrTooSmallPictures) {
    EXPECT_THROW(metrics::psnr(photo(20, 20), photo(20, 21)), metrics::EMetricError);
    EXPECT_THROW(metrics::ssim(photo(20, 20), photo(21, 20)), metrics::EMetricError);
    EXPECT_THROW(metrics::ssim(photo(10, 40), photo(10, 40)), metrics::EMetricError);
}

}  // namespace
}  // namespace lumaq
