// The GIF of a picture without a palette, made with its stages overlapped, against the GIF
// writer's own way: the picture through gifPaletteOf, then TGifFile, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/pictures.h"
#include "gif/gifdetour.h"
#include "gif/giffile.h"
#include "gif/gifformat.h"
#include "imaging/jpeg.h"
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

// --- From a JPEG file, decoded a strip at a time ---

// The GIF the writer makes of the picture TJPEGImage decodes `jpeg` to, in colour (a grey
// source's levels would otherwise go in as a palette).
std::vector<uint8_t> writerBytesOfJpeg(const std::vector<uint8_t>& jpeg) {
    TJPEGImage image;
    image.LoadFromBytes(jpeg);
    TBitmap picture = image.Bitmap();
    picture.SetPixelFormat(TPixelFormat::pf24bit);
    return writerBytes(picture);
}

std::vector<uint8_t> stripBytes(const std::vector<uint8_t>& jpeg) {
    TJpegGifDetour gif(jpeg);
    gif.decodeSource();
    return gif.finish();
}

std::vector<uint8_t> jpegOf(const TBitmap& picture, bool progressive = false, bool grey = false) {
    return encodeJpegBitmap(picture, 92, grey, progressive);
}

// A JPEG cut short: libjpeg warns and makes up the rest, which the picture then shows.
std::vector<uint8_t> truncatedJpeg() {
    std::vector<uint8_t> bytes = jpegOf(fixtures::photoLike(300, 200, 6));
    bytes.resize(bytes.size() / 2);
    return bytes;
}

struct JpegCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};
void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name;
}

class GifFromJpeg : public ::testing::TestWithParam<JpegCase> {};

TEST_P(GifFromJpeg, WritesTheWritersBytesOfTheDecodedPicture) {
    const std::vector<uint8_t> jpeg = GetParam().make();
    const std::vector<uint8_t> expected = writerBytesOfJpeg(jpeg);
    ASSERT_GT(expected.size(), 13u);
    EXPECT_EQ(stripBytes(jpeg), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, GifFromJpeg,
    ::testing::Values(
        JpegCase{"Photo", [] { return jpegOf(fixtures::photoLike(640, 480, 5)); }},
        // Heights that are no multiple of the strips' or the MCUs' rows.
        JpegCase{"PhotoOddSize", [] { return jpegOf(fixtures::photoLike(333, 97, 9)); }},
        JpegCase{"OnePixel", [] { return jpegOf(fixtures::photoLike(1, 1, 2)); }},
        JpegCase{"OneRow", [] { return jpegOf(fixtures::photoLike(300, 1, 3)); }},
        JpegCase{"OneColumn", [] { return jpegOf(fixtures::photoLike(1, 300, 4)); }},
        JpegCase{"StripAndABit", [] { return jpegOf(fixtures::photoLike(40, 17, 8)); }},
        // The colours found are fewer than the palette's size: the coder's work is dropped.
        JpegCase{"FewColours", [] { return jpegOf(flatColours(200, 150, 2)); }},
        JpegCase{"Progressive", [] { return jpegOf(fixtures::photoLike(320, 240, 7), true); }},
        // A grey source decodes to grey levels, widened for the encoder.
        JpegCase{"GreySource",
                 [] { return jpegOf(fixtures::photoLike(160, 120, 1), false, true); }},
        JpegCase{"Truncated", truncatedJpeg}),
    [](const auto& p) { return std::string(p.param.name); });

// The second scan of a progressive file asks for coefficients 63 down to 1: libjpeg stops
// with an error when it starts decoding, not when it reads the header.
std::vector<uint8_t> badProgression() {
    std::vector<uint8_t> bytes = jpegOf(fixtures::photoLike(64, 48, 3), true);
    int scans = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++scans == 2) {
            const std::size_t ns = bytes[i + 4];
            const std::size_t ss = i + 5 + 2 * ns;
            bytes[ss] = 63;
            bytes[ss + 1] = 1;
            return bytes;
        }
    }
    ADD_FAILURE() << "no second scan";
    return bytes;
}

TEST(GifFromJpeg, TheSourcesErrorsComeFromDecodingIt) {
    const std::vector<uint8_t> bad = badProgression();
    TJPEGImage reference;
    reference.LoadFromBytes(bad);
    std::string expected;
    try {
        reference.Bitmap();
    } catch (const EJPEG& e) {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << "the file decodes";
    TJpegGifDetour gif(bad);
    try {
        gif.decodeSource();
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    // A header that cannot be read is refused at once.
    std::vector<uint8_t> noHeader = jpegOf(fixtures::photoLike(16, 16, 1));
    noHeader.resize(20);
    EXPECT_THROW(TJpegGifDetour{noHeader}, EJPEG);
}

// Without threads the source is decoded whole and the picture detoured: the same bytes, and
// every start that was refused has been done on the caller's thread.
TEST(GifFromJpeg, WithoutThreadsTheBytesAreTheSame) {
    const std::vector<uint8_t> jpeg = jpegOf(fixtures::photoLike(97, 61, 4));
    const std::vector<uint8_t> expected = writerBytesOfJpeg(jpeg);
    // The coder's thread, the encoder's, the second decoder's.
    for (const int allowed : {0, 1, 2}) {
        const ThreadStartsAllowed starts(allowed);
        EXPECT_EQ(stripBytes(jpeg), expected) << allowed << " starts allowed";
        EXPECT_GT(ThreadStartsAllowed::refused(), 0) << allowed << " starts allowed";
    }
}

// Given up after the source was decoded (the target is kept): nothing is left running.
TEST(GifFromJpeg, DroppedAfterTheSourceItEndsItsStages) {
    const std::vector<uint8_t> jpeg = jpegOf(fixtures::photoLike(500, 400, 2));
    for (int i = 0; i < 5; ++i) {
        TJpegGifDetour gif(jpeg);
        gif.decodeSource();
    }
    // Still usable afterwards, with the same result.
    EXPECT_EQ(stripBytes(jpeg), writerBytesOfJpeg(jpeg));
}

// --- From a picture the caller is still writing ---

// The picture written into a fresh one a few rows at a time, the detour told after each.
std::vector<uint8_t> writtenInSteps(const TBitmap& source, int step, bool dropWhenRead) {
    TBitmap target(source.Width(), source.Height(), TPixelFormat::pf24bit, ForOverwrite{});
    TPictureGifDetour gif(target);
    const std::size_t bytes = static_cast<std::size_t>(source.Width()) * 3;
    for (int y = 0; y < source.Height();) {
        const int end = std::min(source.Height(), y + step);
        for (; y < end; ++y) {
            std::memcpy(target.ScanLine(y), source.ScanLine(y), bytes);
        }
        gif.rowsDone(y);
    }
    if (dropWhenRead && gif.pictureRead()) {
        target = TBitmap();  // read rows must not be read again
    }
    return gif.finish();
}

TEST(GifFromRows, WritesTheWritersBytesWhateverTheSteps) {
    for (const auto& [width, height] :
         {std::pair{640, 480}, {333, 97}, {1, 1}, {300, 1}, {1, 300}, {40, 17}}) {
        const TBitmap picture = fixtures::photoLike(width, height, 3);
        const std::vector<uint8_t> expected = writerBytes(picture);
        for (const int step : {1, 7, 16, 1000}) {
            EXPECT_EQ(writtenInSteps(picture, step, step == 16), expected)
                << width << "x" << height << " in steps of " << step;
        }
    }
    // Fewer colours than the palette's size: the coder's work is dropped.
    const TBitmap flat = flatColours(200, 150, 2);
    EXPECT_EQ(writtenInSteps(flat, 16, true), writerBytes(flat));
}

TEST(GifFromRows, WithoutThreadsTheBytesAreTheSame) {
    const TBitmap picture = fixtures::photoLike(97, 61, 4);
    const std::vector<uint8_t> expected = writerBytes(picture);
    // The coder's thread, the encoder's, the second decoder's.
    for (const int allowed : {0, 1, 2}) {
        const ThreadStartsAllowed starts(allowed);
        EXPECT_EQ(writtenInSteps(picture, 16, true), expected) << allowed << " starts allowed";
        EXPECT_GT(ThreadStartsAllowed::refused(), 0) << allowed << " starts allowed";
    }
}

// Given up while the rows are still coming: the stages end, nothing is left running.
TEST(GifFromRows, DroppedHalfWayItEndsItsStages) {
    const TBitmap picture = fixtures::photoLike(300, 200, 5);
    for (int i = 0; i < 5; ++i) {
        TPictureGifDetour gif(picture);
        gif.rowsDone(100);
    }
    EXPECT_THROW(TPictureGifDetour{TBitmap(0, 0, TPixelFormat::pf24bit)}, Exception);
}

}  // namespace
}  // namespace lumaq
