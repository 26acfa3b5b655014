// BMP to GIF by the conversion, which reads a 24-bit file's rows a strip at a time into the
// GIF's detour: the file is the one made from the picture the BMP reader reads, and the
// reader's errors, the question and the notice come in the order they came before.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "compress/core/saving.h"
#include "fixtures/converthooks.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "gif/giffile.h"
#include "gif/gifformat.h"
#include "imaging/bmp.h"
#include "imaging/budget.h"
#include "imaging/formats.h"
#include "imaging/memorystream.h"
#include "support/tempdir.h"

namespace lumaq::saving {
namespace {

namespace fs = std::filesystem;

// The GIF made the way the conversion made it from the whole picture: read by the BMP
// reader, then through the GIF writer's palette and TGifFile.
std::vector<uint8_t> wholePictureGif(const std::string& path) {
    bool accepted = false;
    const formats::Picture read = formats::byId(formats::FormatId::Bmp).read(path, &accepted);
    TGifFile gif;
    gif.AddBitmap(std::make_unique<TBitmap>(gifPaletteOf(read.bitmap)));
    TMemoryStream stream;
    gif.SaveToStream(stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

std::vector<uint8_t> bmpOf(int width, int height, TPixelFormat format = TPixelFormat::pf24bit) {
    if (format == TPixelFormat::pf24bit) {
        return encodeBmp(fixtures::photoLike(width, height, static_cast<uint32_t>(width)));
    }
    return encodeBmp(fixtures::photoIn(width, height, format));
}

// The rows stored from the top, as a negative height says.
std::vector<uint8_t> topDown(int width, int height) {
    std::vector<uint8_t> b = bmpOf(width, height);
    const std::size_t offset =
        b[10] | b[11] << 8 | b[12] << 16 | static_cast<std::size_t>(b[13]) << 24;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> flipped(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    for (int row = height - 1; row >= 0; --row) {
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(offset + row * stride);
        flipped.insert(flipped.end(), from, from + static_cast<std::ptrdiff_t>(stride));
    }
    const auto negative = static_cast<uint32_t>(-height);
    for (int i = 0; i < 4; ++i) {
        flipped[22 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(negative >> (8 * i));
    }
    return flipped;
}

// The last row's padding left out, which the reader takes.
std::vector<uint8_t> withoutLastPadding() {
    std::vector<uint8_t> b = bmpOf(33, 20);  // rows of 99 bytes, padded to 100
    b.pop_back();
    return b;
}

struct BmpCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};
void PrintTo(const BmpCase& c, std::ostream* os) {
    *os << c.name;
}

class BmpToGif : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpToGif, WritesWhatTheWholePictureMade) {
    TempDir dir;
    fixtures::writeBytes(dir.file("a.bmp"), GetParam().make());
    const std::vector<uint8_t> expected = wholePictureGif(dir.file("a.bmp"));
    ASSERT_EQ(convertFile(dir.path(), "a.bmp", "a.gif", {}), ConvertResult::Written);
    EXPECT_EQ(fixtures::readBytes(dir.file("a.gif")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BmpToGif,
    ::testing::Values(BmpCase{"Photo", [] { return bmpOf(320, 200); }},
                      // Rows padded to four bytes; heights past a strip of rows.
                      BmpCase{"OddSize", [] { return bmpOf(101, 35); }},
                      BmpCase{"OnePixel", [] { return bmpOf(1, 1); }},
                      BmpCase{"OneRow", [] { return bmpOf(200, 1); }},
                      BmpCase{"OneColumn", [] { return bmpOf(1, 90); }},
                      BmpCase{"TopDown", [] { return topDown(57, 41); }},
                      BmpCase{"LastPaddingLeftOut", withoutLastPadding},
                      // Other kinds are read whole by the reader.
                      BmpCase{"ThirtyTwoBit", [] { return bmpOf(40, 30, TPixelFormat::pf32bit); }},
                      BmpCase{"FifteenBit", [] { return bmpOf(40, 30, TPixelFormat::pf15bit); }},
                      BmpCase{"Palette", [] { return bmpOf(40, 30, TPixelFormat::pf8bit); }}),
    [](const auto& p) { return std::string(p.param.name); });

using fixtures::Told;

// The reader's error for the file, and the conversion's, which must be it, before anything
// was asked and with the target as it was.
void expectTheReadersError(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    fixtures::writeBytes(dir.file("bad.bmp"), bytes);
    fixtures::writeBytes(dir.file("bad.gif"), {'o', 'l', 'd'});
    std::string readerError;
    try {
        bool accepted = false;
        formats::byId(formats::FormatId::Bmp).read(dir.file("bad.bmp"), &accepted);
    } catch (const std::exception& e) {
        readerError = e.what();
    }
    ASSERT_FALSE(readerError.empty()) << "the reader took the file";
    Told told;
    std::string convertError;
    try {
        convertFile(dir.path(), "bad.bmp", "bad.gif", told.hooks());
    } catch (const std::exception& e) {
        convertError = e.what();
    }
    EXPECT_EQ(convertError, readerError);
    EXPECT_TRUE(told.events.empty());
    EXPECT_EQ(fixtures::readBytes(dir.file("bad.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(BmpToGif, TheReadersErrorsComeBeforeTheQuestion) {
    std::vector<uint8_t> cut = bmpOf(64, 48);
    cut.resize(cut.size() - 200);
    expectTheReadersError(cut);
    std::vector<uint8_t> badHeader = bmpOf(64, 48);
    badHeader[26] = 2;  // two planes
    expectTheReadersError(badHeader);
    expectTheReadersError({'B', 'M', 0, 0});

    // Beyond the memory budget, as the reader counts it.
    setMemoryBudget(2 * kMegabyte);
    expectTheReadersError(bmpOf(800, 600));
    setMemoryBudget(0);
}

TEST(BmpToGif, TheQuestionComesBeforeTheNoticeAndNoKeepsTheTarget) {
    TempDir dir;
    fixtures::writeBytes(dir.file("a.bmp"), bmpOf(90, 70));
    const std::vector<uint8_t> expected = wholePictureGif(dir.file("a.bmp"));
    fixtures::writeBytes(dir.file("a.gif"), {'o', 'l', 'd'});

    Told no;
    no.answer = false;
    EXPECT_EQ(convertFile(dir.path(), "a.bmp", "a.gif", no.hooks()), ConvertResult::Kept);
    EXPECT_EQ(no.events, (std::vector<std::string>{"asked"}));
    EXPECT_EQ(fixtures::readBytes(dir.file("a.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    Told yes;
    EXPECT_EQ(convertFile(dir.path(), "a.bmp", "a.gif", yes.hooks()), ConvertResult::Written);
    EXPECT_EQ(yes.events, (std::vector<std::string>{"asked", "reduction"}));
    EXPECT_EQ(fixtures::readBytes(dir.file("a.gif")), expected);

    fs::remove(dir.file("a.gif"));
    fs::create_symlink(dir.file("a.bmp"), dir.file("a.gif"));
    EXPECT_THROW(convertFile(dir.path(), "a.bmp", "a.gif", yes.hooks()), ELinkAtTarget);
}

}  // namespace
}  // namespace lumaq::saving
