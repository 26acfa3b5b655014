#include "compress/core/smallest.h"

#include "compress/core/targets.h"

namespace lumaq::preview {

std::vector<uint8_t> encodeSmallestJpeg(const TBitmap& picture, int quality, bool grey,
                                        const JpegMetadata* keep) {
    SmallestSettings settings;
    settings.quality = quality;
    settings.grey = grey;
    settings.keep = keep;
    std::vector<uint8_t> bytes = encodeSmallest(picture, settings);
    if (bytes.empty()) {
        // An empty picture has no JPEG form; writing nothing over a file would lose it.
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    return bytes;
}

Compressed compressSmallest(const TBitmap& picture, int quality, bool grey, std::uint64_t fileSize,
                            const JpegMetadata* keep) {
    Compressed out;
    const std::vector<uint8_t> bytes = encodeSmallestJpeg(picture, quality, false, keep);
    out.newSize = bytes.size();
    out.ratio = ratioPercent(out.newSize, fileSize);
    out.hint = compressedHint(picture.Width(), picture.Height(), out.newSize, out.ratio);
    TJPEGImage decoded;
    decoded.LoadFromBytes(std::vector<uint8_t>(bytes));
    decoded.SetGrayscale(grey);  // as the window's preview decodes it
    out.bitmap = decoded.TakeBitmap();
    return out;
}

double smallestSsimAt(const SmallestEncoder& encoder, const TBitmap& original, int quality,
                      bool grey) {
    SmallestSettings settings;
    settings.quality = quality;
    settings.grey = grey;
    settings.pixelsOnly = true;
    return targets::ssimOf(original, encoder.encode(settings), grey);
}

}  // namespace lumaq::preview
