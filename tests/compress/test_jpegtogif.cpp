// JPEG to GIF by the conversion, which decodes a colour source a strip at a time: the file is
// the one made from the whole decoded picture (upright, fitted), and the source's errors, the
// question and the notice come in the order they came when the picture was decoded first.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "compress/core/saving.h"
#include "fixtures/converthooks.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "gif/giffile.h"
#include "gif/gifformat.h"
#include "imaging/budget.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "imaging/metadata.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"
#include "support/tempdir.h"

namespace lumaq::saving {
namespace {

namespace fs = std::filesystem;

// The GIF made the way the conversion made it from the whole picture: read by the JPEG
// reader, turned upright, fitted, then through the GIF writer's palette and TGifFile.
std::vector<uint8_t> wholePictureGif(const std::string& path, const resize::Box& box) {
    bool accepted = false;
    formats::Picture read = formats::byId(formats::FormatId::Jpeg).read(path, &accepted);
    const int orientation = formats::exifOrientation(read.metadata.exif);
    if (orientation != 1) {
        read.bitmap = formats::upright(read.bitmap, orientation);
    }
    if (box.limits()) {
        read.bitmap = resize::fitInside(read.bitmap, box);
    }
    TGifFile gif;
    gif.AddBitmap(std::make_unique<TBitmap>(gifPaletteOf(read.bitmap)));
    TMemoryStream stream;
    gif.SaveToStream(stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

std::vector<uint8_t> encoded(const TBitmap& picture, bool progressive = false, bool grey = false) {
    return encodeJpegBitmap(picture, 92, grey, progressive);
}

std::vector<uint8_t> oriented(uint16_t orientation) {
    return fixtures::withSegments(encoded(fixtures::photoLike(61, 37, 3)),
                                  {{0xE1, fixtures::exifOrientation(orientation)}});
}

std::vector<uint8_t> halfFile() {
    std::vector<uint8_t> bytes = encoded(fixtures::photoLike(200, 150, 4));
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// The second scan of a progressive file asks for coefficients 63 down to 1: libjpeg stops
// with an error once it starts decoding, after the header was read.
std::vector<uint8_t> badProgression() {
    std::vector<uint8_t> bytes = encoded(fixtures::photoLike(64, 48, 3), true);
    int scans = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++scans == 2) {
            const std::size_t ss = i + 5 + 2 * static_cast<std::size_t>(bytes[i + 4]);
            bytes[ss] = 63;
            bytes[ss + 1] = 1;
            return bytes;
        }
    }
    ADD_FAILURE() << "no second scan";
    return bytes;
}

struct GifCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    resize::Box box;
};
void PrintTo(const GifCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegToGif : public ::testing::TestWithParam<GifCase> {};

TEST_P(JpegToGif, WritesWhatTheWholePictureMade) {
    const GifCase& c = GetParam();
    TempDir dir;
    fixtures::writeBytes(dir.file("a.jpg"), c.make());
    const std::vector<uint8_t> expected = wholePictureGif(dir.file("a.jpg"), c.box);
    ConvertHooks hooks;
    hooks.box = c.box;
    ASSERT_EQ(convertFile(dir.path(), "a.jpg", "a.gif", hooks), ConvertResult::Written);
    EXPECT_EQ(fixtures::readBytes(dir.file("a.gif")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, JpegToGif,
    ::testing::Values(
        GifCase{"Photo", [] { return encoded(fixtures::photoLike(320, 200, 1)); }, {}},
        GifCase{"OddSize", [] { return encoded(fixtures::photoLike(101, 35, 2)); }, {}},
        GifCase{"Progressive", [] { return encoded(fixtures::photoLike(120, 90, 5), true); }, {}},
        // Upright first, so the whole picture is needed.
        GifCase{"TurnedByExif", [] { return oriented(6); }, {}},
        GifCase{"MirroredByExif", [] { return oriented(2); }, {}},
        GifCase{"UprightExif", [] { return oriented(1); }, {}},
        // Grey levels are a palette: no reduction.
        GifCase{"Grey", [] { return encoded(fixtures::photoLike(80, 60, 6), false, true); }, {}},
        // A box the picture fits in changes nothing. (One that shrinks it is tried through
        // lumaq-cli: the resizer's own threads are libvips', which the race checker of this
        // suite cannot follow.)
        GifCase{"FitsTheBox", [] { return encoded(fixtures::photoLike(40, 30, 8)); }, {40, 30}},
        // Damaged data is made up by libjpeg and converted as it decodes.
        GifCase{"CutShort", halfFile, {}}),
    [](const auto& p) { return std::string(p.param.name); });

using fixtures::Told;

TEST(JpegToGif, AnErrorInTheSourcesDataComesBeforeTheQuestion) {
    TempDir dir;
    fixtures::writeBytes(dir.file("bad.jpg"), badProgression());
    std::string readerError;
    try {
        bool accepted = false;
        formats::byId(formats::FormatId::Jpeg).read(dir.file("bad.jpg"), &accepted);
    } catch (const EJPEG& e) {
        readerError = e.what();
    }
    ASSERT_FALSE(readerError.empty()) << "the reader took the file";

    for (const bool targetThere : {false, true}) {
        if (targetThere) {
            fixtures::writeBytes(dir.file("bad.gif"), {'o', 'l', 'd'});
        }
        Told told;
        try {
            convertFile(dir.path(), "bad.jpg", "bad.gif", told.hooks());
            ADD_FAILURE() << "converted";
        } catch (const EJPEG& e) {
            EXPECT_EQ(std::string(e.what()), readerError);
        }
        EXPECT_TRUE(told.events.empty()) << told.events.front();
        EXPECT_EQ(fs::exists(dir.file("bad.gif")), targetThere);
    }
    EXPECT_EQ(fixtures::readBytes(dir.file("bad.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(JpegToGif, TheQuestionComesBeforeTheNoticeAndNoKeepsTheTarget) {
    TempDir dir;
    fixtures::writeBytes(dir.file("a.jpg"), encoded(fixtures::photoLike(90, 70, 9)));
    const std::vector<uint8_t> expected = wholePictureGif(dir.file("a.jpg"), {});
    fixtures::writeBytes(dir.file("a.gif"), {'o', 'l', 'd'});

    Told no;
    no.answer = false;
    EXPECT_EQ(convertFile(dir.path(), "a.jpg", "a.gif", no.hooks()), ConvertResult::Kept);
    EXPECT_EQ(no.events, (std::vector<std::string>{"asked"}));
    EXPECT_EQ(fixtures::readBytes(dir.file("a.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    Told yes;
    EXPECT_EQ(convertFile(dir.path(), "a.jpg", "a.gif", yes.hooks()), ConvertResult::Written);
    EXPECT_EQ(yes.events, (std::vector<std::string>{"asked", "reduction"}));
    EXPECT_EQ(fixtures::readBytes(dir.file("a.gif")), expected);

    // No hooks: an existing target is kept.
    EXPECT_EQ(convertFile(dir.path(), "a.jpg", "a.gif", {}), ConvertResult::Kept);
}

TEST(JpegToGif, ALinkAtTheTargetIsRefusedAfterTheSourceWasRead) {
    TempDir dir;
    fixtures::writeBytes(dir.file("a.jpg"), encoded(fixtures::photoLike(30, 20, 1)));
    fixtures::writeBytes(dir.file("bad.jpg"), badProgression());
    fixtures::writeBytes(dir.file("elsewhere"), {'x'});
    fs::create_symlink(dir.file("elsewhere"), dir.file("a.gif"));
    fs::create_symlink(dir.file("elsewhere"), dir.file("bad.gif"));
    Told told;
    EXPECT_THROW(convertFile(dir.path(), "a.jpg", "a.gif", told.hooks()), ELinkAtTarget);
    EXPECT_THROW(convertFile(dir.path(), "bad.jpg", "bad.gif", told.hooks()), EJPEG);
    EXPECT_TRUE(told.events.empty());
    EXPECT_EQ(fixtures::readBytes(dir.file("elsewhere")), (std::vector<uint8_t>{'x'}));
}

// A picture beyond the memory budget is refused as the reader refuses it, although its rows
// would never be held at once.
TEST(JpegToGif, ThePictureTheReaderRefusesIsRefused) {
    TempDir dir;
    fixtures::writeBytes(dir.file("big.jpg"), encoded(fixtures::photoLike(1600, 1200, 2)));
    setMemoryBudget(4 * kMegabyte);
    std::string readerError;
    try {
        bool accepted = false;
        formats::byId(formats::FormatId::Jpeg).read(dir.file("big.jpg"), &accepted);
    } catch (const EMemoryBudget& e) {
        readerError = e.what();
    }
    Told told;
    std::string convertError;
    try {
        convertFile(dir.path(), "big.jpg", "big.gif", told.hooks());
    } catch (const EMemoryBudget& e) {
        convertError = e.what();
    }
    setMemoryBudget(0);
    ASSERT_FALSE(readerError.empty());
    EXPECT_EQ(convertError, readerError);
    EXPECT_TRUE(told.events.empty());
    EXPECT_FALSE(fs::exists(dir.file("big.gif")));
}

}  // namespace
}  // namespace lumaq::saving
