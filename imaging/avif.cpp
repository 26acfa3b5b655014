/*
 * Turns AVIF bytes into 24-bit bitmaps and back through libavif, with EXIF and ICC data carried
 * along. Decoding goes from strict to costly: limits are set, the header is parsed, size and
 * memory budget are checked, and only then are pixels decoded and flattened to three bytes each.
 * Encoding builds the complete file in memory before the atomic writer is called, so a failed
 * encode leaves the target untouched. The probe bypasses libavif and scans the start of the file
 * for dimensions.
 */
#include "imaging/avif.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/codecrows.h"
#include "imaging/errors.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"
#include "imaging/metadata.h"
#include "imaging/threads.h"

namespace lumaq::formats {
namespace {

// These deleters let unique_ptr release libavif's objects on every exit, including the throws made
// by fail().
struct DecoderDelete {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
struct EncoderDelete {
    void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct ImageDelete {
    void operator()(avifImage* i) const { avifImageDestroy(i); }
};

[[noreturn]] void fail(const char* what, avifResult result) {
    throw EInvalidGraphic(std::string("AVIF: ") + what + ": " + avifResultToString(result));
}

// The processors this process may use (its affinity and cgroup quota), not the machine's.
int threads() {
    // libavif takes an int of at least 1; more than 64 processors still give 64 threads.
    return static_cast<int>(std::clamp(lumaq::threads::processors(), 1u, 64u));
}

}  // namespace

Picture decodeAvif(const std::vector<uint8_t>& bytes) {
    const std::unique_ptr<avifDecoder, DecoderDelete> decoder(avifDecoderCreate());
    if (!decoder) {
        throw ENotEnoughMemory("Out of memory");
    }
    // Both limits must be in place before avifDecoderParse, which applies them to the sizes the
    // header declares.
    decoder->imageSizeLimit = static_cast<uint32_t>(kMaxImagePixels);
    decoder->imageDimensionLimit = static_cast<uint32_t>(kMaxImageDimension);
    decoder->maxThreads = threads();
    avifResult r = avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size());
    if (r != AVIF_RESULT_OK) {
        fail("cannot read", r);
    }
    // Parsing reads the header without decoding pixels, so an oversized picture is refused before
    // its planes are allocated.
    r = avifDecoderParse(decoder.get());
    if (r != AVIF_RESULT_OK) {
        if (r == AVIF_RESULT_INVALID_FTYP) {
            throw EInvalidGraphic("Not an AVIF file");
        }
        fail("bad header", r);
    }
    const avifImage* header = decoder->image;
    checkImageSize(header->width, header->height, "AVIF");
    // Widened before multiplying, so large dimensions cannot wrap at 32 bits. A 4000 x 3000
    // picture has 12,000,000 pixels and is budgeted at 15 bytes each, 180 MB plus the file.
    const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
    // The file, the planes at up to 16 bits, the BGRA picture and the picture.
    checkMemoryBudget(bytes.size() + pixels * 8 + pixels * 4 + pixels * 3, "AVIF");
    r = avifDecoderNextImage(decoder.get());
    if (r != AVIF_RESULT_OK) {
        fail("cannot decode the picture", r);
    }
    const avifImage* image = decoder->image;
    Picture out;
    out.bitmap = TBitmap(static_cast<int>(image->width), static_cast<int>(image->height),
                         TPixelFormat::pf24bit, ForOverwrite{});
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.depth = 8;  // deeper samples are rounded by the conversion
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    std::vector<uint8_t> bgra(static_cast<std::size_t>(pixels) * 4);
    rgb.pixels = bgra.data();
    rgb.rowBytes = image->width * 4;
    r = avifImageYUVToRGB(image, &rgb);
    if (r != AVIF_RESULT_OK) {
        fail("cannot convert the picture", r);
    }
    for (int y = 0; y < out.bitmap.Height(); ++y) {
        // The row offset is computed as size_t because a large picture's BGRA buffer can exceed 32
        // bits.
        rgbaRowToBgr(bgra.data() + static_cast<std::size_t>(y) * rgb.rowBytes,
                     out.bitmap.ScanLine(y), out.bitmap.Width(), true);
    }
    out.metadata.exif = tiffOf(image->exif.data, image->exif.size);
    // The profile is copied because the decoder owns the image and frees it on return. Without a
    // profile, icc stays empty.
    if (image->icc.size > 0) {
        out.metadata.icc.assign(image->icc.data, image->icc.data + image->icc.size);
    }
    return out;
}

// The flag is left as the caller set it; bad data is reported by exception alone.
Picture readAvif(const std::string& file, bool*) {
    return decodeAvif(readWholeFile(file));
}

void probeAvif(InputFile& file, Header& h) {
    // The header's boxes lie at the start; the picture's size is in its 'ispe' property.
    std::vector<uint8_t> b(
        static_cast<std::size_t>(std::min<std::uint64_t>(h.fileSize, 64 * 1024)));
    // Shrinks the buffer to the bytes really read, so the scan never looks at unread zeros.
    b.resize(file.readAt(b.data(), b.size(), 0));
    // A box's type follows its four-byte size, hence the start at 4. The bound keeps all 16 bytes
    // from the type through the height inside the buffer.
    for (std::size_t at = 4; at + 16 <= b.size(); ++at) {
        if (b[at] == 'i' && b[at + 1] == 's' && b[at + 2] == 'p' && b[at + 3] == 'e') {
            const auto be = [&](std::size_t p) {
                return std::uint64_t{b[p]} << 24 | std::uint64_t{b[p + 1]} << 16 |
                       std::uint64_t{b[p + 2]} << 8 | b[p + 3];
            };
            // Four bytes of version and flags follow the type, then big-endian width and height:
            // 00 00 07 80 is 1920. A file may hold several such properties, so the largest values
            // win: 160 x 120 beside 1920 x 1080 gives the latter.
            h.width = std::max(h.width, be(at + 8));
            h.height = std::max(h.height, be(at + 12));
        }
    }
    h.components = 4;
}

int avifQuantizer(int quality) {
    const int q = std::clamp(quality, 0, 100);
    // Quality 75 gives 25 * 63 / 100 = 15.75, rounded to 16. The clamp keeps the result within
    // 0..63, so quality 120 acts as 100 and gives 0.
    return static_cast<int>(std::lround((100 - q) * 63.0 / 100.0));
}

std::vector<uint8_t> encodeAvif(const TBitmap& picture, int quality, const Metadata* metadata) {
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    const TBitmap* source = &picture;
    // Declared out here because source and rgb.pixels may point into it until the YUV conversion
    // is done. The caller's picture is never changed.
    TBitmap converted;
    if (picture.PixelFormat() != TPixelFormat::pf24bit) {
        converted = picture;
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        source = &converted;
    }
    const std::unique_ptr<avifImage, ImageDelete> image(
        avifImageCreate(static_cast<uint32_t>(source->Width()),
                        static_cast<uint32_t>(source->Height()), 8, AVIF_PIXEL_FORMAT_YUV420));
    if (!image) {
        throw ENotEnoughMemory("Out of memory");
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    // libavif's pixel pointer is not const, but this conversion only reads through it. Later rows
    // are found by stepping RowBytes() from row 0.
    rgb.pixels = const_cast<uint8_t*>(source->ScanLine(0));
    rgb.rowBytes = static_cast<uint32_t>(source->RowBytes());
    avifResult r = avifImageRGBToYUV(image.get(), &rgb);
    if (r != AVIF_RESULT_OK) {
        fail("cannot convert the picture", r);
    }
    if (metadata && !metadata->exif.empty()) {
        avifImageSetMetadataExif(image.get(), metadata->exif.data(), metadata->exif.size());
    }
    if (metadata && !metadata->icc.empty()) {
        avifImageSetProfileICC(image.get(), metadata->icc.data(), metadata->icc.size());
    }
    const std::unique_ptr<avifEncoder, EncoderDelete> encoder(avifEncoderCreate());
    if (!encoder) {
        throw ENotEnoughMemory("Out of memory");
    }
    encoder->maxThreads = threads();
    encoder->speed = kAvifSpeed;
    // Equal bounds leave the encoder no range to choose from, so quality alone sets the quantiser.
    encoder->minQuantizer = encoder->maxQuantizer = avifQuantizer(quality);
    encoder->autoTiling = AVIF_TRUE;
    avifRWData output = AVIF_DATA_EMPTY;
    r = avifEncoderWrite(encoder.get(), image.get(), &output);
    if (r != AVIF_RESULT_OK) {
        // The output buffer has no owning wrapper, so it must be freed before fail() throws.
        avifRWDataFree(&output);
        fail("encoding failed", r);
    }
    std::vector<uint8_t> bytes(output.data, output.data + output.size);
    avifRWDataFree(&output);
    return bytes;
}

void writeAvif(const std::string& path, const TBitmap& picture, const WriteOptions& options) {
    const std::vector<uint8_t> bytes = encodeAvif(picture, options.quality, options.metadata);
    writeFileAtomically(path, bytes.data(), bytes.size(), options.file);
}

}  // namespace lumaq::formats
