// The GIF file model: reading (version check, tables, extensions, stop rules, truncation),
// writing (byte layout of a new file, flags, round trips, atomic save), the bitmap made of an
// image, and the "gif" entry of the picture formats.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "gif/gifbitmap.h"
#include "gif/giffile.h"
#include "gif/gifnotify.h"
#include "gif_test_util.h"
#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/memorystream.h"
#include "imaging/picturefile.h"
#include "paramnames.h"
#include "support/hostilefiles.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that tests can mix literals, characters and flag variables without casts. Each
// value is cut to its low 8 bits, so a 16-bit field has to be passed as two bytes, low byte first.
void append(Bytes& b, std::initializer_list<int> v) {
    for (int x : v) {
        b.push_back(static_cast<uint8_t>(x));
    }
}
void appendText(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

// Header, a 4 x 2 screen with a global table of 4 colours (red, green, blue, white).
Bytes header(const std::string& sigVersion = "GIF89a", int flags = 0x81) {
    // The result has fixed offsets that tests patch and count from: flags at 10, background index
    // at 11, colour table from 13. With the default flags it is 13 + 12 = 25 bytes long.
    Bytes b;
    appendText(b, sigVersion);
    append(b, {4, 0, 2, 0, flags, 0, 0});
    // Bit 7 announces the global table. The table written here has four entries, which fits flags
    // whose low three bits are 1 (2 to the power 1 + 1 = 4), as in 0x81 and 0xF1. Other size bits
    // would make the reader take image bytes for colours.
    if (flags & 0x80) {
        append(b, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    }
    return b;
}

// An image of 2 x 1 pixels, values 0 and 1 (codes 4, 0, 1, 5 at m = 2).
void image2x1(Bytes& b, int flags = 0) {
    append(b, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, flags});
    // The local table has two entries (6 bytes), so the size bits passed along with 0x80 must be
    // 0.
    if (flags & 0x80) {
        append(b, {10, 20, 30, 40, 50, 60});
    }
    // Code size 2, one block of 2 bytes, then the terminator. The 3-bit codes are packed from the
    // low bit up: 4 + (0 << 3) + (1 << 6) + (5 << 9) = 0x0A44, stored as 0x44, 0x0A. Code 4 clears
    // the table and code 5 ends the data.
    append(b, {2, 2, 0x44, 0x0A, 0});
}

// Result of one read. The file object is kept even when the read fails, so a test can count the
// images that were complete before the error.
struct Loaded {
    // Held by pointer because sub-images point back to their file through Owner. The file's
    // address stays the same when a Loaded is returned or moved.
    std::unique_ptr<TGifFile> gif = std::make_unique<TGifFile>();
    std::string error;  // empty when the read succeeded
};

// Reads a copy of the bytes and turns a library exception into its message, so callers compare
// text instead of catching. Anything not derived from Exception still escapes and fails the test.
Loaded load(const Bytes& bytes) {
    Loaded l;
    TMemoryStream s{Bytes(bytes)};
    s.SetPosition(bytes.size() / 2);  // reading starts at 0 whatever the position
    try {
        l.gif->LoadFromStream(s);
    } catch (const Exception& e) {
        l.error = e.what();
    }
    return l;
}

// ---- reading ----

struct VersionCase {
    std::string start;
    std::string error;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. It makes a failing case print as text instead of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.start << (c.error.empty() ? " loads" : " fails: " + c.error);
}

class Version : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Version, IsCheckedButTheSignatureIsNot) {
    Bytes b = header(GetParam().start);
    image2x1(b);
    b.push_back(0x3B);
    const Loaded l = load(b);
    EXPECT_EQ(l.error, GetParam().error);
    if (l.error.empty()) {
        // The first three bytes are stored as found and not checked, which is why PNG89a loads
        // with the signature PNG. The version letter is accepted in either case and kept as it was
        // written.
        EXPECT_EQ(l.gif->Signature, GetParam().start.substr(0, 3));
        EXPECT_EQ(l.gif->Version, GetParam().start.substr(3, 3));
        EXPECT_EQ(l.gif->SubImages.size(), 1u);
    }
}

// The name generator has to give unique names made of letters, digits and underscores, as
// GoogleTest demands of parameter names. GIF87a and GIF87A differ only in case, so identifier must
// preserve case.
INSTANTIATE_TEST_SUITE_P(Headers, Version,
                         ::testing::Values(VersionCase{"GIF87a", ""}, VersionCase{"GIF89a", ""},
                                           VersionCase{"GIF87A", ""}, VersionCase{"GIF89A", ""},
                                           VersionCase{"PNG89a", ""},
                                           VersionCase{"GIF90a", "Gif Version must be 87a or 89a"},
                                           VersionCase{"GIF89b", "Gif Version must be 87a or 89a"}),
                         [](const auto& p) { return paramnames::identifier(p.param.start); });

TEST(Read, ShortFileFailsTheVersionCheckWithoutReadingPastTheEnd) {
    // Four bytes hold the signature but only one byte of the version, so the comparison has to
    // fail on the missing part.
    EXPECT_EQ(load({'G', 'I', 'F', '8'}).error, "Gif Version must be 87a or 89a");
    // A bare header reads as a file without images.
    const Loaded l = load({'G', 'I', 'F', '8', '9', 'a', 4, 0});
    EXPECT_EQ(l.error, "");
    EXPECT_TRUE(l.gif->SubImages.empty());
}

TEST(Read, ScreenAndTables) {
    // 0xF1 keeps the size bits of 0x81, so the table still has 4 entries; only bits 4 to 6 differ.
    // This shows that the resolution bits do not disturb the table size.
    Bytes b = header("GIF89a", 0xF1);  // global table of 4, colour resolution bits set
    b[11] = 3;                         // background index
    image2x1(b, 0x80);                 // local table of 2
    b.push_back(0x3B);
    const Loaded l = load(b);
    ASSERT_EQ(l.error, "");
    const TGifFile& g = *l.gif;
    EXPECT_EQ(g.ScreenWidth, 4);
    EXPECT_EQ(g.ScreenHeight, 2);
    EXPECT_EQ(g.BackgroundIndex, 3);
    EXPECT_TRUE(g.HasGlobalColorTable);
    EXPECT_EQ(g.GlobalBits, 2);
    EXPECT_EQ(g.GlobalColorTable->Count, 4);
    EXPECT_EQ(g.GlobalColorTable->Entries[2], (TRGB{0, 0, 255}));
    const TGifSubImage& s = *g.SubImages[0];
    EXPECT_TRUE(s.HasLocalColorTable);
    EXPECT_FALSE(s.Interlaced);
    EXPECT_EQ(s.Bits, 1);
    EXPECT_EQ(s.LocalColorTable->Count, 2);
    EXPECT_EQ(s.LocalColorTable->Entries[1], (TRGB{40, 50, 60}));
    // Pixels is addressed from 1, column first and then row, unlike the bitmap's Pixel, which
    // starts at 0.
    EXPECT_EQ(s.Pixels.Get(1, 1), 0);
    EXPECT_EQ(s.Pixels.Get(2, 1), 1);
    EXPECT_EQ(s.Owner, l.gif.get());
}

TEST(Read, WithoutAnyTableTheBitmapShowsBlackWhiteThenBlack) {
    Bytes b = header("GIF89a", 0x00);
    image2x1(b);
    b.push_back(0x3B);
    const Loaded l = load(b);
    ASSERT_EQ(l.error, "");
    // A file without a global table still has a table object with two entries. The bitmap takes
    // black and white from it, and palette entries past the table's count come out black.
    EXPECT_EQ(l.gif->GlobalColorTable->Count, 2);
    const auto bmp = l.gif->ToBitmap();
    EXPECT_EQ(bmp->PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_GE(bmp->Palette().size(), 3u);
    EXPECT_EQ(bmp->Palette()[0], (TRGB{0, 0, 0}));
    EXPECT_EQ(bmp->Palette()[1], (TRGB{255, 255, 255}));
    EXPECT_EQ(bmp->Palette()[2], (TRGB{0, 0, 0}));
    EXPECT_EQ(bmp->Pixel(1, 0), (TRGB{255, 255, 255}));
}

// What ends reading, and what comes of the images read so far.
struct StopCase {
    const char* name;
    Bytes tail;  // after the header and one image
    // Counts the image written before the tail too, so 1 means that the tail added none.
    std::size_t images;
    std::string error;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name << ": " << c.images << " images" << (c.error.empty() ? "" : ", " + c.error);
}

class StopRules : public ::testing::TestWithParam<StopCase> {};

// Appends the tail to a file with one good image, then checks both the error and the image count.
// An error must not discard the images already read.
TEST_P(StopRules, EndReading) {
    Bytes b = header();
    image2x1(b);
    b.insert(b.end(), GetParam().tail.begin(), GetParam().tail.end());
    const Loaded l = load(b);
    EXPECT_EQ(l.error, GetParam().error);
    EXPECT_EQ(l.gif->SubImages.size(), GetParam().images);
}

// A zero byte in place of a separator ends reading like the trailer does, so the image behind it
// is not counted. The unknown extension's three data bytes are 0x2C, 0x3B and 0x21, which must be
// skipped by length and not taken for separators. SurplusRow supplies two pixels for a 1 x 1 image
// and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, StopRules,
    ::testing::Values(
        StopCase{"Trailer", {0x3B, 0x2C, 1, 2}, 1, ""},
        StopCase{"ZeroByte", {0x00, 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0}, 1, ""},
        StopCase{"NoTrailer", {}, 1, ""},
        StopCase{
            "SecondImage", {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B}, 2, ""},
        StopCase{"InsideCommentBlocks", {0x21, 0xFE, 5, 'a', 'b'}, 1, ""},
        StopCase{"AfterExtensionIntroducer", {0x21}, 1, ""},
        StopCase{"ExtensionsBeforeTrailer", {0x21, 0xFE, 1, 'x', 0, 0x3B}, 1, ""},
        StopCase{"SeparatorAtTheEnd", {0x2C}, 1, ""},
        StopCase{"ImageWithoutData",
                 {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 0},
                 1,
                 "List index out of bounds (0)"},
        // A missing code size byte reads as 0.
        StopCase{"CutAfterDescriptor", {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0}, 1, "Bad code Size"},
        // Unknown extensions are skipped with their sub-blocks.
        StopCase{"UnknownLabel", {0x21, 0x02, 0}, 1, ""},
        StopCase{"UnknownLabelAtTheEnd", {0x21, 0xAB}, 1, ""},
        StopCase{"UnknownLabelBeforeAnImage",
                 {0x21, 0x02, 3, 0x2C, 0x3B, 0x21, 0, 0x2C, 0,    0, 0,   0,
                  2,    0,    1, 0,    0,    2,    2, 0x44, 0x0A, 0, 0x3B},
                 2,
                 ""},
        StopCase{"SurplusRow", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0}, 2, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Read, ExtensionsGoToTheImageThatFollows) {
    Bytes b = header();
    append(b, {0x21, 0xFE, 2, 'h', 'i', 3, 'y', 'o', 'u', 0});  // comment
    // Flags 0x09 are binary 01001: bit 0 marks transparency, and bits 2 to 4 give the disposal, (9
    // >> 2) & 7 = 2.
    append(b, {0x21, 0xF9, 4, 0x09, 10, 0, 3, 0});              // disposal 2, transparent
    append(b, {0x21, 0xFF, 11});
    appendText(b, "NETSCAPE2.0");
    append(b, {3, 1, 0, 0, 0});
    append(b, {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 1, 1, 0, 1, 2, 'o', 'k', 0});
    // The two images are identical, so any difference between them below comes from the
    // extensions. Those belong to the first image that follows and must not carry over to the
    // second.
    image2x1(b);
    image2x1(b);
    b.push_back(0x3B);
    const Loaded l = load(b);
    ASSERT_EQ(l.error, "");
    ASSERT_EQ(l.gif->SubImages.size(), 2u);
    const TGifSubImage& s = *l.gif->SubImages[0];
    ASSERT_EQ(s.Extensions.Count(), 4);
    EXPECT_EQ(s.Extensions.Get(1).Kind, TExtension::kComment);
    EXPECT_TRUE(s.Extensions.Get(1).Header.empty());
    EXPECT_EQ(s.Extensions.Get(1).SubBlocks,
              (std::vector<TByteString>{{'h', 'i'}, {'y', 'o', 'u'}}));
    EXPECT_EQ(s.Extensions.Get(2).Kind, TExtension::kGraphicControl);
    // The graphic control header is stored raw, with its length byte 4 in front and the closing
    // zero at the end. The application and plain text headers also include their length byte,
    // hence 1 + 11 = 12 and 1 + 12 = 13 bytes.
    EXPECT_EQ(s.Extensions.Get(2).Header, (TByteString{4, 0x09, 10, 0, 3, 0}));
    EXPECT_EQ(s.Extensions.Get(3).Kind, TExtension::kApplication);
    EXPECT_EQ(s.Extensions.Get(3).Header.size(), 12u);
    EXPECT_EQ(s.Extensions.Get(3).SubBlocks, (std::vector<TByteString>{{1, 0, 0}}));
    EXPECT_EQ(s.Extensions.Get(4).Kind, TExtension::kPlainText);
    EXPECT_EQ(s.Extensions.Get(4).Header.size(), 13u);
    EXPECT_EQ(s.Extensions.Get(4).SubBlocks, (std::vector<TByteString>{{'o', 'k'}}));
    EXPECT_EQ(s.Disposal, 2);
    EXPECT_TRUE(s.Transparent);
    const TGifSubImage& t = *l.gif->SubImages[1];
    EXPECT_EQ(t.Extensions.Count(), 0);
    EXPECT_EQ(t.Disposal, 0);
    EXPECT_FALSE(t.Transparent);
}

TEST(Read, LastGraphicControlWins) {
    Bytes b = header();
    append(b, {0x21, 0xF9, 4, 0x09, 0, 0, 0, 0});
    // 0x0C gives (12 >> 2) & 7 = 3 with bit 0 clear. Both values differ from those of the first
    // block, so a merge of the two blocks would show.
    append(b, {0x21, 0xF9, 4, 0x0C, 0, 0, 0, 0});  // disposal 3, opaque
    image2x1(b);
    const Loaded l = load(b);
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.gif->SubImages[0]->Disposal, 3);
    EXPECT_FALSE(l.gif->SubImages[0]->Transparent);
}

TEST(Read, EveryTruncationEndsQuietlyOrWithACodecError) {
    Bytes b = header();
    append(b, {0x21, 0xFE, 2, 'h', 'i', 0});
    append(b, {0x21, 0xF9, 4, 0x09, 10, 0, 3, 0});
    image2x1(b, 0x80);
    // Flag 0x40 makes the second image interlaced, so the cuts also run through that path. The
    // first image brings a local table, and the extensions before it cover a sub-block chain and a
    // fixed header.
    append(b, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x40, 2, 2, 0x44, 0x0A, 0, 0x3B});
    // Tries each prefix from the empty file up to the whole one. Cuts before the sixth byte fail
    // the version check; later ones may end quietly or with an error of the code size or of a
    // list.
    for (std::size_t n = 0; n <= b.size(); ++n) {
        const Loaded l = load(Bytes(b.begin(), b.begin() + static_cast<long>(n)));
        const bool known = l.error.empty() || l.error == "Gif Version must be 87a or 89a" ||
                           l.error == "Bad code Size" ||
                           l.error.starts_with("List index out of bounds");
        EXPECT_TRUE(known) << n << ": " << l.error;
    }
    EXPECT_EQ(load(b).gif->SubImages.size(), 2u);
}

TEST(Read, PictureBeyondTheSizeLimitFailsBeforeAllocating) {
    Bytes b = header();
    // 65535 x 65535 is about 4.29 thousand million pixels claimed by a few bytes of data. The size
    // has to be refused from the descriptor alone, and the image must not be added to the list.
    append(b, {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x44, 0x0A, 0});
    TMemoryStream s{Bytes(b)};
    TGifFile g;
    EXPECT_THROW(g.LoadFromStream(s), ENotEnoughMemory);
    EXPECT_TRUE(g.SubImages.empty());
}

TEST(Read, FirstImageOnlyStepsOverLaterImagesUndecoded) {
    Bytes b = header();
    image2x1(b);
    image2x1(b, 0x80);  // with a local table to step over as well
    // A bad code (clear, 1, then 7) and data cut off in its second block: decoded, either
    // would fail the read.
    append(b, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0xCC, 0x01, 0});
    // The first block of 3 bytes is complete; the second claims 200 bytes and has one. Stepping
    // over it must leave the position at the stream's end, not beyond it.
    append(b, {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 3, 0x44, 0x0A, 0xFF, 200, 1});
    TMemoryStream s{Bytes(b)};
    TGifFile gif;
    gif.LoadFromStream(s, TGifRead::FirstImage);
    ASSERT_EQ(gif.SubImages.size(), 1u);
    EXPECT_EQ(gif.SubImages[0]->Pixels.Get(1, 1), 0);
    EXPECT_EQ(gif.SubImages[0]->Pixels.Get(2, 1), 1);
    EXPECT_EQ(s.Position(), s.Size()) << "the steps lost the blocks' lengths";

    // Every image read: the bad one fails the read and is not added.
    TMemoryStream all{Bytes(b)};
    TGifFile refused;
    try {
        refused.LoadFromStream(all);
        FAIL() << "the bad third image was accepted";
    } catch (const EGifException& e) {
        EXPECT_STREQ(e.what(), "Bad code");
    }
    // An image joins the list after it has been decoded, so the two good ones remain and the bad
    // third one is missing.
    EXPECT_EQ(refused.SubImages.size(), 2u);
}

// 400 frames of 4000 x 4000, each filled with as few codes as LZW allows (6 KB of data for
// 16 million pixels), the last one broken.
Bytes manyLargeFrames() {
    Bytes b = hostile::gifStart(4000, 4000);
    hostile::appendFilledImage(b, 4000, 4000);
    // Cuts out the first image to repeat it. The 19 must equal the length of what gifStart writes,
    // or the copies would start in the middle of a table or a descriptor.
    const Bytes frame(b.begin() + 19, b.end());
    // Adds 398 copies to the first frame, which makes 399; the broken frame below is the 400th.
    // Its size bytes 0xA0, 0x0F are 0x0FA0 = 4000, and its data holds the codes 4, 1 and 7, of
    // which 7 is not yet defined.
    for (int i = 1; i < 399; ++i) {
        b.insert(b.end(), frame.begin(), frame.end());
    }
    append(b, {0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 2, 2, 0xCC, 0x01, 0, 0x3B});
    return b;
}

TEST(Read, ManyLargeFramesCostTheFirstWhenOnlyItIsShown) {
    const Bytes file = manyLargeFrames();
    TMemoryStream s{Bytes(file)};
    TGifFile gif;
    gif.LoadFromStream(s, TGifRead::FirstImage);
    ASSERT_EQ(gif.SubImages.size(), 1u);
    const TByteArray2D& p = gif.SubImages[0]->Pixels;
    EXPECT_EQ(p.Cols(), 4000);
    EXPECT_EQ(p.Get(1, 1), 1);
    EXPECT_EQ(p.Get(4000, 4000), 1);

    // Read whole, the frames' pixels meet the budget long before the broken frame is reached.
    setMemoryBudget(200 * kMegabyte);
    TMemoryStream t{Bytes(file)};
    TGifFile all;
    EXPECT_THROW(all.LoadFromStream(t), EMemoryBudget);
    EXPECT_LE(all.SubImages.size() * 4000 * 4000, 200 * kMegabyte)
        << "more pixels were decoded than the budget holds";
    // The budget is shared by the whole process, so it has to be put back before the next test.
    // The checks since it was set are EXPECT, which go on after a failure; an ASSERT would return
    // before this line.
    setMemoryBudget(0);
}

TEST(Read, ImagesBeyondTheMemoryBudgetFailBeforeTheirPixelsAreMade) {
    // 4000 x 4000 pixels, the data a clear code and one pixel: 16 MB of pixels and twice as
    // much for the bitmap of the first image, in a file of 40 bytes.
    Bytes b = header();
    append(b, {0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 2, 2, 0x44, 0x0A, 0});
    setMemoryBudget(40 * kMegabyte);
    TMemoryStream s{Bytes(b)};
    TGifFile gif;
    try {
        gif.LoadFromStream(s);
        FAIL() << "a picture of 48 MB was read within 40 MB";
    } catch (const EMemoryBudget& e) {
        // 16,000,000 bytes of pixels plus 32,000,000 for the bitmap give the lower bound. The
        // upper bound leaves a little room for smaller additions such as headers and palettes.
        EXPECT_GT(e.needed(), 48 * 1000 * 1000u);
        EXPECT_LT(e.needed(), 50 * kMegabyte);
    }
    EXPECT_TRUE(gif.SubImages.empty());
    // A later image of that size is only decoded, so it fits.
    Bytes two = header();
    image2x1(two);
    // Leaves out the 25 header bytes of b, so that just the large image follows the small one.
    // Under FirstImage the small image is the one that ends up in the list.
    two.insert(two.end(), b.begin() + static_cast<long>(header().size()), b.end());
    TMemoryStream t{Bytes(two)};
    TGifFile first;
    EXPECT_NO_THROW(first.LoadFromStream(t, TGifRead::FirstImage));
    EXPECT_EQ(first.SubImages.size(), 1u);
    setMemoryBudget(0);
}

TEST(Read, BusyCursorDuringReadingAndDefaultAfterwardsAlsoOnFailure) {
    std::vector<bool> states;
    // The hook refers to the local vector, so the old hook must be back before this test returns.
    // Setting a hook hands out the previous one for that purpose.
    auto old = setCursorHook([&](bool busy) { states.push_back(busy); });
    load([] {
        Bytes b = header();
        image2x1(b);
        return b;
    }());
    // Version 99a makes this read fail. load swallows the exception, so the last two states prove
    // that the cursor is also reset on the way out of an error.
    load({'G', 'I', 'F', '9', '9', 'a'});
    setCursorHook(old);
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
}

TEST(Read, ToBitmapShowsTheFirstOfSeveralImages) {
    Bytes b = header();
    image2x1(b);
    // The second image differs in size and colour from the first, so a bitmap made from the wrong
    // one would show in the width as well as in the pixels. Its codes are 4, 1, 5: 4 + (1 << 3) +
    // (5 << 6) = 0x014C.
    append(b, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});  // one pixel of index 1
    b.push_back(0x3B);
    const Loaded l = load(b);
    ASSERT_EQ(l.error, "");
    ASSERT_EQ(l.gif->SubImages.size(), 2u);
    const auto bmp = l.gif->ToBitmap();
    EXPECT_EQ(bmp->Width(), 2);
    EXPECT_EQ(bmp->Height(), 1);
    EXPECT_EQ(bmp->Pixel(0, 0), (TRGB{255, 0, 0}));
    EXPECT_EQ(bmp->Pixel(1, 0), (TRGB{0, 255, 0}));
}

TEST(Read, ToBitmapWithoutImagesIsTheListError) {
    TGifFile g;
    try {
        g.ToBitmap();
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
}

// ---- the BMP image of a sub-image ----

uint32_t le32(const uint8_t* p) {
    // The top byte is widened to unsigned before the shift, because as an int a value of 128 or
    // more would be shifted into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

TEST(BitmapStream, LayoutPaletteAndRowPadding) {
    // BMP rows are padded to a multiple of 4 bytes. Width 3 needs one padding byte and width 4
    // none, so both give two rows of 4 bytes and the same file size.
    for (int width : {3, 4}) {
        TGifFile g;
        auto sub = std::make_unique<TGifSubImage>(16, &g);
        sub->HasLocalColorTable = true;
        sub->Width = static_cast<uint16_t>(width);
        sub->Height = 2;
        sub->Pixels = TByteArray2D(width, 2);
        for (int x = 1; x <= width; ++x) {
            sub->Pixels.Put(x, 1, static_cast<uint8_t>(x));
            sub->Pixels.Put(x, 2, static_cast<uint8_t>(10 + x));
        }
        TMemoryStream s;
        sub->WriteBitmapStream(s);
        // The stream is handed back at its start, so that a reader can load the bitmap without
        // seeking first.
        EXPECT_EQ(s.Position(), 0u);
        const uint8_t* m = s.Memory();
        // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes make 1078;
        // the pixels add 8. The palette is written with 256 entries although the table has 16
        // colours.
        ASSERT_EQ(s.Size(), 1078u + 8u);
        EXPECT_EQ(m[0], 'B');
        EXPECT_EQ(m[1], 'M');
        EXPECT_EQ(le32(m + 2), 1086u);
        EXPECT_EQ(le32(m + 10), 1078u);
        EXPECT_EQ(le32(m + 14), 40u);
        EXPECT_EQ(le32(m + 18), static_cast<uint32_t>(width));
        EXPECT_EQ(le32(m + 22), 2u);
        EXPECT_EQ(m[26] | (m[27] << 8), 1);
        EXPECT_EQ(m[28] | (m[29] << 8), 8);
        EXPECT_EQ(le32(m + 38), 143u);
        EXPECT_EQ(le32(m + 42), 143u);
        // Entry 9 of the 16 standard colours is red; entries past 16 are black.
        EXPECT_EQ(Bytes(m + 54 + 9 * 4, m + 54 + 10 * 4), (Bytes{0, 0, 255, 0}));
        EXPECT_EQ(Bytes(m + 54 + 255 * 4, m + 54 + 256 * 4), (Bytes{0, 0, 0, 0}));
        // Bottom row first.
        const Bytes rows(m + 1078, m + 1086);
        if (width == 3) {
            EXPECT_EQ(rows, (Bytes{11, 12, 13, 0, 1, 2, 3, 0}));
        } else {
            EXPECT_EQ(rows, (Bytes{11, 12, 13, 14, 1, 2, 3, 4}));
        }
    }
}

// ---- writing ----

// An 8-bit bitmap of w x h using `colors` palette colours, pixel i taking colour i % colors.
std::unique_ptr<TBitmap> paletteBitmap(int w, int h, int colors) {
    auto bmp = std::make_unique<TBitmap>(w, h, TPixelFormat::pf8bit);
    std::vector<TRGB> pal;
    for (int i = 0; i < colors; ++i) {
        // The blue part wraps at 256, for example 37 * 7 = 259 becomes 3. The colours stay
        // distinct up to 256 of them because red is the index itself.
        pal.push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    }
    bmp->SetPalette(pal);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The index runs on across rows, so colours first appear in palette order. A picture
            // needs at least as many pixels as colours to use them all: 37 x 11 = 407 is enough
            // for 256.
            bmp->ScanLine(y)[x] = static_cast<uint8_t>((y * w + x) % colors);
        }
    }
    return bmp;
}

Bytes save(TGifFile& g) {
    TMemoryStream s;
    g.SaveToStream(s);
    return s.TakeBytes();
}

TEST(Write, OnePixelFileHasTheExactLayout) {
    auto bmp = std::make_unique<TBitmap>(1, 1, TPixelFormat::pf8bit);
    bmp->SetPalette({{10, 20, 30}});
    bmp->ScanLine(0)[0] = 0;
    TGifFile g;
    g.AddBitmap(std::move(bmp));
    Bytes expected;
    appendText(expected, "GIF87a");
    // A single colour still gets a table of two entries, the second filled with black, since GIF
    // tables have a power of 2 as their length.
    append(expected, {1, 0, 1, 0, 0x80, 0, 0, 10, 20, 30, 0, 0, 0});
    // The code size is 2 even for two colours, the least that GIF allows. The data holds the codes
    // 4, 0, 5: 4 + (0 << 3) + (5 << 6) = 0x0144.
    append(expected, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 2, 2, 0x44, 0x01, 0, 0x3B});
    EXPECT_EQ(save(g), expected);
}

struct FlagCase {
    int colors;
    // With n bits for the rounded-up table the flags are 0x80 | (n - 1) << 4 | (n - 1). Three
    // colours round up to 4, so n = 2 and the flags are 0x91; 129 round up to 256, so n = 8 and
    // the flags are 0xF7.
    int flags;
    // Three bytes for each entry of the rounded-up table, so 129 colours take 3 * 256 = 768 bytes.
    std::size_t tableBytes;
    int codeSize;
};
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.colors << " colours: flags " << c.flags << ", " << c.tableBytes
        << " table bytes, code size " << c.codeSize;
}

class NewFile : public ::testing::TestWithParam<FlagCase> {};

TEST_P(NewFile, ScreenFlagsTableAndCodeSize) {
    const FlagCase& c = GetParam();
    TGifFile g;
    g.AddBitmap(paletteBitmap(37, 11, c.colors));
    const Bytes b = save(g);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
    EXPECT_EQ(b[6] | (b[7] << 8), 37);
    EXPECT_EQ(b[8] | (b[9] << 8), 11);
    EXPECT_EQ(b[10], c.flags);
    // The image separator follows the 13 bytes of header and screen and the table. The ten bytes
    // after it are left, top, width, height, the image flags and the code size; flags of 0 mean no
    // local table.
    const std::size_t at = 13 + c.tableBytes;
    EXPECT_EQ(b[at], 0x2C);
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(at) + 1, b.begin() + static_cast<long>(at) + 11),
              (Bytes{0, 0, 0, 0, 37, 0, 11, 0, 0, static_cast<uint8_t>(c.codeSize)}));
    // Colours in order of first appearance: palette entry 1 is the second colour met.
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 19), (Bytes{1, 254, 7}));
    EXPECT_EQ(b[b.size() - 2], 0);
    EXPECT_EQ(b.back(), 0x3B);

    // Read back: the same colours, pixel for pixel.
    TMemoryStream in{Bytes(b)};
    TGifFile r;
    r.LoadFromStream(in);
    const auto out = r.ToBitmap();
    const auto ref = paletteBitmap(37, 11, c.colors);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 37; ++x) {
            ASSERT_EQ(out->Pixel(x, y), ref->Pixel(x, y)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, NewFile,
                         ::testing::Values(FlagCase{2, 0x80, 6, 2}, FlagCase{3, 0x91, 12, 2},
                                           FlagCase{16, 0xB3, 48, 4}, FlagCase{129, 0xF7, 768, 8},
                                           FlagCase{256, 0xF7, 768, 8}),
                         [](const auto& p) { return std::to_string(p.param.colors) + "colours"; });

TEST(Write, DataBlocksAre255BytesButTheLast) {
    TGifFile g;
    g.AddBitmap(paletteBitmap(200, 50, 256));
    const Bytes b = save(g);
    // Position of the first block length: 13 bytes of header and screen, a full table, a
    // descriptor of 10 bytes with its separator, and the code size byte.
    std::size_t at = 13 + 768 + 10 + 1;
    std::vector<std::size_t> lengths;
    while (b[at] != 0) {
        lengths.push_back(b[at]);
        // Steps over the length byte and the data it counts. The loop ends on the zero terminator,
        // so at + 2 covers the terminator and the trailer, and nothing may follow them.
        at += 1 + b[at];
    }
    ASSERT_GT(lengths.size(), 2u);
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
        EXPECT_EQ(lengths[i], 255u);
    }
    EXPECT_EQ(at + 2, b.size());
}

TEST(Write, SecondBitmapGetsALocalTable) {
    TGifFile g;
    g.AddBitmap(paletteBitmap(4, 4, 2));
    g.AddBitmap(paletteBitmap(6, 3, 16));
    const Bytes b = save(g);
    // The screen takes the largest width and the largest height separately: 6 from the second
    // bitmap and 4 from the first.
    EXPECT_EQ(g.ScreenWidth, 6);
    EXPECT_EQ(g.ScreenHeight, 4);
    EXPECT_EQ(g.GlobalColorTable->Count, 2);
    ASSERT_EQ(g.SubImages.size(), 2u);
    EXPECT_FALSE(g.SubImages[0]->HasLocalColorTable);
    EXPECT_TRUE(g.SubImages[1]->HasLocalColorTable);
    // 0x83 is the local table bit plus size bits 3, which stand for 2 to the power 4 = 16 entries.
    EXPECT_EQ(g.SubImages[1]->ImageFlags, 0x83);
    // Saving turns the bitmap into compressed data and lets go of it. The second save below
    // therefore has to work from the stored data.
    EXPECT_EQ(g.SubImages[1]->SourceBitmap, nullptr);
    TMemoryStream in{Bytes(b)};
    TGifFile r;
    r.LoadFromStream(in);
    ASSERT_EQ(r.SubImages.size(), 2u);
    EXPECT_EQ(r.SubImages[1]->LocalColorTable->Entries[15], (TRGB{15, 240, 105}));
    // Writing again gives the same bytes without converting anew.
    EXPECT_EQ(save(g), b);
}

TEST(Write, FileThatWasReadKeepsVersionAndDataButLosesExtensions) {
    Bytes b = header("GIF89a");
    append(b, {0x21, 0xFE, 1, 'x', 0});
    // Data in odd sub-blocks: 1 byte and 1 byte.
    append(b, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 1, 0x44, 1, 0x0A, 0, 0x3B});
    const Loaded l = load(b);
    ASSERT_EQ(l.error, "");
    Bytes expected = header("GIF89a");
    expected[10] = 0x91;  // recomputed: colour resolution from the table's size
    // The data keeps its split into two one-byte blocks, which shows that it is copied and not
    // compressed again. Fresh data would go into a single block of 2 bytes.
    append(expected, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 1, 0x44, 1, 0x0A, 0, 0x3B});
    EXPECT_EQ(save(*l.gif), expected);
}

TEST(Write, ErrorsOfCountsAndEmptyFiles) {
    try {
        TGifSubImage s(3, nullptr);
        FAIL();
    } catch (const EGifException& e) {
        EXPECT_STREQ(e.what(), "Number of colors (3) wrong; must be a power of 2");
    }
    TGifFile empty;
    try {
        save(empty);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    Bytes b = header();
    image2x1(b);
    Loaded l = load(b);
    // Sets a count behind the table's back that no table size can express. The writer has to
    // notice it while working out the flags.
    l.gif->GlobalColorTable->Count = 3;
    try {
        save(*l.gif);
        FAIL();
    } catch (const EGifException& e) {
        EXPECT_STREQ(e.what(), "unexpected number of colors");
    }
}

TEST(SaveToFile, WritesTheWholeFileOrNothing) {
    TempDir dir;
    const std::string path = dir.file("out.gif");
    TGifFile empty;
    // An empty file already fails while its bytes are being made, so nothing may appear under the
    // target name.
    EXPECT_THROW(empty.SaveToFile(path), EListError);
    EXPECT_FALSE(std::filesystem::exists(path));

    TGifFile g;
    g.AddBitmap(paletteBitmap(5, 5, 4));
    g.SaveToFile(path);
    TGifFile r;
    r.LoadFromFile(path);
    EXPECT_EQ(r.SubImages.size(), 1u);
    const auto good = std::filesystem::file_size(path);

    // A full disk: the old file stays as it was.
    {
        // The block limits the life of the fault, so the checks after it run with the disk object
        // gone.
        const FullDisk disk;
        TGifFile other;
        other.AddBitmap(paletteBitmap(50, 50, 256));
        EXPECT_THROW(other.SaveToFile(path), EWriteError);
    }
    EXPECT_EQ(std::filesystem::file_size(path), good);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++files;
    }
    // A temporary file left behind by the failed save would raise this count to 2.
    EXPECT_EQ(files, 1u);
}

// ---- picture formats ----

TEST(GifBitmap, RegisteredForGifAndLoadedByExtension) {
    TempDir dir;
    TGifFile g;
    g.AddBitmap(paletteBitmap(3, 2, 4));
    // The extension is in capitals while the format is registered as gif, so the lookup has to
    // ignore case.
    g.SaveToFile(dir.file("Pic.GIF"));

    registerGifFormat();
    EXPECT_EQ(pictureFormatDescription("gif"), "GIF-Format");
    const TBitmap bmp = loadPicture(dir.file("Pic.GIF"));
    // The picture was returned by value before the format is taken out again, so the checks below
    // do not depend on the registration.
    unregisterGifFormat();
    EXPECT_EQ(pictureFormatDescription("gif"), "");
    EXPECT_EQ(bmp.Width(), 3);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
    // Pixel (2, 1) has running number 1 * 3 + 2 = 5, which is colour 5 % 4 = 1. Being in the last
    // row and column, it would also show rows in the wrong order.
    EXPECT_EQ(bmp.Pixel(2, 1), paletteBitmap(3, 2, 4)->Pixel(2, 1));

    // Loads through the class itself with no format registered, and passes a version error on to
    // the caller unchanged in type.
    TGifBitmap direct;
    TMemoryStream s;
    s.LoadFromFile(dir.file("Pic.GIF"));
    direct.LoadFromStream(s);
    EXPECT_EQ(direct.Height(), 2);
    TMemoryStream bad{Bytes{'G', 'I', 'F', '9', '0', 'a'}};
    EXPECT_THROW(direct.LoadFromStream(bad), EGifException);
}

}  // namespace
}  // namespace lumaq
