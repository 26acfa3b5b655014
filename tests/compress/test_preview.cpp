/*
 * Checks what the preview reports for one picture: the two hint texts, the byte sizes, the
 * percentage, the pixel formats and the error a bad file raises. Tests that need a file write it
 * into their own TempDir, pass it through load, compress, fileSize or run, and compare the outcome
 * with a value reached by another road. For re-encoded sizes that road is the djpeg and cjpeg
 * command line tools, so these must be installed and must produce the same byte counts as the
 * program's own codec. Hint texts are compared character by character, so a change of wording in
 * the program needs the same change here.
 */
#include "compress/core/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <limits>

#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "paramnames.h"
#include "support/tempdir.h"

namespace lumaq::preview {
namespace {

namespace fs = std::filesystem;
using fixtures::photo;

// The two tails are not interchangeable: the wording for full screen differs by one character (螢
// here, 屏 below), and the compressed one has two commas after the percent sign. Merging them into
// one constant would break the comparisons.
const std::string kOriginalTail = "Byte,右鍵瀏覽,左鍵拖動瀏覽,雙擊全螢幕瀏覽";
const std::string kCompressedTail = "%,,右鍵瀏覽,左鍵拖動瀏覽,雙擊全屏幕瀏覽";

// Asks the file system directly, so the expected size does not depend on the fileSize function
// under test.
std::uint64_t sizeOf(const std::string& path) {
    return fs::file_size(path);
}

// What libjpeg's own tools make of the file at `quality`: djpeg decodes as the program does
// (block smoothing, fancy upsampling), cjpeg encodes with the defaults and forced baseline
// tables. The size of that is the size the preview must report.
std::uint64_t referenceSize(const std::string& file, int quality, const std::string& extra) {
    // With -ppm the pixels pass between the tools uncompressed, so the only lossy step after
    // decoding is the cjpeg one. An empty `extra` leaves just a spare blank in the command.
    const std::string out = fixtures::runTool("djpeg -ppm '" + file + "' | cjpeg -baseline " +
                                              extra + " -quality " + std::to_string(quality));
    return out.size();
}

// The same for a grey file, which the program decodes to 236 dithered grey levels and then
// re-encodes in colour: djpeg quantises alike, and the grey levels become RGB triples here.
std::uint64_t greyReferenceSize(const TempDir& dir, const std::string& file, int quality) {
    // With -colors 236 djpeg reduces the picture to at most that many levels, and for a grey file
    // -pnm then gives a binary PGM with one byte per pixel.
    const std::string pgm = fixtures::runTool("djpeg -colors 236 -pnm '" + file + "'");
    int width = 0, height = 0, maxval = 0, used = 0;
    // %n stores how many characters were read but is not counted in the result, so a complete
    // header gives 3, not 4.
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &maxval, &used) != 3) {
        throw std::runtime_error("djpeg did not write a PGM");
    }
    // One whitespace byte separates the header from the pixels. For "P5\n97 61\n255\n" `used` is
    // 12, the newline is byte 12, and the pixels start at 13.
    const std::size_t start = static_cast<std::size_t>(used) + 1;
    TBitmap rgb(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // PGM rows have no padding, so pixel (x, y) is at y * width + x: with width 97, pixel
            // (2, 1) is byte 99 after the header. at() throws if the tool wrote fewer pixels than
            // the header promises.
            const auto v =
                static_cast<uint8_t>(pgm.at(start + static_cast<std::size_t>(y) * width + x));
            // The three bytes are equal, so the order of the colour channels in a row does not
            // matter.
            uint8_t* p = rgb.ScanLine(y) + 3 * x;
            p[0] = p[1] = p[2] = v;
        }
    }
    // cjpeg would encode a PGM as a one-component JPEG, which is smaller. Going through a PPM
    // makes it encode three components, as the program does for a grey source.
    fixtures::writePpm(dir.file("grey.ppm"), rgb);
    return fixtures::runTool("cjpeg -baseline -quality " + std::to_string(quality) + " '" +
                             dir.file("grey.ppm") + "'")
        .size();
}

TEST(ColorName, EveryPixelFormat) {
    EXPECT_EQ(colorName(TPixelFormat::pf1bit), "2");
    EXPECT_EQ(colorName(TPixelFormat::pf4bit), "16");
    EXPECT_EQ(colorName(TPixelFormat::pf8bit), "256");
    EXPECT_EQ(colorName(TPixelFormat::pf15bit), "32K");
    EXPECT_EQ(colorName(TPixelFormat::pf16bit), "64K");
    EXPECT_EQ(colorName(TPixelFormat::pf24bit), "16M");
    EXPECT_EQ(colorName(TPixelFormat::pf32bit), "4G");
    // The last two formats name no fixed depth; they are reported like 24 bit.
    EXPECT_EQ(colorName(TPixelFormat::pfDevice), "16M");
    EXPECT_EQ(colorName(TPixelFormat::pfCustom), "16M");
}

struct RatioCase {
    std::uint64_t newSize, fileSize, ratio;
};
// gtest finds PrintTo through the namespace of its argument, so it has to stay beside the struct;
// otherwise a failure would show the case as raw bytes.
void PrintTo(const RatioCase& c, std::ostream* os) {
    *os << c.newSize << " of " << c.fileSize << " is " << c.ratio << "%";
}
class Ratio : public ::testing::TestWithParam<RatioCase> {};
// The percentage is rounded down: 3699 of 10000 is 36.99 and gives 36. A file size of 0 gives 0
// instead of a division by zero. With kMax, kMax / 2 is exactly half of kMax - 1 and gives 50, but
// a hair under half of kMax and gives 49. A result too large for 64 bits, as in kMax of 1, stays
// at kMax.
TEST_P(Ratio, TruncatesExactly) {
    EXPECT_EQ(ratioPercent(GetParam().newSize, GetParam().fileSize), GetParam().ratio);
}
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
INSTANTIATE_TEST_SUITE_P(
    Cases, Ratio,
    ::testing::Values(RatioCase{45678, 123456, 36}, RatioCase{3699, 10000, 36},
                      RatioCase{3700, 10000, 37}, RatioCase{150000, 123456, 121},
                      RatioCase{0, 5, 0}, RatioCase{7, 0, 0},
                      // newSize * 100 does not fit 64 bits here.
                      RatioCase{kMax, kMax, 100}, RatioCase{kMax / 2, kMax - 1, 50},
                      RatioCase{kMax / 2, kMax, 49}, RatioCase{(1ull << 62) + 1, 1ull << 61, 200},
                      RatioCase{kMax, 1, kMax}),
    [](const auto& p) {
        return paramnames::identifier(std::to_string(p.param.newSize) + "_of_" +
                                      std::to_string(p.param.fileSize));
    });

// The bitmap is never painted, because the text depends only on its size and format. 45678 * 100 /
// 123456 is 36.9995 and shows as 36; 150000 gives 121.5 and shows as 121.
TEST(Hints, MatchTheDocumentedExample) {
    const TBitmap picture(640, 480, TPixelFormat::pf24bit);
    EXPECT_EQ(originalHint("/pic/a.jpg", picture, 123456),
              "原圖像/pic/a.jpg,大小為640*480,16M色,123456Byte,右鍵瀏覽,左鍵拖動瀏覽,"
              "雙擊全螢幕瀏覽");
    EXPECT_EQ(compressedHint(640, 480, 45678, ratioPercent(45678, 123456)),
              "壓縮後的圖像大小為640*480,45678Byte,為原圖像的36%,,右鍵瀏覽,左鍵拖動瀏覽,"
              "雙擊全屏幕瀏覽");
    EXPECT_EQ(compressedHint(640, 480, 150000, ratioPercent(150000, 123456)),
              "壓縮後的圖像大小為640*480,150000Byte,為原圖像的121%,,右鍵瀏覽,左鍵拖動瀏覽,"
              "雙擊全屏幕瀏覽");
}

// The folders need not exist, since only the text of the path is worked on. A name with a
// subfolder still counts as relative, an absolute name ignores the folder, and an empty name stays
// empty instead of turning into the folder itself.
TEST(ResolvePath, BareNamesJoinTheShownFolder) {
    EXPECT_EQ(resolvePath("/pics", "a.jpg"), "/pics/a.jpg");
    EXPECT_EQ(resolvePath("/pics/", "a.jpg"), "/pics/a.jpg");
    EXPECT_EQ(resolvePath("/pics", "sub/a.jpg"), "/pics/sub/a.jpg");
    EXPECT_EQ(resolvePath("/pics", "/other/a.jpg"), "/other/a.jpg");
    EXPECT_EQ(resolvePath("/pics", ""), "");
}

// JPEG sources: the original hint, and a re-encoding whose size libjpeg's tools confirm.
struct JpegCase {
    const char* name;
    const char* cjpegOptions;  // how the source is made
    const char* reencode;      // the kind the re-encoding must keep
    const char* colors;
};
void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name << " (cjpeg " << c.cjpegOptions << ", " << c.colors << " colours)";
}
// The plain TEST cases with this suite name do not use the fixture. gtest lists the parameterised
// ones apart from them, under the prefix Kinds/.
class JpegPreview : public ::testing::TestWithParam<JpegCase> {};
TEST_P(JpegPreview, HintsAndSizes) {
    const JpegCase& c = GetParam();
    TempDir dir;
    fixtures::writeCjpeg(dir.file(c.name), photo(97, 61), c.cjpegOptions);
    const std::string file = dir.file(c.name);
    const std::uint64_t size = sizeOf(file);

    // The file name is absolute, so the folder must play no part; one that does not exist shows
    // that it is not consulted.
    const Result r = run("/nowhere", file, 40, false);
    EXPECT_EQ(r.fileSize, size);
    // The hint repeats the name just as it was passed in, here the full path.
    EXPECT_EQ(r.originalHint, "原圖像" + file + ",大小為97*61," + c.colors + "色," +
                                  std::to_string(size) + kOriginalTail);
    // "256" marks the grey source, which needs the reference that turns grey levels into RGB. That
    // road ignores `reencode`.
    const std::uint64_t expected = std::string(c.colors) == "256"
                                       ? greyReferenceSize(dir, file, 40)
                                       : referenceSize(file, 40, c.reencode);
    EXPECT_EQ(r.compressed.newSize, expected);
    EXPECT_EQ(r.compressed.hint, "壓縮後的圖像大小為97*61," + std::to_string(expected) +
                                     "Byte,為原圖像的" + std::to_string(expected * 100 / size) +
                                     kCompressedTail);
    EXPECT_EQ(r.compressed.bitmap.Width(), 97);
    EXPECT_EQ(r.compressed.bitmap.Height(), 61);
    // This holds for the grey source too: it loads as 8 bit, but its re-encoding has three
    // components and decodes to 24 bit.
    EXPECT_EQ(r.compressed.bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(r.original.Width(), 97);
}
INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegPreview,
    ::testing::Values(JpegCase{"colour.jpg", "-quality 85", "", "16M"},
                      JpegCase{"progressive.jpg", "-quality 85 -progressive", "-progressive",
                               "16M"},
                      // A grey file decodes to 8 bits; its re-encoding is in colour.
                      JpegCase{"grey.jpg", "-quality 85 -grayscale", "", "256"}),
    [](const auto& p) {
        // Test names may not contain a dot, so "colour.jpg" becomes "colour". The part before the
        // dot must therefore differ between cases.
        std::string n = p.param.name;
        return n.substr(0, n.find('.'));
    });

TEST(JpegPreview, ProgressiveSourceStaysProgressive) {
    TempDir dir;
    fixtures::writeCjpeg(dir.file("p.jpg"), photo(64, 48), "-progressive");
    Loaded loaded = load("", dir.file("p.jpg"));
    ASSERT_TRUE(loaded.progressive);
    const std::uint64_t baseline = referenceSize(dir.file("p.jpg"), 70, "");
    const std::uint64_t progressive = referenceSize(dir.file("p.jpg"), 70, "-progressive");
    // If both kinds came out equally long, the last check could not tell which one was used.
    ASSERT_NE(baseline, progressive);
    // The final 1 is a placeholder file size. It would make the ratio meaningless, but only
    // newSize is looked at.
    EXPECT_EQ(compress(loaded, 70, false, 1).newSize, progressive);
}

// Grey mode acts on the decoding of the encoded bytes, not on the encoding, so size and hint must
// equal those of the colour run while the shown bitmap becomes 8 bit with a palette of pure greys.
TEST(JpegPreview, GreyModeDecodesGreyAndReportsTheColourSize) {
    TempDir dir;
    fixtures::writeCjpeg(dir.file("a.jpg"), photo(50, 40), "");
    const Result colour = run("", dir.file("a.jpg"), 70, false);
    const Result grey = run("", dir.file("a.jpg"), 70, true);
    EXPECT_EQ(grey.compressed.newSize, colour.compressed.newSize);
    EXPECT_EQ(grey.compressed.hint, colour.compressed.hint);
    EXPECT_EQ(grey.compressed.bitmap.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_LE(grey.compressed.bitmap.Palette().size(), 236u);
    for (const TRGB& c : grey.compressed.bitmap.Palette()) {
        EXPECT_TRUE(c.r == c.g && c.g == c.b);
    }
    // The original pane is untouched by grey mode.
    EXPECT_EQ(grey.originalHint, colour.originalHint);
}

// libjpeg raises a quality of 0 to 1, so the two sizes are equal. The comparison with 100 shows
// that quality has an effect at all.
TEST(JpegPreview, QualityZeroEncodesLikeOne) {
    TempDir dir;
    fixtures::writeCjpeg(dir.file("a.jpg"), photo(80, 60), "");
    const auto size = [&](int q) {
        return run("", dir.file("a.jpg"), q, false).compressed.newSize;
    };
    EXPECT_EQ(size(0), size(1));
    EXPECT_LT(size(1), size(100));
}

TEST(JpegPreview, RatioAboveHundredForALargerReencoding) {
    TempDir dir;
    fixtures::writeCjpeg(dir.file("small.jpg"), photo(120, 90), "-quality 5");
    const std::uint64_t size = sizeOf(dir.file("small.jpg"));
    const Result r = run("", dir.file("small.jpg"), 100, false);
    // Being larger is not enough for the last check, since the ratio is rounded down: 1005 bytes
    // from 1000 would still give 100. Going from quality 5 to 100 leaves a wide margin.
    ASSERT_GT(r.compressed.newSize, size);
    EXPECT_EQ(r.compressed.ratio, r.compressed.newSize * 100 / size);
    EXPECT_GT(r.compressed.ratio, 100u);
}

// BMP sources in each pixel format, written by the BMP writer in that format.
struct BmpCase {
    TPixelFormat format;
    const char* colors;
};
void PrintTo(const BmpCase& c, std::ostream* os) {
    *os << c.format << " (" << c.colors << " colours)";
}
class BmpPreview : public ::testing::TestWithParam<BmpCase> {};
TEST_P(BmpPreview, ColourCountAndSizes) {
    TempDir dir;
    const TBitmap source = fixtures::photoIn(33, 17, GetParam().format);
    source.SaveToFile(dir.file("a.bmp"));
    const std::uint64_t size = sizeOf(dir.file("a.bmp"));

    const Result r = run(dir.path(), "a.bmp", 70, false);
    // The loader must keep the stored format, because the colour count in the hint is derived from
    // it.
    EXPECT_EQ(r.original.PixelFormat(), GetParam().format);
    EXPECT_EQ(r.originalHint, "原圖像a.bmp,大小為33*17," + std::string(GetParam().colors) + "色," +
                                  std::to_string(size) + kOriginalTail);
    // The re-encoding is of exactly the file's colours.
    TBitmap colours = source;
    // The reference starts from the source bitmap, not from the loaded one, so a colour changed by
    // the BMP reader or writer can show up as a different size.
    colours.SetPixelFormat(TPixelFormat::pf24bit);
    fixtures::writePpm(dir.file("a.ppm"), colours);
    const std::uint64_t expected =
        fixtures::runTool("cjpeg -baseline -quality 70 '" + dir.file("a.ppm") + "'").size();
    EXPECT_EQ(r.compressed.newSize, expected);
    EXPECT_EQ(r.compressed.hint, "壓縮後的圖像大小為33*17," + std::to_string(expected) +
                                     "Byte,為原圖像的" + std::to_string(expected * 100 / size) +
                                     kCompressedTail);
}
INSTANTIATE_TEST_SUITE_P(
    Formats, BmpPreview,
    ::testing::Values(BmpCase{TPixelFormat::pf1bit, "2"}, BmpCase{TPixelFormat::pf4bit, "16"},
                      BmpCase{TPixelFormat::pf8bit, "256"}, BmpCase{TPixelFormat::pf15bit, "32K"},
                      BmpCase{TPixelFormat::pf16bit, "64K"}, BmpCase{TPixelFormat::pf24bit, "16M"},
                      BmpCase{TPixelFormat::pf32bit, "4G"}),
    [](const auto& p) { return std::string(pixelFormatName(p.param.format)); });

// The last argument of solidFrame is an index into this table: 0 is red, 1 blue, 2 green.
const std::vector<TRGB> kGifPalette = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {9, 9, 9}};

// The three frames have different colours, so red at (5, 5) can only come from the first. The hint
// says 256 although the palette has four entries, because the count follows the pixel format, not
// the colours in use.
TEST(GifPreview, FirstImageOnly) {
    TempDir dir;
    fixtures::writeBytes(
        dir.file("anim.gif"),
        fixtures::gifBytes(12, 8, kGifPalette,
                           {fixtures::solidFrame(12, 8, 0), fixtures::solidFrame(12, 8, 1),
                            fixtures::solidFrame(12, 8, 2)}));
    const std::uint64_t size = sizeOf(dir.file("anim.gif"));
    const Result r = run(dir.path(), "anim.gif", 70, false);
    EXPECT_EQ(r.original.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(r.original.Pixel(5, 5), (TRGB{255, 0, 0}));
    EXPECT_EQ(r.originalHint,
              "原圖像anim.gif,大小為12*8,256色," + std::to_string(size) + kOriginalTail);
    // JPEG is lossy, so the red is checked with margins; a blue or green frame would fail the
    // first of them.
    const TRGB shown = r.compressed.bitmap.Pixel(5, 5);
    EXPECT_GT(shown.r, 200);
    EXPECT_LT(shown.b, 60);
}

// Files that the load step must refuse, and one that it must let through.
struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
};
// Prints the length instead of the content, which may be binary.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name << " (" << c.bytes.size() << " bytes)";
}
class LoadError : public ::testing::TestWithParam<BadCase> {};
// Checks load alone and then run, which must hand on the same error type and not wrap or replace
// it.
TEST_P(LoadError, IsTheLoadErrorStep) {
    TempDir dir;
    fixtures::writeBytes(dir.file(GetParam().name), GetParam().bytes);
    EXPECT_THROW(load(dir.path(), GetParam().name), ELoadError);
    EXPECT_THROW(run(dir.path(), GetParam().name, 70, false), ELoadError);
}
// The cases cover empty files, a GIF with a proper header but no image, headers that break off,
// and plain text. text.txt goes to the JPEG reader, as any unknown extension does.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadError,
    ::testing::Values(BadCase{"empty.gif", {}}, BadCase{"empty.bmp", {}},
                      BadCase{"noimage.gif", fixtures::gifBytes(4, 4, kGifPalette, {})},
                      BadCase{"text.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}},
                      BadCase{"text.txt", {'h', 'e', 'l', 'l', 'o'}},
                      BadCase{"bad.bmp", {'B', 'M', 1, 2, 3}},
                      BadCase{"bad.gif", {'G', 'I', 'F', '8', '9', 'a', 1}}),
    [](const auto& p) {
        // The extension stays in the name, because "empty" and "bad" each occur with two
        // extensions and gtest rejects duplicate names.
        std::string n = p.param.name;
        return n.substr(0, n.find('.')) + "_" + n.substr(n.find('.') + 1);
    });

TEST(LoadError, MissingFileAndEmptyName) {
    TempDir dir;
    EXPECT_THROW(load(dir.path(), "missing.jpg"), ELoadError);
    EXPECT_THROW(load(dir.path(), "missing.bmp"), ELoadError);
    EXPECT_THROW(load(dir.path(), "missing.gif"), ELoadError);
    // An empty name must fail as a load error too, and not be taken for the folder.
    EXPECT_THROW(load(dir.path(), ""), ELoadError);
}

TEST(LoadError, EmptyJpegPassesTheLoadStepAndFailsDecoding) {
    TempDir dir;
    fixtures::writeBytes(dir.file("empty.jpg"), {});
    // Written out instead of using EXPECT_THROW because the message is checked as well, and
    // because the two wrong outcomes, no error and a load error, get their own texts.
    try {
        load(dir.path(), "empty.jpg");
        FAIL() << "an empty JPEG cannot decode";
    } catch (const ELoadError&) {
        FAIL() << "an empty JPEG has no header to refuse";
    } catch (const EJPEG& e) {
        // rfind with position 0 can match only at the start, so this tests for a prefix. The error
        // number after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u);
    }
}

// The reader goes by the extension only, folded to lower case.
struct ExtensionCase {
    const char* name;
    const char* content;  // "gif", "bmp" or "jpg"
    bool loads;
    // Read only when `loads` is true; refused cases fill in pfDevice.
    TPixelFormat format;
};
void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.name << " holding " << c.content << (c.loads ? " loads as " : " is refused")
        << (c.loads ? pixelFormatName(c.format) : "");
}
class Extension : public ::testing::TestWithParam<ExtensionCase> {};
// The content is written under the given name whatever its extension says, so name and content can
// disagree.
TEST_P(Extension, PicksTheReader) {
    const ExtensionCase& c = GetParam();
    TempDir dir;
    const std::string content = c.content;
    if (content == "gif") {
        fixtures::writeBytes(dir.file(c.name), fixtures::gifBytes(6, 5, kGifPalette,
                                                                  {fixtures::solidFrame(6, 5, 1)}));
    } else if (content == "bmp") {
        photo(6, 5).SaveToFile(dir.file(c.name));
    } else {
        fixtures::writeCjpeg(dir.file(c.name), photo(6, 5), "");
    }
    if (!c.loads) {
        EXPECT_THROW(load(dir.path(), c.name), ELoadError);
        return;
    }
    const Loaded loaded = load(dir.path(), c.name);
    EXPECT_EQ(loaded.bitmap.Width(), 6);
    EXPECT_EQ(loaded.bitmap.PixelFormat(), c.format);
}
// Case does not matter, only the last extension counts ("a.gif.bmp" goes to the BMP reader), and a
// name with an unknown extension or none goes to the JPEG reader, so pic.txt loads as long as it
// holds a JPEG.
INSTANTIATE_TEST_SUITE_P(
    Names, Extension,
    ::testing::Values(ExtensionCase{"PIC.GIF", "gif", true, TPixelFormat::pf8bit},
                      ExtensionCase{"pic.Bmp", "bmp", true, TPixelFormat::pf24bit},
                      ExtensionCase{"pic.jpeg", "jpg", true, TPixelFormat::pf24bit},
                      ExtensionCase{"pic.jpe", "jpg", true, TPixelFormat::pf24bit},
                      ExtensionCase{"pic.txt", "jpg", true, TPixelFormat::pf24bit},
                      ExtensionCase{"noext", "jpg", true, TPixelFormat::pf24bit},
                      // A BMP or GIF under another name is read as JPEG and refused.
                      ExtensionCase{"bmp.txt", "bmp", false, TPixelFormat::pfDevice},
                      ExtensionCase{"gif.jpeg", "gif", false, TPixelFormat::pfDevice},
                      ExtensionCase{"jpg.gif", "jpg", false, TPixelFormat::pfDevice},
                      ExtensionCase{"a.gif.bmp", "gif", false, TPixelFormat::pfDevice}),
    [](const auto& p) {
        return paramnames::identifier(std::string(p.param.name) + "_holding_" + p.param.content);
    });

// Changes the working folder for one scope. The setting belongs to the whole process, so it has to
// be put back even when an assertion or an exception ends the test early, or later tests would
// start in the wrong place.
class WorkingFolder {
  public:
    // saved_ is filled before the body runs, so it holds the old folder and not the new one.
    explicit WorkingFolder(const std::string& path) : saved_(fs::current_path()) {
        fs::current_path(path);
    }
    ~WorkingFolder() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

// Both folders hold an x.bmp, one 10*7 and one 21*3, so the width tells which file was read.
TEST(BareName, StandsForTheShownFolderNotTheWorkingFolder) {
    TempDir shown, cwd;
    photo(10, 7).SaveToFile(shown.file("x.bmp"));
    photo(21, 3).SaveToFile(cwd.file("x.bmp"));
    // Declared after the two TempDirs and so destroyed before them: the process has left the
    // folder by the time its TempDir goes.
    const WorkingFolder in(cwd.path());
    const Result r = run(shown.path(), "x.bmp", 70, false);
    EXPECT_EQ(r.original.Width(), 10);
    EXPECT_EQ(r.fileSize, sizeOf(shown.file("x.bmp")));
    EXPECT_EQ(r.originalHint.rfind("原圖像x.bmp,大小為10*7,16M色,", 0), 0u);
    // A name that exists only in the working folder is not found.
    photo(4, 4).SaveToFile(cwd.file("only-here.bmp"));
    // The file is there in the working folder, so a fallback to that folder would load it and
    // raise nothing.
    EXPECT_THROW(run(shown.path(), "only-here.bmp", 70, false), ELoadError);
}

// The fifth argument of run asks for viewing only. The quality is still passed but must have no
// effect.
TEST(ViewOnly, LeavesTheCompressedPartEmpty) {
    TempDir dir;
    photo(8, 8).SaveToFile(dir.file("a.bmp"));
    const Result r = run(dir.path(), "a.bmp", 70, false, true);
    EXPECT_FALSE(r.originalHint.empty());
    EXPECT_TRUE(r.compressed.hint.empty());
    EXPECT_TRUE(r.compressed.bitmap.Empty());
}

// Measuring a missing file raises EFOpenError, whereas loading one raises ELoadError. The second
// file has no extension and is no picture, which is fine because it is measured and never decoded.
TEST(FileSize, MissingFileIsAnOpenError) {
    TempDir dir;
    EXPECT_THROW(fileSize(dir.path(), "gone.jpg"), EFOpenError);
    fixtures::writeBytes(dir.file("five"), {1, 2, 3, 4, 5});
    EXPECT_EQ(fileSize(dir.path(), "five"), 5u);
}

}  // namespace
}  // namespace lumaq::preview
