#include "compress/core/preview.h"

#include <limits>

#include "imaging/filetype.h"
#include "imaging/formats.h"
#include "imaging/memorystream.h"
#include "imaging/metadata.h"
#include "imaging/orientation.h"

namespace lumaq::preview {
namespace {

// A format read whole by its table entry: every format but JPEG, whose file the pipeline reads
// itself. A path of no known format is read as JPEG.
const formats::PictureFormat* wholeReadFormat(const std::string& path) {
    const formats::PictureFormat* format = formats::byPath(path);
    return format && format->id != formats::FormatId::Jpeg ? format : nullptr;
}

// Failures before the reader accepted the file are the load-error step's; later ones (the
// GIF's ToBitmap) are not a format error of the file and propagate as they are.
formats::Picture readWhole(const formats::PictureFormat& format, const std::string& file) {
    bool accepted = false;
    try {
        return format.read(file, &accepted);
    } catch (const std::exception& e) {
        if (accepted) {
            throw;
        }
        throw ELoadError(e.what(), std::current_exception());
    }
}

}  // namespace

std::string colorName(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit:
            return "2";
        case TPixelFormat::pf4bit:
            return "16";
        case TPixelFormat::pf8bit:
            return "256";
        case TPixelFormat::pf15bit:
            return "32K";
        case TPixelFormat::pf16bit:
            return "64K";
        case TPixelFormat::pf24bit:
        case TPixelFormat::pfDevice:
        case TPixelFormat::pfCustom:
            return "16M";
        case TPixelFormat::pf32bit:
            return "4G";
    }
    return "16M";
}

std::string resolvePath(const std::string& folder, const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    return joinPath(folder, path);
}

Loaded load(const std::string& folder, const std::string& path) {
    const std::string file = resolvePath(folder, path);
    const formats::PictureFormat* whole = wholeReadFormat(path);
    Loaded out;
    if (whole) {
        // Save writes over JPEG files only: no other file needs its identity.
        formats::Picture read = readWhole(*whole, file);
        out.orientation = formats::exifOrientation(read.metadata.exif);
        out.bitmap = out.orientation == 1 ? std::move(read.bitmap)
                                          : formats::upright(read.bitmap, out.orientation);
    } else {
        TJPEGImage jpeg;
        try {
            // The identity is the file the bytes came from: a change from then on is seen when
            // Save checks the file again.
            jpeg.LoadFromBytes(readWholeFile(file, &out.identity));
            if (!jpeg.Data().empty()) {
                out.metadata = readJpegMetadata(jpeg.Data());
            }
        } catch (const std::exception& e) {
            throw ELoadError(e.what(), std::current_exception());
        }
        // The header was accepted: a failure from here on is a decoding error, not a format
        // error. The one decoded bitmap is both shown and re-encoded.
        out.progressive = jpeg.ProgressiveEncoding();
        out.orientation = formats::exifOrientation(formats::fromJpeg(out.metadata).exif);
        out.bitmap = jpeg.TakeBitmap();
        if (out.orientation != 1) {
            out.bitmap = formats::upright(out.bitmap, out.orientation);
        }
        out.damaged = jpeg.Damaged();
    }
    return out;
}

std::uint64_t fileSize(const std::string& folder, const std::string& path) {
    return InputFile(resolvePath(folder, path)).size();
}

std::uint64_t ratioPercent(std::uint64_t newSize, std::uint64_t fileSize) {
    if (fileSize == 0) {
        return 0;
    }
    // 128 bits keep newSize * 100 exact for any 64-bit size.
    __extension__ using Wide = unsigned __int128;
    const Wide ratio = static_cast<Wide>(newSize) * 100 / fileSize;
    const auto most = std::numeric_limits<std::uint64_t>::max();
    return ratio > most ? most : static_cast<std::uint64_t>(ratio);
}

std::string originalHint(const std::string& path, int width, int height, TPixelFormat format,
                         std::uint64_t fileSize) {
    return "原圖像" + path + ",大小為" + std::to_string(width) + "*" + std::to_string(height) +
           "," + colorName(format) + "色," + std::to_string(fileSize) +
           "Byte,右鍵瀏覽,左鍵拖動瀏覽,雙擊全螢幕瀏覽";
}

std::string originalHint(const std::string& path, const TBitmap& picture, std::uint64_t fileSize) {
    return originalHint(path, picture.Width(), picture.Height(), picture.PixelFormat(), fileSize);
}

std::string compressedHint(int width, int height, std::uint64_t newSize, std::uint64_t ratio) {
    return "壓縮後的圖像大小為" + std::to_string(width) + "*" + std::to_string(height) + "," +
           std::to_string(newSize) + "Byte,為原圖像的" + std::to_string(ratio) +
           "%,,右鍵瀏覽,左鍵拖動瀏覽,雙擊全屏幕瀏覽";
}

namespace {

Compressed compressedFrom(PreviewEncoding& encoding, int width, int height,
                          std::uint64_t fileSize) {
    Compressed out;
    out.newSize = encoding.size;
    out.ratio = ratioPercent(out.newSize, fileSize);
    out.hint = compressedHint(width, height, out.newSize, out.ratio);
    out.bitmap = std::move(encoding.decoded);
    return out;
}

// The guarded part of loading a JPEG file: the bytes with the file they came from, the header,
// and the markers a re-encoding carries over.
void loadJpegHeader(TJPEGImage& jpeg, const std::string& file, FileIdentity* identity,
                    JpegMetadata* metadata) {
    try {
        jpeg.LoadFromBytes(readWholeFile(file, identity));
        if (!jpeg.Data().empty()) {
            *metadata = readJpegMetadata(jpeg.Data());
        }
    } catch (const std::exception& e) {
        throw ELoadError(e.what(), std::current_exception());
    }
}

}  // namespace

Compressed compress(const TBitmap& picture, bool progressive, int quality, bool grey,
                    std::uint64_t fileSize, const JpegMetadata* keep) {
    // Always in colour: grey mode changes only how the result is shown.
    PreviewEncoding encoding = previewBitmap(picture, quality, grey, progressive, keep);
    if (encoding.failure) {
        std::rethrow_exception(encoding.failure);
    }
    return compressedFrom(encoding, picture.Width(), picture.Height(), fileSize);
}

Selection select(const std::string& folder, const std::string& path, int quality, bool grey,
                 bool viewOnly) {
    Selection s;
    const auto measure = [&] {
        try {
            s.fileSize = fileSize(folder, path);
        } catch (...) {
            s.sizeError = std::current_exception();
            throw;
        }
    };
    if (viewOnly || wholeReadFormat(path)) {
        // No first decoding to overlap (or nothing after it): the encoder and the second
        // decoder still overlap in compress.
        s.loaded = load(folder, path);
        try {
            measure();
        } catch (...) {
            return s;
        }
        if (!viewOnly) {
            try {
                s.compressed = compress(s.loaded, quality, grey, s.fileSize);
            } catch (...) {
                s.compressError = std::current_exception();
            }
        }
        return s;
    }
    TJPEGImage jpeg;
    loadJpegHeader(jpeg, resolvePath(folder, path), &s.loaded.identity, &s.loaded.metadata);
    s.loaded.progressive = jpeg.ProgressiveEncoding();
    JpegPreview p =
        previewJpeg(jpeg.Data(), quality, grey, s.loaded.progressive, measure, &s.loaded.metadata);
    s.loaded.bitmap = std::move(p.picture);
    s.loaded.damaged = p.damaged;
    s.loaded.orientation = formats::exifOrientation(formats::fromJpeg(s.loaded.metadata).exif);
    if (s.loaded.orientation != 1) {
        // Both panes upright; the stored pixels are what Save encodes (it turns them back).
        s.loaded.bitmap = formats::upright(s.loaded.bitmap, s.loaded.orientation);
        p.encoding.decoded = formats::upright(p.encoding.decoded, s.loaded.orientation);
    }
    if (s.sizeError) {
        return s;
    }
    if (p.encoding.failure) {
        s.compressError = p.encoding.failure;
        return s;
    }
    s.compressed =
        compressedFrom(p.encoding, s.loaded.bitmap.Width(), s.loaded.bitmap.Height(), s.fileSize);
    return s;
}

Hints hints(const std::string& folder, const std::string& path, int quality) {
    Hints out;
    if (wholeReadFormat(path)) {
        const Loaded loaded = load(folder, path);
        const std::uint64_t size = fileSize(folder, path);
        out.original = originalHint(path, loaded.bitmap, size);
        const std::vector<uint8_t> encoded =
            encodeJpegBitmap(loaded.bitmap, quality, false, loaded.progressive);
        const int w = loaded.bitmap.Width();
        const int h = loaded.bitmap.Height();
        if (loaded.bitmap.Empty()) {
            // The in-turn run fails decoding the empty encoding; so does this.
            TJPEGImage empty;
            empty.LoadFromBytes({});
            empty.Bitmap();
        }
        out.compressed = compressedHint(w, h, encoded.size(), ratioPercent(encoded.size(), size));
        out.width = w;
        out.height = h;
        out.format = loaded.bitmap.PixelFormat();
        out.fileSize = size;
        out.newSize = encoded.size();
        return out;
    }
    TJPEGImage jpeg;
    FileIdentity identity;
    JpegMetadata keep;
    loadJpegHeader(jpeg, resolvePath(folder, path), &identity, &keep);
    // The picture transcodeJpeg decodes: 8-bit grey levels for a grey file, else 24-bit. The
    // stream is the one Save writes, markers and all.
    const std::vector<uint8_t> encoded =
        transcodeJpeg(jpeg.Data(), quality, false, jpeg.ProgressiveEncoding(), &keep);
    const std::uint64_t size = fileSize(folder, path);
    const TPixelFormat format = jpeg.GreySource() ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
    const bool swap = formats::swapsSides(formats::exifOrientation(formats::fromJpeg(keep).exif));
    const int w = swap ? jpeg.Height() : jpeg.Width();
    const int h = swap ? jpeg.Width() : jpeg.Height();
    out.original = originalHint(path, w, h, format, size);
    out.compressed = compressedHint(w, h, encoded.size(), ratioPercent(encoded.size(), size));
    out.width = w;
    out.height = h;
    out.format = format;
    out.fileSize = size;
    out.newSize = encoded.size();
    return out;
}

Result run(const std::string& folder, const std::string& path, int quality, bool grey,
           bool viewOnly) {
    Selection s = select(folder, path, quality, grey, viewOnly);
    if (s.sizeError) {
        std::rethrow_exception(s.sizeError);
    }
    Result result;
    result.fileSize = s.fileSize;
    result.originalHint = originalHint(path, s.loaded.bitmap, result.fileSize);
    if (s.compressError) {
        std::rethrow_exception(s.compressError);
    }
    result.compressed = std::move(s.compressed);
    result.original = std::move(s.loaded.bitmap);
    return result;
}

}  // namespace lumaq::preview
