/*
 * Checks saving over a JPEG, writing a picture in the format its extension names, and converting
 * between JPEG, GIF and BMP. Results are held against the output of cjpeg and djpeg or read back
 * and compared with the picture that went in. Refusals and failures must leave existing files as
 * they were. The tests that touch the disk each work in a temporary folder of their own and often
 * count its entries, so a helper file added there changes the expected count.
 */
#include "compress/core/saving.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

#include "compress/core/preview.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "gif/giffile.h"
#include "imaging/atomicfile.h"
#include "imaging/filetype.h"
#include "imaging/jpeg.h"
#include "paramnames.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq::saving {
namespace {

namespace fs = std::filesystem;
using fixtures::photo;

std::size_t entries(const std::string& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

bool progressiveFile(const std::string& path) {
    TJPEGImage j;
    j.LoadFromFile(path);
    return j.ProgressiveEncoding();
}

// The dot has to lie in the last part of the path: the one in "/d.x/file" belongs to a folder, so
// the extension is appended there. Of several dots in a name only the last counts.
TEST(ReplaceExt, CutsTheLastExtensionOfTheName) {
    EXPECT_EQ(replaceExt("a.b.BMP", ".gif"), "a.b.gif");
    EXPECT_EQ(replaceExt("noext", ".jpg"), "noext.jpg");
    EXPECT_EQ(replaceExt("/d.x/file", ".bmp"), "/d.x/file.bmp");
    EXPECT_EQ(replaceExt("/d/A.JPG", ".bmp"), "/d/A.bmp");
}

struct SaveCase {
    const char* name;
    const char* source;  // cjpeg options of the file saved over
    // Passed to the save and to the reference; the source itself is a colour JPEG in the grey case
    // too.
    bool grey;
    // Follows the source: a progressive JPEG is saved as a progressive one.
    bool progressive;  // of the result
};
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name << " (cjpeg \"" << c.source << "\"" << (c.grey ? ", grey" : "")
        << (c.progressive ? ", progressive result" : "") << ")";
}
class Save : public ::testing::TestWithParam<SaveCase> {};
TEST_P(Save, ReplacesTheFileWithItsReencoding) {
    const SaveCase& c = GetParam();
    TempDir dir;
    fixtures::writeCjpeg(dir.file(c.name), photo(70, 44), c.source);
    const std::string file = dir.file(c.name);
    const std::uint64_t oldSize = fs::file_size(file);
    // Has to be made before the save, which overwrites its input. The tools decode the source to a
    // PPM and encode it with the options the save is expected to use, so the two can be compared
    // byte for byte.
    const std::string reference =
        fixtures::runTool("djpeg -ppm '" + file + "' | cjpeg -baseline -quality 50" +
                          (c.progressive ? " -progressive" : "") + (c.grey ? " -grayscale" : ""));

    const SaveResult r = saveFile(dir.path(), c.name, 50, c.grey);
    EXPECT_EQ(r.oldSize, oldSize);
    EXPECT_EQ(r.newSize, fs::file_size(file));
    // Whole percent, rounded down: 999 bytes from 2000 give 49.
    EXPECT_EQ(r.ratio, r.newSize * 100 / oldSize);
    const std::vector<uint8_t> written = fixtures::readBytes(file);
    EXPECT_EQ(std::string(written.begin(), written.end()), reference);
    EXPECT_EQ(progressiveFile(file), c.progressive);
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file is left behind";
}
INSTANTIATE_TEST_SUITE_P(Kinds, Save,
                         ::testing::Values(SaveCase{"A.JPG", "", false, false},
                                           SaveCase{"b.jpeg", "-progressive", false, true},
                                           SaveCase{"c.jpg", "", true, false}),
                         paramnames::ByName{});

TEST(Save, RefusesOtherTypesAndUnloadableFiles) {
    TempDir dir;
    photo(5, 5).SaveToFile(dir.file("a.bmp"));
    // The name alone decides, whatever its case; neither a.gif nor a.JPeG exists here.
    EXPECT_FALSE(saveWritesOver("a.bmp"));
    EXPECT_FALSE(saveWritesOver("a.gif"));
    EXPECT_TRUE(saveWritesOver("a.JPeG"));
    EXPECT_THROW(saveFile(dir.path(), "a.bmp", 70, false), Exception);
    fixtures::writeBytes(dir.file("bad.jpg"), {'x', 'y'});
    EXPECT_THROW(saveFile(dir.path(), "bad.jpg", 70, false), preview::ELoadError);
    EXPECT_EQ(fixtures::readBytes(dir.file("bad.jpg")), (std::vector<uint8_t>{'x', 'y'}));
}

TEST(Save, AFullDiskLeavesTheOldFile) {
    TempDir dir;
    fixtures::writeCjpeg(dir.file("a.jpg"), photo(40, 40), "");
    const std::vector<uint8_t> before = fixtures::readBytes(dir.file("a.jpg"));
    {
        // The full disk lasts only for this block, so the checks after it run under normal
        // conditions.
        const FullDisk disk;
        EXPECT_THROW(saveFile(dir.path(), "a.jpg", 10, false), EWriteError);
    }
    EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")), before);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(PaletteForGif, DeepPicturesGoThroughJpegToAtMost236Colours) {
    const TBitmap deep = photo(30, 20);
    EXPECT_FALSE(hasPalette(deep));
    const TBitmap reduced = paletteForGif(deep);
    EXPECT_EQ(reduced.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_LE(reduced.Palette().size(), 236u);
    EXPECT_EQ(reduced.Width(), 30);

    const TBitmap grey = fixtures::photoIn(30, 20, TPixelFormat::pf4bit);
    EXPECT_TRUE(hasPalette(grey));
    // A picture that already has a palette comes back with its pixel bytes unchanged; only the
    // deep one is reduced.
    EXPECT_EQ(paletteForGif(grey).Bits(), grey.Bits());
}

TEST(SaveAs, WritesByExtensionAndReadsBack) {
    TempDir dir;
    const TBitmap picture = photo(23, 11);
    ASSERT_TRUE(saveAs(dir.file("x.bmp"), picture));
    TBitmap bmp;
    bmp.LoadFromFile(dir.file("x.bmp"));
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(bmp.Bits(), picture.Bits());

    ASSERT_TRUE(saveAs(dir.file("x.jpg"), picture));
    fixtures::writePpm(dir.file("x.ppm"), picture);
    // saveAs takes no quality, so matching cjpeg's size at 90 pins the one it uses. Only the
    // lengths are compared.
    EXPECT_EQ(fixtures::readBytes(dir.file("x.jpg")).size(),
              fixtures::runTool("cjpeg -baseline -quality 90 '" + dir.file("x.ppm") + "'").size());

    // A palette picture goes into the GIF as it is.
    const TBitmap indexed = fixtures::photoIn(23, 11, TPixelFormat::pf8bit);
    ASSERT_TRUE(saveAs(dir.file("x.gif"), indexed));
    TGifFile gif;
    gif.LoadFromFile(dir.file("x.gif"));
    const std::unique_ptr<TBitmap> back = gif.ToBitmap();
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 23; ++x) {
            ASSERT_EQ(back->Pixel(x, y), indexed.Pixel(x, y)) << x << "," << y;
        }
    }

    // An unknown extension is refused by the return value, not by an exception, and must not leave
    // an empty file behind.
    const std::size_t before = entries(dir.path());
    EXPECT_FALSE(saveAs(dir.file("x.tga"), picture));
    EXPECT_EQ(entries(dir.path()), before);
}

// The conversion matrix, with the source checked unchanged and the target read back.
struct ConvertCase {
    const char* source;
    const char* target;
    // Only a BMP source is made in this format; for the others it just appears in the test's name.
    TPixelFormat sourceFormat;  // of a BMP source
    // Whether beforeReduction is to be called, as when a 24-bit picture goes into a GIF, which
    // holds at most 256 colours.
    bool reduces;
    TPixelFormat targetFormat;  // as read back
};
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.source << " (" << c.sourceFormat << ") -> " << c.target << " (" << c.targetFormat
        << ")" << (c.reduces ? ", reduced" : "");
}
class Convert : public ::testing::TestWithParam<ConvertCase> {};
TEST_P(Convert, WritesTheTargetOnly) {
    const ConvertCase& c = GetParam();
    TempDir dir;
    const std::string ext = fileTypeOf(c.source);
    if (ext == ".bmp") {
        fixtures::photoIn(19, 13, c.sourceFormat).SaveToFile(dir.file(c.source));
    } else if (ext == ".gif") {
        saveAs(dir.file(c.source), fixtures::photoIn(19, 13, TPixelFormat::pf8bit));
    } else {
        fixtures::writeCjpeg(dir.file(c.source), photo(19, 13), "");
    }
    const std::vector<uint8_t> sourceBytes = fixtures::readBytes(dir.file(c.source));
    int notices = 0;
    ConvertHooks hooks;
    hooks.beforeReduction = [&] { ++notices; };
    EXPECT_EQ(convertFile(dir.path(), c.source, c.target, hooks), ConvertResult::Written);
    EXPECT_EQ(notices, c.reduces ? 1 : 0);
    EXPECT_EQ(fixtures::readBytes(dir.file(c.source)), sourceBytes);
    const preview::Loaded back = preview::load(dir.path(), c.target);
    EXPECT_EQ(back.bitmap.Width(), 19);
    EXPECT_EQ(back.bitmap.Height(), 13);
    EXPECT_EQ(back.bitmap.PixelFormat(), c.targetFormat);
    // The source and the target, and no temporary file.
    EXPECT_EQ(entries(dir.path()), 2u);
}
// Only the 24-bit pictures bound for a GIF are reduced. The 1-bit BMP is not, yet it reads back
// with 8 bits like the other GIF targets.
INSTANTIATE_TEST_SUITE_P(
    Matrix, Convert,
    ::testing::Values(
        ConvertCase{"a.jpg", "a.gif", TPixelFormat::pf24bit, true, TPixelFormat::pf8bit},
        ConvertCase{"a.jpg", "a.bmp", TPixelFormat::pf24bit, false, TPixelFormat::pf24bit},
        ConvertCase{"a.jpeg", "a.bmp", TPixelFormat::pf24bit, false, TPixelFormat::pf24bit},
        ConvertCase{"a.gif", "a.jpg", TPixelFormat::pf8bit, false, TPixelFormat::pf24bit},
        ConvertCase{"a.gif", "a.bmp", TPixelFormat::pf8bit, false, TPixelFormat::pf8bit},
        ConvertCase{"a.bmp", "a.jpg", TPixelFormat::pf24bit, false, TPixelFormat::pf24bit},
        ConvertCase{"a.bmp", "a.gif", TPixelFormat::pf24bit, true, TPixelFormat::pf8bit},
        ConvertCase{"a.b.BMP", "a.b.gif", TPixelFormat::pf8bit, false, TPixelFormat::pf8bit},
        ConvertCase{"a.bmp", "a.gif", TPixelFormat::pf1bit, false, TPixelFormat::pf8bit}),
    [](const auto& p) {
        // The format is part of the name because a.bmp to a.gif occurs twice, once from 24 bits
        // and once from 1 bit; without it the two tests would share a name.
        return paramnames::identifier(std::string(p.param.source) + "_" +
                                      pixelFormatName(p.param.sourceFormat) + "_to_" +
                                      p.param.target);
    });

TEST(Convert, SkipsAndFailsWithoutWriting) {
    TempDir dir;
    photo(8, 8).SaveToFile(dir.file("a.bmp"));
    fixtures::writeBytes(dir.file("a.txt"), {'h', 'i'});
    fixtures::writeBytes(dir.file("bad.jpg"), {0xFF, 0xD8, 0xFF, 0x00});
    fixtures::writeBytes(dir.file("a.jpg"), {'o', 'l', 'd'});
    // No confirmOverwrite is set here, so an existing target is kept: the a.jpg holding "old"
    // survives the conversion below.
    const ConvertHooks keep;
    EXPECT_EQ(convertFile(dir.path(), "a.bmp", "a.BMP", keep), ConvertResult::SameFormat);
    EXPECT_EQ(convertFile(dir.path(), "a.txt", "a.gif", keep), ConvertResult::UnknownSource);
    EXPECT_EQ(convertFile(dir.path(), "a.bmp", "a.tga", keep), ConvertResult::UnknownTarget);
    EXPECT_EQ(convertFile(dir.path(), "a.bmp", "a.jpg", keep), ConvertResult::Kept);
    EXPECT_EQ(fixtures::readBytes(dir.file("a.jpg")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_THROW(convertFile(dir.path(), "bad.jpg", "bad.bmp", keep), Exception);
    // The four files written above: no refused or failed conversion has added a target such as
    // a.gif or bad.bmp.
    EXPECT_EQ(entries(dir.path()), 4u);

    std::string asked;
    ConvertHooks replace;
    // The hook is given the full path, and its true lets convertFile overwrite.
    replace.confirmOverwrite = [&](const std::string& target) {
        asked = target;
        return true;
    };
    EXPECT_EQ(convertFile(dir.path(), "a.bmp", "a.jpg", replace), ConvertResult::Written);
    EXPECT_EQ(asked, dir.file("a.jpg"));
    EXPECT_EQ(preview::load(dir.path(), "a.jpg").bitmap.Width(), 8);
}

}  // namespace
}  // namespace lumaq::saving
