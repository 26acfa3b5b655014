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
    ASSERT_EQ(metrics::isGrey(original), c.grey);
    const Oracle expected = oracle(original, other);
    const double psnr = metrics::psnr(original, other);
    if (std::isinf(expected.psnr)) {
        EXPECT_TRUE(std::isinf(psnr)) << psnr;
    } else {
        EXPECT_NEAR(psnr, expected.psnr, 0.01);
    }
    // One thread and several must agree too: bands only split the work.
    EXPECT_NEAR(metrics::ssim(original, other, 1), expected.ssim, 1e-4);
    EXPECT_NEAR(metrics::ssim(original, other, 0), expected.ssim, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Metrics,
                         ::testing::Values(Case{"flat", flat, 64, 48, 50, false},
                                           Case{"noisy", noisy, 96, 80, 40, false},
                                           Case{"photo", photo, 640, 480, 30, false},
                                           Case{"grey", photo, 200, 150, 20, true},
                                           Case{"odd_sizes", photo, 13, 11, 60, false},
                                           Case{"odd_and_tall", noisy, 31, 517, 75, false}),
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
