// The table of formats and every command that reads or writes pictures through it: each
// format the table names is offered, read and written by every consumer, so none keeps a list
// of its own.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compress/core/jobcost.h"
#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "compress/core/windowsave.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "imaging/atomicfile.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "imaging/metadata.h"
#include "imaging/picturefile.h"
#include "support/tempdir.h"
#include "viewing/core/viewedfile.h"

namespace lumaq {
namespace {

using formats::PictureFormat;

// GoogleTest builds the test's name from this, so a format's name may hold only letters, digits
// and underscores and has to differ from the others.
std::string nameOf(const ::testing::TestParamInfo<const PictureFormat*>& info) {
    return info.param->name;
}

// The pointers go to the table's own entries and are held by the registered tests until they run,
// so the table has to stay in place for that long.
std::vector<const PictureFormat*> everyFormat() {
    std::vector<const PictureFormat*> out;
    for (const PictureFormat& f : formats::all()) {
        out.push_back(&f);
    }
    return out;
}

TEST(FormatTable, EachExtensionBelongsToOneFormatWithoutRegardToCase) {
    std::set<std::string> seen;
    for (const PictureFormat& f : formats::all()) {
        ASSERT_FALSE(f.extensions.empty()) << f.name;
        EXPECT_NE(f.read, nullptr) << f.name;
        EXPECT_NE(f.probe, nullptr) << f.name;
        for (const std::string& ext : f.extensions) {
            // The insert reports false for an extension already seen, which catches two formats
            // claiming the same one.
            EXPECT_TRUE(seen.insert(ext).second) << ext;
            // The address is compared, not the contents: a lookup has to hand out the table's own
            // entry and no copy.
            EXPECT_EQ(formats::byPath("dir/a" + ext), &f);
            std::string upper = ext;
            for (char& c : upper) {
                // The cast to unsigned char comes first because toupper is undefined for negative
                // char values other than EOF.
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            EXPECT_EQ(formats::byPath("A" + upper), &f);
        }
        EXPECT_EQ(formats::byType(formats::typeName(f)), &f);
        EXPECT_EQ(&formats::byId(f.id), &f);
    }
    // An unknown extension, a bare word without a dot, and a dot that belongs to the directory and
    // not to the file name all find nothing.
    EXPECT_EQ(formats::byPath("a.xyz"), nullptr);
    EXPECT_EQ(formats::byPath("jpg"), nullptr);
    EXPECT_EQ(formats::byPath("dir.gif/a"), nullptr);
    EXPECT_TRUE(formats::sameFormat("a.JPG", "b.jpeg"));
    EXPECT_FALSE(formats::sameFormat("a.jpg", "b.gif"));
}

// The first choices over the table: every format's extensions in the file list's first mask
// and caption, and every written one in Save As's first choice.
TEST(FormatTable, FirstChoicesListEveryFormat) {
    const std::string caption = formats::pictureListCaption();
    const std::string mask = formats::pictureListMask();
    for (const PictureFormat& f : formats::all()) {
        for (const std::string& ext : f.extensions) {
            EXPECT_NE(caption.find("*" + ext), std::string::npos) << ext;
            // The semicolons around both sides make the match a whole item of the mask. Without
            // them "*.jpe" would be found inside "*.jpeg" though it is not listed.
            EXPECT_NE((";" + mask + ";").find(";*" + ext + ";"), std::string::npos) << ext;
        }
    }
    const std::string all = formats::saveAsAllFilter();
    for (const PictureFormat* f : formats::saveAsFormats()) {
        // Two truths are compared, so this fails both when a flagged format is absent from the
        // text and when an unflagged one appears in it.
        EXPECT_EQ(all.find("*." + formats::typeName(*f)) != std::string::npos, f->inSaveAsAll)
            << f->name;
        EXPECT_NE(f->write, nullptr);
    }
}

TEST(FormatTable, TheThreeFirstFormatsKeepTheirTexts) {
    // rfind from position 0 tests the beginning only, so further formats may follow these. The
    // caption puts bmp before gif and the mask gif before bmp; each order is fixed on its own.
    EXPECT_EQ(formats::pictureListCaption().rfind("Picture files(*.jpg;*.jpeg;*.bmp;*.gif", 0), 0u);
    EXPECT_EQ(formats::pictureListMask().rfind("*.jpg;*.jpeg;*.gif;*.bmp", 0), 0u);
    // Compared whole, unlike the two above: flagging another format for this choice changes the
    // text and fails here.
    EXPECT_EQ(formats::saveAsAllFilter(), "All (*.jpg;*.bmp;*.gif)");
    const auto saveAs = formats::saveAsFormats();
    // Guards the three indexed reads that follow; more formats may come after them.
    ASSERT_GE(saveAs.size(), 3u);
    EXPECT_STREQ(saveAs[0]->saveAsFilter, "JPEG files(*.jpg)");
    EXPECT_STREQ(saveAs[1]->saveAsFilter, "Bitmaps (*.bmp)");
    EXPECT_STREQ(saveAs[2]->saveAsFilter, "GIF files(*.gif)");
}

// Every consumer reads and writes each format of the table.
class EachFormat : public ::testing::TestWithParam<const PictureFormat*> {
  protected:
    const PictureFormat& format() const { return *GetParam(); }
    // The stem with the format's first extension, so "out" becomes "out.jpg" where that is ".jpg".
    std::string name(const char* stem) const {
        return std::string(stem) + format().extensions.front();
    }
    // GoogleTest makes a new fixture object for each test, so the fixed file names used below do
    // not clash between formats.
    TempDir dir;
};

TEST_P(EachFormat, ConversionWritesItAndEveryReaderReadsItBack) {
    if (!format().write) {
        GTEST_SKIP() << format().name << " is read only";
    }
    // Unequal sides, so a reader that swaps width and height is noticed.
    const TBitmap picture = fixtures::photo(37, 21);
    picture.SaveToFile(dir.file("in.bmp"));
    const std::string target = name("out");
    const bool bmp = format().id == formats::FormatId::Bmp;
    const std::string source = bmp ? "in.gif" : "in.bmp";
    // A BMP cannot be converted from a BMP, as that returns SameFormat, so a GIF is made first to
    // serve as its source.
    if (bmp) {
        ASSERT_EQ(saving::convertFile(dir.path(), "in.bmp", "in.gif", {}),
                  saving::ConvertResult::Written);
    }
    ASSERT_EQ(saving::convertFile(dir.path(), source, target, {}), saving::ConvertResult::Written);

    // From here each reader opens the same converted file. Sizes are compared and not pixels,
    // because a lossy format or a palette changes the colours.
    const preview::Loaded loaded = preview::load(dir.path(), target);
    EXPECT_EQ(loaded.bitmap.Width(), 37);
    EXPECT_EQ(loaded.bitmap.Height(), 21);
    const auto viewed = viewer::readViewedFile(dir.file(target));
    ASSERT_TRUE(viewed.has_value());
    EXPECT_EQ(viewed->Width(), 37);
    EXPECT_EQ(loadPicture(dir.file(target)).Height(), 21);
    const jobcost::Header h = jobcost::probe(dir.file(target));
    EXPECT_EQ(h.width, 37u);
    EXPECT_EQ(h.height, 21u);
    const preview::Hints hints = preview::hints(dir.path(), target, 70);
    EXPECT_EQ(hints.width, 37);
    EXPECT_GT(hints.newSize, 0u);
    // The refusal goes by format and not by name: "again" is a new file, yet nothing is converted.
    EXPECT_EQ(saving::convertFile(dir.path(), target, name("again"), {}),
              saving::ConvertResult::SameFormat);
}

TEST_P(EachFormat, SaveAsWritesItWhenOffered) {
    const TBitmap picture = fixtures::photo(12, 8);
    // A format needs both a filter text and a writer to be offered; one that can be written but
    // has no filter is refused as well.
    const bool offered = format().saveAsFilter && format().write;
    EXPECT_EQ(windowsave::saveAs(dir.file(name("out")), picture), offered);
    // A refusal must leave no file behind, so the file's existence has to follow the returned
    // value.
    EXPECT_EQ(std::filesystem::exists(dir.file(name("out"))), offered);
}

// Every writer takes its place through the one atomic writer, in the mode it is given.
TEST_P(EachFormat, ADerivedTargetNeverReplacesAFileUnasked) {
    if (!format().write) {
        GTEST_SKIP() << format().name << " is read only";
    }
    const std::string target = dir.file(name("out"));
    fixtures::writeBytes(target, {'o', 'l', 'd'});
    formats::WriteOptions options;
    // A derived target with replace left at its default has to throw and leave the old bytes
    // untouched. The same options with replace set then let the same call through.
    options.file.target = AtomicFile::Target::Derived;
    EXPECT_THROW(format().write(target, fixtures::photo(6, 4), options), ETargetExists);
    EXPECT_EQ(fixtures::readBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    options.file.replace = true;
    format().write(target, fixtures::photo(6, 4), options);
    // The width of 6 shows that the new picture took the old file's place, and that it can be
    // read.
    EXPECT_EQ(viewer::readViewedFile(target)->Width(), 6);
}

TEST_P(EachFormat, GarbageIsALoadErrorAndTheViewersOwnMessage) {
    fixtures::writeBytes(dir.file(name("bad")), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    // The preview reports its own error type here, whatever the format's reader threw beneath it.
    EXPECT_THROW(preview::load(dir.path(), name("bad")), preview::ELoadError);
    try {
        viewer::readViewedFile(dir.file(name("bad")));
        ADD_FAILURE() << "garbage was read";
    } catch (const viewer::EViewedFileError& e) {
        // The error carries the table entry, from which the viewer picks the message, so each
        // format shows its own text.
        EXPECT_EQ(e.format(), &format());
        EXPECT_STREQ(viewer::loadMessage(e.format()).text, format().viewerError);
    }
}

// A caller that does not ask whether the file was taken passes no flag.
TEST_P(EachFormat, ReadsWithNoFlagToSet) {
    fixtures::writeBytes(dir.file(name("bad")), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    // The failing read comes before the skip, so read-only formats are tried with a null flag too;
    // the successful read needs a writer to make its file.
    EXPECT_THROW(format().read(dir.file(name("bad")), nullptr), Exception);
    if (!format().write) {
        GTEST_SKIP() << format().name << " is read only";
    }
    format().write(dir.file(name("good")), fixtures::photo(9, 5), {});
    EXPECT_EQ(format().read(dir.file(name("good")), nullptr).bitmap.Width(), 9);
}

// A photo stored 40 wide and 20 high whose EXIF says it is to be turned a quarter clockwise.
class TurnedPhoto : public ::testing::Test {
  protected:
    void SetUp() override {
        JpegMetadata keep;
        // 0xE1 is the APP1 marker, where JPEG files keep their EXIF.
        keep.markers.push_back({0xE1, fixtures::exifOrientation(6, true)});
        fixtures::writeBytes(dir.file("p.jpg"),
                             encodeJpegBitmap(fixtures::photo(40, 20), 90, false, false, &keep));
        // TJPEGImage gives the pixels as stored, not turned. They are decoded from the written
        // file and not taken from the source picture, so JPEG loss is the same on both sides and
        // the tests can compare pixels exactly.
        TJPEGImage jpeg;
        jpeg.LoadFromFile(dir.file("p.jpg"));
        storedPixels = jpeg.TakeBitmap();
    }
    TempDir dir;
    TBitmap storedPixels;
};

TEST_F(TurnedPhoto, IsShownUprightInThePanesTheViewerAndTheHints) {
    const preview::Selection s = preview::select(dir.path(), "p.jpg", 70, false, false);
    // The orientation is still reported as the file has it, although the bitmap beside it is
    // already upright.
    EXPECT_EQ(s.loaded.orientation, 6);
    ASSERT_EQ(s.loaded.bitmap.Width(), 20);
    ASSERT_EQ(s.loaded.bitmap.Height(), 40);
    // The stored first row is the upright right-hand column, top down.
    EXPECT_EQ(s.loaded.bitmap.Pixel(19, 0), storedPixels.Pixel(0, 0));
    // A stored pixel (x, y) lands at (stored height - 1 - y, x): (5, 0) goes to (20 - 1 - 0, 5),
    // which is (19, 5).
    EXPECT_EQ(s.loaded.bitmap.Pixel(19, 5), storedPixels.Pixel(5, 0));
    EXPECT_EQ(s.compressed.bitmap.Width(), 20);
    // The hint gives the upright size and not the stored 40*20. This text is in simplified
    // characters and the original's hint below in traditional ones, so the two strings are not
    // interchangeable.
    EXPECT_NE(s.compressed.hint.find("大小為20*40,"), std::string::npos) << s.compressed.hint;
    EXPECT_EQ(preview::load(dir.path(), "p.jpg").bitmap.Height(), 40);
    const auto viewed = viewer::readViewedFile(dir.file("p.jpg"));
    ASSERT_TRUE(viewed.has_value());
    EXPECT_EQ(viewed->Width(), 20);
    EXPECT_EQ(viewed->Pixel(19, 0), storedPixels.Pixel(0, 0));
    const preview::Hints h = preview::hints(dir.path(), "p.jpg", 70);
    EXPECT_EQ(h.width, 20);
    EXPECT_EQ(h.height, 40);
    EXPECT_NE(h.original.find(",大小為20*40,"), std::string::npos) << h.original;
    EXPECT_EQ(loadPicture(dir.file("p.jpg")).Width(), 20);
}

TEST_F(TurnedPhoto, ConversionWritesUprightPixelsAndOrientationOne) {
    ASSERT_EQ(saving::convertFile(dir.path(), "p.jpg", "p.png", {}),
              saving::ConvertResult::Written);
    bool accepted = false;
    const formats::Picture png = formats::byType("png")->read(dir.file("p.png"), &accepted);
    EXPECT_EQ(png.bitmap.Width(), 20);
    EXPECT_EQ(png.bitmap.Pixel(19, 0), storedPixels.Pixel(0, 0));
    // The pixels were turned on the way, so the tag has to become 1; with 6 left in place a viewer
    // would turn the picture a second time.
    EXPECT_EQ(formats::exifOrientation(png.metadata.exif), 1);
    EXPECT_FALSE(png.metadata.exif.empty()) << "the rest of the EXIF goes along";
    ASSERT_EQ(saving::convertFile(dir.path(), "p.jpg", "p.bmp", {}),
              saving::ConvertResult::Written);
    // A BMP carries no EXIF to say how it should be turned, so its pixels themselves have to be
    // upright.
    EXPECT_EQ(viewer::readViewedFile(dir.file("p.bmp"))->Height(), 40);
}

// Saving follows the opposite rule from conversion: pixels and tag both stay as stored. Changing
// just one of them would show the photo turned wrongly.
TEST_F(TurnedPhoto, SaveKeepsTheStoredPixelsAndTheTag) {
    saving::SaveOptions options;
    options.quality = 60;
    saving::saveFile(dir.path(), "p.jpg", options);
    TJPEGImage jpeg;
    jpeg.LoadFromFile(dir.file("p.jpg"));
    EXPECT_EQ(jpeg.Width(), 40);
    EXPECT_EQ(jpeg.Height(), 20);
    EXPECT_EQ(formats::exifOrientation(formats::fromJpeg(readJpegMetadata(jpeg.Data())).exif), 6);
}

// The cases come from the table itself, so a format added there runs through every EachFormat test
// with no change here.
INSTANTIATE_TEST_SUITE_P(Table, EachFormat, ::testing::ValuesIn(everyFormat()), nameOf);

}  // namespace
}  // namespace lumaq
