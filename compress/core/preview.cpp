#include "compress/core/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "gif/giffile.h"
#include "imaging/filetype.h"
#include "imaging/memorystream.h"
#include "imaging/uniquefd.h"

namespace lumaq::preview {
namespace {

// The first picture of a GIF file. Reading the file and cutting it to one image are the
// guarded part; ToBitmap's own failures are not a format error of the file.
TBitmap loadGif(const std::string& file) {
    TGifFile gif;
    try {
        gif.LoadFromFile(file);
        if (gif.SubImages.empty()) {
            throw ELoadError("GIF file holds no image");
        }
        gif.SubImages.resize(1);
    } catch (const ELoadError&) {
        throw;
    } catch (const std::exception& e) {
        throw ELoadError(e.what());
    }
    std::unique_ptr<TBitmap> first = gif.ToBitmap();
    return std::move(*first);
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
    const std::string ext = fileTypeOf(path);
    Loaded out;
    if (ext == ".gif") {
        out.bitmap = loadGif(file);
    } else if (ext == ".bmp") {
        try {
            out.bitmap.LoadFromFile(file);
        } catch (const std::exception& e) {
            throw ELoadError(e.what());
        }
    } else {
        TJPEGImage jpeg;
        try {
            jpeg.LoadFromFile(file);
        } catch (const std::exception& e) {
            throw ELoadError(e.what());
        }
        // The header was accepted: a failure from here on is a decoding error, not a format
        // error. The one decoded bitmap is both shown and re-encoded.
        out.progressive = jpeg.ProgressiveEncoding();
        out.bitmap = jpeg.TakeBitmap();
    }
    return out;
}

std::uint64_t fileSize(const std::string& folder, const std::string& path) {
    const std::string file = resolvePath(folder, path);
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        throw EFOpenError("Cannot open file \"" + file + "\". " + std::strerror(errno));
    }
    return static_cast<std::uint64_t>(st.st_size);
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

std::string originalHint(const std::string& path, const TBitmap& picture, std::uint64_t fileSize) {
    return "原圖像" + path + ",大小為" + std::to_string(picture.Width()) + "*" +
           std::to_string(picture.Height()) + "," + colorName(picture.PixelFormat()) + "色," +
           std::to_string(fileSize) + "Byte,右鍵瀏覽,左鍵拖動瀏覽,雙擊全螢幕瀏覽";
}

std::string compressedHint(int width, int height, std::uint64_t newSize, std::uint64_t ratio) {
    return "壓縮後的圖像大小為" + std::to_string(width) + "*" + std::to_string(height) + "," +
           std::to_string(newSize) + "Byte,為原圖像的" + std::to_string(ratio) +
           "%,,右鍵瀏覽,左鍵拖動瀏覽,雙擊全屏幕瀏覽";
}

Compressed compress(const TBitmap& picture, bool progressive, int quality, bool grey,
                    std::uint64_t fileSize) {
    Compressed out;
    // Always in colour: grey mode changes only how the result is shown.
    std::vector<uint8_t> encoded = encodeJpegBitmap(picture, quality, false, progressive);
    out.newSize = encoded.size();
    out.ratio = ratioPercent(out.newSize, fileSize);
    out.hint = compressedHint(picture.Width(), picture.Height(), out.newSize, out.ratio);
    TJPEGImage decoded;
    decoded.LoadFromBytes(std::move(encoded));
    decoded.SetGrayscale(grey);
    out.bitmap = decoded.TakeBitmap();
    return out;
}

Result run(const std::string& folder, const std::string& path, int quality, bool grey,
           bool viewOnly) {
    Result result;
    Loaded loaded = load(folder, path);
    result.fileSize = fileSize(folder, path);
    result.originalHint = originalHint(path, loaded.bitmap, result.fileSize);
    if (!viewOnly) {
        result.compressed = compress(loaded, quality, grey, result.fileSize);
    }
    result.original = std::move(loaded.bitmap);
    return result;
}

}  // namespace lumaq::preview
