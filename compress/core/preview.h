#pragma once
// The preview pipeline behind TForm1::compress: load a file by its extension, re-encode it as
// JPEG in memory, decode the result, and build the two panes' hint texts. Qt-free; every work
// object of one run lives in that run's values, so a nested run (the GIF reader pumps events)
// never shares anything with the run it interrupts.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "imaging/atomicfile.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"

namespace lumaq::preview {

// The message box text and caption of the load-error step.
inline constexpr const char* kLoadErrorText = "文件格式不对哟！";
inline constexpr const char* kLoadErrorCaption = "錯誤！";

// A guarded read of the load step failed (missing or unreadable file, bad header, bad BMP or
// GIF, a GIF without an image). what() is the underlying error's text; the window shows
// kLoadErrorText instead and changes nothing.
class ELoadError : public Exception {
  public:
    explicit ELoadError(const std::string& message, std::exception_ptr cause = nullptr)
        : Exception(message), cause_(std::move(cause)) {}
    // The reader's own error, for callers that say more than the load-error text; null when
    // the load failed for a reason of its own.
    const std::exception_ptr& cause() const { return cause_; }

  private:
    std::exception_ptr cause_;
};

// The colour-count text for a pixel format: "2", "16", "256", "32K", "64K", "16M", "4G".
// Device and custom bitmaps hold 8 bits per channel (device rows are 24-bit, custom ones
// unpacked), so both read "16M": the number of colours they can carry.
std::string colorName(TPixelFormat format);

// The file a path stands for: an absolute path as it is, anything else (a bare list name)
// joined to `folder`, the folder the list shows. Never the process's working folder.
std::string resolvePath(const std::string& folder, const std::string& path);

// The picture of one load: the original pane's picture, which is also the picture the
// preview encodes, and whether the source was a progressive JPEG (its re-encoding stays so).
// For a JPEG also the markers its re-encoding carries, and whether its data was damaged; and
// for a JPEG the file the bytes came from, so Save can tell when it changed since.
struct Loaded {
    TBitmap bitmap;
    bool progressive = false;
    JpegMetadata metadata;
    bool damaged = false;
    FileIdentity identity;
    // The EXIF orientation (1..8): `bitmap` is upright, turned from the stored pixels by it.
    int orientation = 1;
};

// Loads `resolvePath(folder, path)` by the format of `path` in the table of formats (a GIF's
// first image only), and a file of no known format as JPEG. Guarded reads throw ELoadError; later
// failures (JPEG pixel decoding, ToBitmap) propagate unchanged, e.g. EJPEG for an empty ".jpg".
Loaded load(const std::string& folder, const std::string& path);

// The size in bytes of the file at `resolvePath(folder, path)`. Throws EFOpenError.
std::uint64_t fileSize(const std::string& folder, const std::string& path);

// newSize * 100 / fileSize in whole numbers, truncated toward zero; 0 when fileSize is 0.
std::uint64_t ratioPercent(std::uint64_t newSize, std::uint64_t fileSize);

// The original pane's hint: "原圖像" + path as given + ",大小為" + w + "*" + h + "," +
// colorName + "色," + fileSize + "Byte,右鍵瀏覽,左鍵拖動瀏覽,雙擊全螢幕瀏覽".
std::string originalHint(const std::string& path, const TBitmap& picture, std::uint64_t fileSize);
std::string originalHint(const std::string& path, int width, int height, TPixelFormat format,
                         std::uint64_t fileSize);

// The compressed pane's hint: "壓縮後的圖像大小為" + w + "*" + h + "," + newSize +
// "Byte,為原圖像的" + ratio + "%,,右鍵瀏覽,左鍵拖動瀏覽,雙擊全屏幕瀏覽".
std::string compressedHint(int width, int height, std::uint64_t newSize, std::uint64_t ratio);

// The outcome of the encode/decode step.
struct Compressed {
    TBitmap bitmap;             // the compressed pane's picture
    std::uint64_t newSize = 0;  // bytes of the in-memory encoding
    std::uint64_t ratio = 0;    // ratioPercent(newSize, fileSize)
    std::string hint;           // compressedHint(...)
};

// Encodes `picture` at `quality` (0..100; 0 encodes like 1) in colour, progressive when the
// source was, with the source's markers when `keep` is given (the stream Save writes), reads
// the encoding back from memory and decodes it, in grey (8-bit, 236 levels) when `grey`. The
// picture is read in place, never copied; the encoder and the decoder overlap on two threads.
// Codec errors propagate.
Compressed compress(const TBitmap& picture, bool progressive, int quality, bool grey,
                    std::uint64_t fileSize, const JpegMetadata* keep = nullptr);
inline Compressed compress(const Loaded& loaded, int quality, bool grey, std::uint64_t fileSize) {
    return compress(loaded.bitmap, loaded.progressive, quality, grey, fileSize, &loaded.metadata);
}

// One selection as the window makes it: load, measure the file, and unless `viewOnly` make
// the preview. A JPEG file's first decoding, the encoding and the second decoding overlap on
// three threads band by band; the results are those of load, fileSize and compress in turn.
// Load errors are raised (ELoadError, and the decoding errors load raises); errors after the
// load are kept, in the order the steps in turn would have met them, so the caller can show
// what came before and then raise them.
struct Selection {
    Loaded loaded;
    std::uint64_t fileSize = 0;
    std::exception_ptr sizeError;  // measuring the file failed: nothing after the load is valid
    Compressed compressed;         // empty in view-only mode or after a failure
    std::exception_ptr compressError;
};
Selection select(const std::string& folder, const std::string& path, int quality, bool grey,
                 bool viewOnly);

// The two hints of a run, as `run` would give them, without holding a whole picture where the
// source is a JPEG file: that is re-encoded a strip of rows at a time, and the encoding is
// never decoded (the hints do not depend on it).
struct Hints {
    std::string original;
    std::string compressed;
    // The numbers in them.
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pf24bit;
    std::uint64_t fileSize = 0;
    std::uint64_t newSize = 0;
};
Hints hints(const std::string& folder, const std::string& path, int quality);

// One whole run as the window performs it, for callers without panes (the command line).
struct Result {
    TBitmap original;
    std::string originalHint;
    std::uint64_t fileSize = 0;
    Compressed compressed;
};
// load, fileSize, originalHint, then compress unless `viewOnly` (compressed is then empty).
Result run(const std::string& folder, const std::string& path, int quality, bool grey,
           bool viewOnly = false);

}  // namespace lumaq::preview
