// The GIF of a picture without a palette, made with its stages overlapped, against the GIF
// writer's own way: the picture through gifPaletteOf, then TGifFile, byte for byte.

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fixtures/pictures.h"
#include "gif/gifdetour.h"
#include "gif/giffile.h"
#include "gif/gifformat.h"
#include "imaging/memorystream.h"
#include "support/threadfault.h"

namespace lumaq {
namespace {

std::vector<uint8_t> writerBytes(const TBitmap& picture) {
    TGifFile gif;
    gif.AddBitmap(std::make_unique<TBitmap>(gifPaletteOf(picture)));
    TMemoryStream stream;
    gif.SaveToStream(stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Few colours in big areas: the reduction ends with far fewer colours than 236.
TBitmap flatColours(int width, int height, int colours) {
    TBitmap b(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int k = ((x / 16) + (y / 16) * 3) % colours;
            row[3 * x] = static_cast<uint8_t>(k * 50);
            row[3 * x + 1] = static_cast<uint8_t>(255 - k * 37);
            row[3 * x + 2] = static_cast<uint8_t>(k * 90);
        }
    }
    return b;
}

TBitmap grey24(int width, int height) {
    TBitmap b(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<uint8_t>((x * 3 + y * 5) % 256);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return b;
}

struct DetourCase {
    const char* name;
    TBitmap (*make)();
};
void PrintTo(const DetourCase& c, std::ostream* os) {
    *os << c.name;
}

class GifDetour : public ::testing::TestWithParam<DetourCase> {};

TEST_P(GifDetour, WritesTheWritersBytes) {
    const TBitmap picture = GetParam().make();
    const std::vector<uint8_t> expected = writerBytes(picture);
    ASSERT_GT(expected.size(), 13u);
    EXPECT_EQ(gifThroughJpegDetour(picture), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, GifDetour,
    ::testing::Values(DetourCase{"Photo", [] { return fixtures::photoLike(640, 480, 5); }},
                      DetourCase{"PhotoOddSize", [] { return fixtures::photoLike(333, 97, 9); }},
                      DetourCase{"OnePixel", [] { return fixtures::photoLike(1, 1, 2); }},
                      DetourCase{"OneRow", [] { return fixtures::photoLike(300, 1, 3); }},
                      DetourCase{"OneColumn", [] { return fixtures::photoLike(1, 300, 4); }},
                      DetourCase{"TwoColours", [] { return flatColours(200, 150, 2); }},
                      DetourCase{"FiveColours", [] { return flatColours(257, 129, 5); }},
                      DetourCase{"Grey", [] { return grey24(400, 300); }},
                      DetourCase{"ThirtyTwoBit",
                                 [] { return fixtures::photoIn(160, 120, TPixelFormat::pf32bit); }},
                      DetourCase{
                          "FifteenBit",
                          [] { return fixtures::photoIn(160, 120, TPixelFormat::pf15bit); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Small pictures of a few random colours: the reduction often ends with fewer colours than
// its palette, so the code size chosen from the palette is wrong and the whole bitmap is
// coded again; either way the bytes are the writer's.
TEST(GifDetour, SmallPicturesOfFewColoursToo) {
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937 rng(seed);
        const int width = 2 + static_cast<int>(rng() % 12);
        const int height = 2 + static_cast<int>(rng() % 12);
        const unsigned colours = 2 + rng() % 6;
        uint8_t palette[8][3];
        for (auto& entry : palette) {
            for (auto& c : entry) {
                c = static_cast<uint8_t>(rng());
            }
        }
        TBitmap b(width, height, TPixelFormat::pf24bit);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned k = rng() % colours;
                for (int c = 0; c < 3; ++c) {
                    b.ScanLine(y)[3 * x + c] = palette[k][c];
                }
            }
        }
        ASSERT_EQ(gifThroughJpegDetour(b), writerBytes(b)) << "seed " << seed;
    }
}

TEST(GifDetour, AnEmptyPictureIsRefusedAsTheWriterRefusesIt) {
    const TBitmap empty(0, 0, TPixelFormat::pf24bit);
    EXPECT_THROW(gifPaletteOf(empty), Exception);
    EXPECT_THROW(gifThroughJpegDetour(empty), Exception);
}

// Without a thread for the coder the caller codes the whole bitmap: the same bytes.
TEST(GifDetour, WithoutThreadsTheBytesAreTheSame) {
    const TBitmap picture = fixtures::photoLike(97, 61, 4);
    const std::vector<uint8_t> expected = writerBytes(picture);
    for (const int allowed : {0, 1, 2}) {
        const ThreadStartsAllowed starts(allowed);
        EXPECT_EQ(gifThroughJpegDetour(picture), expected) << allowed << " starts allowed";
        // The coder's thread and the encoder's and decoder's: three asked for, none given.
        EXPECT_EQ(ThreadStartsAllowed::refused(), 3 - allowed);
    }
}

}  // namespace
}  // namespace lumaq
