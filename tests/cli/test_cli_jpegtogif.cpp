// JPEG and BMP to GIF through lumaq-cli when the picture is to be shrunk first: the whole
// picture is read, fitted and reduced, as the GIF writer does it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "gif/giffile.h"
#include "gif/gifformat.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "imaging/metadata.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

// Checks that converting a JPEG or BMP to a smaller GIF on the command line gives, byte for byte,
// what the library steps give when called in turn. fittedGif makes the expected file: it reads the
// whole picture, turns it upright by its EXIF orientation, fits it into the box, and only then
// reduces it to a palette and saves it. The test converts three sources in a temporary folder and
// compares each GIF with the one fittedGif builds from the same source.
std::vector<uint8_t> fittedGif(const std::string& path, const resize::Box& box) {
    bool accepted = false;
    formats::Picture read = formats::byPath(path)->read(path, &accepted);
    const int orientation = formats::exifOrientation(read.metadata.exif);
    // Orientation 1 is upright already. The 6 in turned.jpg is a quarter turn, so its stored 120
    // by 90 becomes 90 by 120 before the fit.
    if (orientation != 1) {
        read.bitmap = formats::upright(read.bitmap, orientation);
    }
    TGifFile gif;
    gif.AddBitmap(std::make_unique<TBitmap>(gifPaletteOf(resize::fitInside(read.bitmap, box))));
    TMemoryStream stream;
    gif.SaveToStream(stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(JpegToGifCli, AShrunkPictureIsFittedBeforeItIsReduced) {
    const TempDir dir;
    fixtures::writeBytes(dir.file("plain.jpg"),
                         encodeJpegBitmap(fixtures::photoLike(200, 100, 7), 92, false, false));
    // Turned by its EXIF as well: upright first, then fitted.
    fixtures::writeBytes(
        dir.file("turned.jpg"),
        fixtures::withSegments(encodeJpegBitmap(fixtures::photoLike(120, 90, 3), 92, false, false),
                               {{0xE1, fixtures::exifOrientation(6)}}));
    fixtures::photoLike(90, 120, 5).SaveToFile(dir.file("bitmap.bmp"));
    for (const std::string source : {"plain.jpg", "turned.jpg", "bitmap.bmp"}) {
        const auto r = clirun::run(
            {"convert", "--to", "gif", "--max-width", "50", "--max-height", "50", source},
            dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string name = source.substr(0, source.find('.'));
        const std::vector<uint8_t> written = fixtures::readBytes(dir.file(name + ".gif"));
        EXPECT_EQ(written, fittedGif(dir.file(source), {50, 50})) << name;
        TGifFile back;
        back.LoadFromFile(dir.file(name + ".gif"));
        // Equal bytes alone would not show that the box was applied, so the size is checked as
        // well.
        EXPECT_LE(back.ScreenWidth, 50) << name;
        EXPECT_LE(back.ScreenHeight, 50) << name;
    }
}

}  // namespace
}  // namespace lumaq
