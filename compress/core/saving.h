#pragma once
// Writing pictures: Save (the JPEG re-encoding over its own file), Save As and conversion
// between JPG, GIF and BMP. Qt-free. Every write goes to a temporary file beside the target
// and replaces it by rename, so a failure never leaves a shortened file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace lumaq::saving {

// The notice before a deep picture is brought down to 256 colours for a GIF, and the
// conversion's error and overwrite texts, with their captions.
inline constexpr const char* kReduceNotice = "将要把图象转为256色GIF，这将要花费较长时间.";
inline constexpr const char* kReduceNoticeCaption = "信息";
inline constexpr const char* kConvertErrorText = "对不起，文件格式不正确哟！";
inline constexpr const char* kConvertErrorCaption = "錯誤";
inline constexpr const char* kOverwriteQuestion = "对不起，该文件已经存在，是否覆盖？";
inline constexpr const char* kOverwriteCaption = "提示";

// The JPEG file of `picture` at `quality` (0..100), grey (one component) when `grey`,
// progressive when `progressive`.
std::vector<uint8_t> encodeJpeg(const TBitmap& picture, int quality, bool grey, bool progressive);

// True for 1-, 4- and 8-bit pictures and for the display's own format: a GIF takes them as
// they are.
bool hasPalette(const TBitmap& picture);
// A palette picture for the GIF writer: a copy when hasPalette, else the picture through a
// JPEG at quality 90 in memory, decoded with 8-bit colour reduction (at most 236 colours).
TBitmap paletteForGif(const TBitmap& picture);

// Writers of one picture. Throw the codec's or the file layer's errors; the target is then
// as it was.
void writeJpeg(const std::string& path, const TBitmap& picture, int quality, bool grey,
               bool progressive);
void writeBmp(const std::string& path, const TBitmap& picture);  // in its own pixel format
void writeGif(const std::string& path, const TBitmap& picture);  // through paletteForGif

// Save As: writes `picture` (the compressed pane's) by the extension of `path`: ".bmp" as BMP,
// ".jpg" or ".jpeg" as JPEG at quality 90 in colour, ".gif" through paletteForGif. Returns
// false, writing nothing, for any other extension.
bool saveAs(const std::string& path, const TBitmap& picture);

// Save: true when Save writes over a file with this name (".jpg" or ".jpeg", any case).
bool saveWritesOver(const std::string& path);

// The outcome of Save on one file.
struct SaveResult {
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::uint64_t ratio = 0;  // newSize * 100 / oldSize, truncated
};
// Save on the file `resolvePath(folder, path)`: loads it, encodes it at `quality` (grey when
// `grey`, progressive when the file was) and replaces the file atomically. Throws
// preview::ELoadError when it cannot be loaded, and Exception when saveWritesOver is false.
// With `optimize` the Huffman tables are made for the picture: the same pixels, fewer bytes.
SaveResult saveFile(const std::string& folder, const std::string& path, int quality, bool grey,
                    bool optimize = false);

// The name with its extension (as fileTypeOf finds it, before folding) replaced by `ext`; a
// name without one gets `ext` appended: ("a.b.BMP", ".gif") gives "a.b.gif".
std::string replaceExt(const std::string& name, const std::string& ext);

// What conversion asks of its caller.
struct ConvertHooks {
    // Asked when the target exists; false keeps it (skipped). Unset: keep it.
    std::function<bool(const std::string& target)> confirmOverwrite;
    // Told before a deep picture is reduced to 256 colours for a GIF.
    std::function<void()> beforeReduction;
};

enum class ConvertResult {
    Written,
    SameFormat,     // source and target have the same extension: nothing to do
    UnknownSource,  // not .jpg, .jpeg, .gif or .bmp: not read, nothing written
    UnknownTarget,  // not .jpg, .jpeg, .gif or .bmp: nothing written
    Kept,           // the target exists and was not to be replaced
};

// Converts `source` to `target`, both resolved against `folder`: reads the source by its
// extension (JPEG decoded, GIF first image, BMP), then writes the target by its extension
// (JPEG at quality 90 in colour, GIF through paletteForGif, BMP). The source is only read.
// Read, decode, encode and write failures throw; nothing is then written.
ConvertResult convertFile(const std::string& folder, const std::string& source,
                          const std::string& target, const ConvertHooks& hooks);

}  // namespace lumaq::saving
