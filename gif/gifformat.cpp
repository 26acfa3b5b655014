/*
 * Reads the first image of a GIF into a picture and writes one picture as a GIF. Both directions
 * go through a local TGifFile, except that a picture failing hasGifPalette is written from bytes
 * that gifThroughJpegDetour makes. The same test decides in gifPaletteOf between a plain copy and
 * a JPEG round trip.
 */
#include "gif/gifformat.h"

#include <memory>

#include "gif/gifdetour.h"
#include "gif/giffile.h"
#include "imaging/atomicfile.h"
#include "imaging/errors.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"

namespace lumaq {

bool hasGifPalette(const TBitmap& picture) {
    switch (picture.PixelFormat()) {
        case TPixelFormat::pf1bit:
        case TPixelFormat::pf4bit:
        case TPixelFormat::pf8bit:
        case TPixelFormat::pfDevice:
            return true;
        default:
            return false;
    }
}

TBitmap gifPaletteOf(const TBitmap& picture) {
    if (hasGifPalette(picture)) {
        return picture;
    }
    std::vector<uint8_t> bytes = encodeJpegBitmap(picture, 90, false, false);
    if (bytes.empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    TJPEGImage decoded;
    decoded.LoadFromBytes(std::move(bytes));
    // Set before Bitmap() is read, so that the copy returned is the 8-bit one.
    decoded.SetPixelFormat(TPixelFormat::pf8bit);
    return decoded.Bitmap();
}

namespace formats {

// Reading the file and cutting it to one image are the format's part; ToBitmap's own failures
// are not a format error of the file.
Picture readGifFirstImage(const std::string& file, bool* accepted) {
    TGifFile gif;
    gif.LoadFromFile(file, TGifRead::FirstImage);
    if (gif.SubImages.empty()) {
        throw EGifException("GIF file holds no image");
    }
    gif.SubImages.resize(1);
    // Reached only after the file has loaded and holds an image; on an earlier throw the caller's
    // flag keeps its value.
    if (accepted) {
        *accepted = true;
    }
    std::unique_ptr<TBitmap> first = gif.ToBitmap();
    return Picture{std::move(*first), {}};
}

void writeGifFile(const std::string& path, const TBitmap& picture, const WriteOptions& options) {
    if (!hasGifPalette(picture)) {
        // The bytes are complete before the path is touched, so a failing conversion leaves an
        // existing file as it was.
        const std::vector<uint8_t> bytes = gifThroughJpegDetour(picture);
        writeFileAtomically(path, bytes.data(), bytes.size(), options.file);
        return;
    }
    TGifFile gif;
    // Only copies here, since other formats have returned above; the copy is needed because
    // AddBitmap takes ownership.
    gif.AddBitmap(std::make_unique<TBitmap>(gifPaletteOf(picture)));
    gif.SaveToFile(path, options.file);
}

}  // namespace formats
}  // namespace lumaq
