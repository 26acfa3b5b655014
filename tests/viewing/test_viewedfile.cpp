// Reading the viewed file by its extension, the message of each kind of file, the hint.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "gif/giffile.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"
#include "viewing/core/viewedfile.h"

namespace lumaq::viewer {
namespace {

// Covers the path from a file name to a picture or an error. The extension picks the format, the
// format picks the reader and the message texts, and a failed read throws an error carrying that
// format. Real files are written to a temporary folder and read back, using a picture of four
// colours in blocks of 4x4 pixels, few enough for a GIF palette to hold exactly.
TBitmap stripes(int width, int height) {
    TBitmap b(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = (x / 4) % 2 ? 255 : 0;
            p[1] = (y / 4) % 2 ? 255 : 0;
            p[2] = 128;
        }
    }
    return b;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // reader opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

const ViewedFormat Jpeg = formats::byType("jpg");
const ViewedFormat Bmp = formats::byType("bmp");
const ViewedFormat Gif = formats::byType("gif");
// A null format stands for a file the viewer does not read.
const ViewedFormat Other = nullptr;

// The extension needs a dot in the last path component: a bare "jpg" has none, and the dot in
// "dir.gif/a" belongs to the folder.
TEST(ViewedFormat, ByExtensionWithoutRegardToCase) {
    EXPECT_EQ(viewedFormat("a.jpg"), Jpeg);
    EXPECT_EQ(viewedFormat("a.JPEG"), Jpeg);
    EXPECT_EQ(viewedFormat("a.Bmp"), Bmp);
    EXPECT_EQ(viewedFormat("a.GIF"), Gif);
    EXPECT_EQ(viewedFormat("a.xyz"), Other);
    EXPECT_EQ(viewedFormat("jpg"), Other);
    EXPECT_EQ(viewedFormat("dir.gif/a"), Other);
}

TEST(LoadMessage, EachKindHasItsOwnTextAndCaption) {
    EXPECT_STREQ(loadMessage(Jpeg).text, "錯誤的JPG文件格式！");
    EXPECT_STREQ(loadMessage(Jpeg).caption, "錯誤");
    EXPECT_STREQ(loadMessage(Bmp).text, "錯誤的BMP文件格式！");
    EXPECT_STREQ(loadMessage(Bmp).caption, "錯誤");
    EXPECT_STREQ(loadMessage(Gif).text, "文件格式不对哟！");
    EXPECT_STREQ(loadMessage(Gif).caption, "錯誤！");
}

TEST(SurfaceHint, NamesTheFileAndItsSize) {
    EXPECT_EQ(surfaceHint("貓.jpg", 1001, 601),
              "文件貓.jpg,1001*601,ESC返回,-缩小,+放大,*返回,PGUP上一幅,PGDN下一幅");
}

class ReadViewedFile : public ::testing::Test {
  protected:
    // Each test gets a new fixture and thus its own folder, so files of one test are not seen by
    // another.
    TempDir dir;
};

TEST_F(ReadViewedFile, ReadsEachKindAtFullSize) {
    const TBitmap picture = stripes(37, 23);
    picture.SaveToFile(dir.file("a.BMP"));
    TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SaveToFile(dir.file("b.jpeg"));
    TGifFile gif;
    // The GIF takes ownership of a copy, which leaves the picture available for the comparisons
    // below.
    gif.AddBitmap(std::make_unique<TBitmap>(picture));
    gif.SaveToFile(dir.file("c.gif"));

    const auto bmp = readViewedFile(dir.file("a.BMP"));
    ASSERT_TRUE(bmp.has_value());
    // The BMP and GIF pixels must match exactly, while the JPEG is checked by width and pixel
    // format alone because its compression is lossy.
    EXPECT_EQ(bmp->Pixel(5, 6), picture.Pixel(5, 6));
    const auto jpg = readViewedFile(dir.file("b.jpeg"));
    ASSERT_TRUE(jpg.has_value());
    EXPECT_EQ(jpg->Width(), 37);
    EXPECT_EQ(jpg->PixelFormat(), TPixelFormat::pf24bit);
    const auto gifPicture = readViewedFile(dir.file("c.gif"));
    ASSERT_TRUE(gifPicture.has_value());
    EXPECT_EQ(gifPicture->Height(), 23);
    EXPECT_EQ(gifPicture->Pixel(4, 0), picture.Pixel(4, 0));
}

// An unknown extension yields an empty result instead of an exception, unlike a damaged file of a
// known kind.
TEST_F(ReadViewedFile, AnotherKindLoadsNothing) {
    writeBytes(dir.file("x.xyz"), "not read at all");
    EXPECT_FALSE(readViewedFile(dir.file("x.xyz")).has_value());
}

TEST_F(ReadViewedFile, FailuresNameTheirKind) {
    for (const char* name : {"bad.jpg", "bad.bmp", "bad.gif"}) {
        writeBytes(dir.file(name), "garbage, not a picture");
    }
    // Returns the format carried by the error. A read that succeeds is recorded as a failure and
    // gives the null format, so the comparison at the call fails as well.
    auto kindOf = [&](const char* name) {
        try {
            readViewedFile(dir.file(name));
        } catch (const EViewedFileError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
            return e.format();
        }
        ADD_FAILURE() << name << " was read";
        return Other;
    };
    EXPECT_EQ(kindOf("bad.jpg"), Jpeg);
    EXPECT_EQ(kindOf("bad.bmp"), Bmp);
    EXPECT_EQ(kindOf("bad.gif"), Gif);
    // This file was never written: a file that cannot be opened is reported under its extension's
    // format, just like one with bad content.
    EXPECT_EQ(kindOf("missing.jpg"), Jpeg);
}

}  // namespace
}  // namespace lumaq::viewer
