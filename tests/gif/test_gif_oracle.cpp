// GIFs written by ImageMagick and gifsicle decode to the colours ImageMagick itself reports,
// pixel for pixel; GIFs written by our writer read back in ImageMagick with the same pixels.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gif/giffile.h"
#include "imaging/memorystream.h"
#include "paramnames.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

using Bytes = std::vector<uint8_t>;

// The shell looks the tool up and gives status 0 if it finds it. The name goes into the command
// unquoted, so it must be a plain word.
bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns void because ASSERT_EQ needs that. A failed command ends only this function; the calling
// test goes on with whatever files exist.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened gives an empty result, which then fails the caller's comparison.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An RGB picture of w x h using `colors` distinct colours in patches and noise.
struct Rgb {
    int w, h;
    Bytes pixels;  // r, g, b per pixel, rows from the top
};

// colors must be at most 256, and no more than w * h if all are to appear. The C++ standard fixes
// the generator's output, so a seed gives the same picture everywhere.
Rgb makePicture(int w, int h, int colors, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::array<uint8_t, 3>> palette;
    for (int i = 0; i < colors; ++i) {
        // Blue is 255 - i, so the entries differ whatever red and green do.
        palette.push_back({static_cast<uint8_t>((i * 37 + 11) % 256),
                           static_cast<uint8_t>((i * 91 + seed) % 256),
                           static_cast<uint8_t>(255 - i)});
    }
    Rgb p{w, h, Bytes(static_cast<std::size_t>(w) * h * 3)};
    for (int i = 0; i < w * h; ++i) {
        // Patches are 3 x 2 pixels, and the random bit moves a pixel on by one colour: x = 6, y =
        // 4 gives (2 + 2) * 7 = 28 or 29, which with 16 colours is 12 or 13.
        const int x = i % w, y = i / w;
        // Every colour appears: the first pixels walk the palette, the rest are patches.
        const int c = i < colors ? i : ((x / 3 + y / 2) * 7 + static_cast<int>(rng() % 2)) % colors;
        std::copy(palette[static_cast<std::size_t>(c)].begin(),
                  palette[static_cast<std::size_t>(c)].end(), p.pixels.begin() + i * 3);
    }
    return p;
}

void writePpm(const std::string& path, const Rgb& p) {
    std::ofstream out(path, std::ios::binary);
    // The single newline after 255 ends the header; the raw bytes must follow at once.
    out << "P6\n" << p.w << " " << p.h << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.pixels.data()),
              static_cast<std::streamsize>(p.pixels.size()));
}

// Frame k as ImageMagick decodes it.
Bytes magickPixels(const TempDir& dir, const std::string& gif, int frame) {
    const std::string raw = dir.file("frame.rgb");
    // The quotes keep the shell from taking the brackets as a pattern. The rgb: format has no
    // header, just three bytes per pixel at depth 8, so the file compares directly with ourPixels.
    run("convert '" + gif + "[" + std::to_string(frame) + "]' -depth 8 rgb:'" + raw + "'");
    return readAll(raw);
}

// Frame k as our decoder gives it: indices through the local or the global table.
Bytes ourPixels(TGifFile& gif, int frame) {
    // frame counts from 0 as in ImageMagick, while GetSubImage, and Get below, count from 1.
    const TGifSubImage& s = gif.GetSubImage(frame + 1);
    const TColorTable& table = s.HasLocalColorTable ? *s.LocalColorTable : *gif.GlobalColorTable;
    Bytes out;
    for (int32_t r = 1; r <= s.Pixels.Rows(); ++r) {
        for (int32_t c = 1; c <= s.Pixels.Cols(); ++c) {
            const TRGB e = table.Entries[s.Pixels.Get(c, r)];
            out.insert(out.end(), {e.r, e.g, e.b});
        }
    }
    return out;
}

// frames is both the number of PPM files written before command runs and the number of sub-images
// expected in out.gif.
struct ForeignCase {
    const char* name;
    int w, h, colors;
    int frames;
    // Makes out.gif from frame0.ppm, frame1.ppm, ... in the folder given as $D.
    const char* command;
};
// GoogleTest finds this by argument-dependent lookup and prints it instead of the raw bytes of the
// struct.
void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name << " (" << c.w << "x" << c.h << ", " << c.colors << " colours, " << c.frames
        << " frames)";
}

class ForeignFiles : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFiles, DecodeToTheColoursImageMagickReports) {
    if (!haveTool("convert") || !haveTool("gifsicle")) {
        GTEST_SKIP() << "ImageMagick or gifsicle missing";
    }
    const ForeignCase& c = GetParam();
    TempDir dir;
    // Three frames from 41 x 27 with 64 colours come out as 41 x 27, 39 x 26 and 37 x 25 with 64,
    // 32 and 16 colours.
    for (int f = 0; f < c.frames; ++f) {
        // Later frames are smaller and use other colours, so they get local tables.
        const Rgb p = makePicture(c.w - 2 * f, c.h - f, std::max(2, c.colors >> f),
                                  static_cast<unsigned>(17 + f * 40));
        writePpm(dir.file("frame" + std::to_string(f) + ".ppm"), p);
    }
    // cd affects the child shell only, and the && chain makes a failed step fail the whole
    // command.
    run("cd '" + dir.path() + "' && D=. && " + c.command);
    const std::string path = dir.file("out.gif");

    TGifFile gif;
    gif.LoadFromFile(path);
    // Asserted, because the loop asks for each frame by number.
    ASSERT_EQ(gif.SubImages.size(), static_cast<std::size_t>(c.frames));
    for (int f = 0; f < c.frames; ++f) {
        const Bytes theirs = magickPixels(dir, path, f);
        const Bytes ours = ourPixels(gif, f);
        ASSERT_EQ(ours.size(), theirs.size()) << "frame " << f;
        // Compared as a bool, so a failure names the frame without printing the bytes.
        EXPECT_TRUE(ours == theirs) << "frame " << f << " differs";
    }
    // The first frame is also what the bitmap shows.
    const auto bmp = gif.ToBitmap();
    // Frame 0 was compared with ImageMagick above, so it serves as the reference here. It must be
    // as wide as the bitmap for the offset to hold: at width 17, pixel (2, 1) starts at byte (17 +
    // 2) * 3 = 57.
    const Bytes first = ourPixels(gif, 0);
    for (int y = 0; y < bmp->Height(); ++y) {
        for (int x = 0; x < bmp->Width(); ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * bmp->Width() + x) * 3;
            ASSERT_EQ(bmp->Pixel(x, y), (TRGB{first[i], first[i + 1], first[i + 2]}));
        }
    }
}

// Interlaced files store their rows in GIF's four passes, so those cases fail if the decoder
// leaves rows in file order. The gifsicle cases let convert write plain GIFs first and then
// rewrite them. Each name becomes part of a test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Writers, ForeignFiles,
    ::testing::Values(
        ForeignCase{"MagickTwoColours", 17, 9, 2, 1, "convert frame0.ppm out.gif"},
        ForeignCase{"MagickFourColoursInterlaced", 23, 31, 4, 1,
                    "convert frame0.ppm -interlace GIF out.gif"},
        ForeignCase{"MagickSixteenColoursOneColumn", 1, 37, 16, 1, "convert frame0.ppm out.gif"},
        ForeignCase{"Magick256Colours", 257, 129, 256, 1, "convert frame0.ppm out.gif"},
        ForeignCase{"Magick256ColoursInterlaced", 301, 203, 256, 1,
                    "convert frame0.ppm -interlace GIF out.gif"},
        ForeignCase{"MagickFramesWithLocalTables", 41, 27, 64, 3,
                    "convert -comment 'a comment' -loop 0 -delay 5 frame0.ppm frame1.ppm "
                    "frame2.ppm out.gif"},
        ForeignCase{"GifsicleInterlacedWithExtensions", 63, 45, 32, 1,
                    "convert frame0.ppm in.gif && gifsicle -i --comment hello --loopcount=3 "
                    "--app-extension LUMAQTST abc in.gif > out.gif"},
        ForeignCase{"GifsicleFramesOddSizes", 39, 7, 8, 2,
                    "convert frame0.ppm a.gif && convert frame1.ppm b.gif && "
                    "gifsicle --no-app-extensions a.gif b.gif > out.gif"},
        ForeignCase{"GifsicleLargeTable", 400, 300, 256, 1,
                    "convert frame0.ppm in.gif && gifsicle -O2 in.gif > out.gif"}),
    [](const auto& p) { return std::string(p.param.name); });

// An 8-bit bitmap: pixel (x, y) takes palette entry f(x, y).
template <class F>
std::unique_ptr<TBitmap> bitmapOf(int w, int h, int colors, F f) {
    // Green equals i, so up to 256 entries differ. f is called once per pixel, row by row from the
    // top, so a seeded generator gives a repeatable picture; it must return 0 to colors - 1.
    auto bmp = std::make_unique<TBitmap>(w, h, TPixelFormat::pf8bit);
    std::vector<TRGB> pal;
    for (int i = 0; i < colors; ++i) {
        pal.push_back(
            {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x5A)});
    }
    bmp->SetPalette(pal);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bmp->ScanLine(y)[x] = static_cast<uint8_t>(f(x, y));
        }
    }
    return bmp;
}

// Gives the layout of magickPixels: rows from the top, then red, green, blue.
Bytes rgbOf(const TBitmap& bmp) {
    Bytes out;
    for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x) {
            const TRGB c = bmp.Pixel(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    }
    return out;
}

struct OwnCase {
    const char* name;
    int w, h, colors;
    int pattern;  // 0 noise, 1 one colour, 2 stripes
};
void PrintTo(const OwnCase& c, std::ostream* os) {
    *os << c.name << " (" << c.w << "x" << c.h << ", " << c.colors << " colours)";
}

class OwnFiles : public ::testing::TestWithParam<OwnCase> {};

TEST_P(OwnFiles, ReadBackByImageMagickWithTheSamePixels) {
    if (!haveTool("convert")) {
        GTEST_SKIP() << "ImageMagick missing";
    }
    const OwnCase& c = GetParam();
    std::mt19937 rng(5);
    auto bmp = bitmapOf(c.w, c.h, c.colors, [&](int x, int y) {
        switch (c.pattern) {
            case 0:
                // The cast makes this branch an int like the others; a lambda without a stated
                // return type needs them all alike.
                return static_cast<int>(rng() % static_cast<unsigned>(c.colors));
            case 1:
                return 0;
            default:
                // Stripes 5 pixels wide that move on by one colour with each row: x = 12, y = 3
                // gives 2 + 3 = 5.
                return (x / 5 + y) % c.colors;
        }
    });
    // Taken before the bitmap is moved into the GIF, after which bmp can no longer be read.
    const Bytes expected = rgbOf(*bmp);
    TempDir dir;
    const std::string path = dir.file("ours.gif");
    TGifFile gif;
    gif.AddBitmap(std::move(bmp));
    gif.SaveToFile(path);
    EXPECT_EQ(magickPixels(dir, path, 0), expected);
    // And giflib's checker finds nothing to complain about.
    if (haveTool("giftext")) {
        run("giftext '" + path + "' > /dev/null");
    }
}

// In a one-colour picture the LZW strings grow by one pixel each time: 1, 2, 3 and so on. 4091 x
// 2046 equals 4091 x 4092 / 2, the sum of 1 to 4091, so the last string is exactly 4091 pixels
// long. With GIF's smallest code size of 2, codes 4 and 5 are clear and end, the string of 2
// pixels gets 6, and that of n pixels gets n + 4, here 4095. Another width or height would lose
// this case.
INSTANTIATE_TEST_SUITE_P(Pictures, OwnFiles,
                         ::testing::Values(OwnCase{"OnePixel", 1, 1, 1, 1},
                                           OwnCase{"TwoColoursNoise", 33, 17, 2, 0},
                                           OwnCase{"SixteenColourStripes", 101, 77, 16, 2},
                                           OwnCase{"FullTableNoise", 513, 301, 256, 0},
                                           OwnCase{"OneColourLarge", 3000, 2000, 1, 1},
                                           // 4091 x 2046 pixels of one colour: the last string
                                           // takes code 4095 and the end code follows it directly.
                                           OwnCase{"LastStringTakesCode4095", 4091, 2046, 1, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lumaq
