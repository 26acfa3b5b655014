#pragma once
// Writing pictures: Save (the JPEG re-encoding over its own file), Save As and conversion
// between JPG, GIF and BMP. Qt-free. Every write goes through the one atomic writer
// (imaging/atomicfile.h): Save, Save As and the batch run write files the user named, a
// conversion a file whose name the program derived.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/atomicfile.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "imaging/resize.h"

namespace lumaq::saving {

// The notice before a deep picture is brought down to 256 colours for a GIF, and the
// conversion's error and overwrite texts, with their captions.
inline constexpr const char* kReduceNotice = "将要把图象转为256色GIF，这将要花费较长时间.";
inline constexpr const char* kReduceNoticeCaption = "信息";
inline constexpr const char* kConvertErrorText = "对不起，文件格式不正确哟！";
inline constexpr const char* kConvertErrorCaption = "錯誤";
inline constexpr const char* kOverwriteQuestion = "对不起，该文件已经存在，是否覆盖？";
inline constexpr const char* kOverwriteCaption = "提示";
// Save refuses to write over a JPEG whose decoding met damaged or missing data.
inline constexpr const char* kDamagedText = "此文件已損壞，沒有覆蓋原文件！";
inline constexpr const char* kDamagedCaption = "錯誤";

// The source's data is damaged or incomplete: its re-encoding would make the made-up part of
// the picture look whole, so the file is left as it is.
class EDamagedSource : public Exception {
  public:
    EDamagedSource() : Exception("damaged or incomplete JPEG data: left as it is") {}
};

// The JPEG file of `picture` at `quality` (0..100), grey (one component) when `grey`,
// progressive when `progressive`, with the markers and density of `keep` when given, and
// Huffman tables made for the picture when `optimize`.
std::vector<uint8_t> encodeJpeg(const TBitmap& picture, int quality, bool grey, bool progressive,
                                const JpegMetadata* keep = nullptr, bool optimize = false);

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

// Save As: writes `picture` (the compressed pane's) by the format of `path` in the table of
// formats, with its default settings (JPEG at quality 90 in colour, GIF through paletteForGif,
// BMP in its own pixel format). Returns false, writing nothing, for a format never written.
bool saveAs(const std::string& path, const TBitmap& picture);

// Save: true when Save writes over a file with this name (".jpg" or ".jpeg", any case).
bool saveWritesOver(const std::string& path);

// How Save treats one file.
struct SaveOptions {
    int quality = 70;
    bool grey = false;
    bool strip = false;  // leave the source's markers out (the JFIF density stays)
    // Also take the other names of JPEG files, .jpe, .jfif and .jif, as the command line does.
    bool otherJpegNames = false;
    bool keepTime = false;    // the file keeps its access and modification times
    bool keepLarger = false;  // leave the file as it is when the re-encoding is larger
    bool force = false;       // write over a damaged source, and a larger re-encoding
    bool optimize = false;    // Huffman tables made for the picture: the same pixels, fewer bytes
    bool smallest = false;    // the rate-distortion encoder: fewer bytes at the same look
    // The picture as shown (upright by its EXIF orientation) is fitted inside before it is
    // encoded; a box it fits already changes nothing.
    resize::Box box;
};

// True when Save with `options` writes over a file with this name: saveWritesOver, or with
// otherJpegNames also ".jpe", ".jfif" and ".jif".
bool saveTakes(const std::string& path, const SaveOptions& options);

// The outcome of Save on one file.
struct SaveResult {
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::uint64_t ratio = 0;           // newSize * 100 / oldSize, truncated
    bool written = true;               // false: kept, the re-encoding being larger
    const char* keptReason = nullptr;  // kept for another reason than its size: which
    bool ownerKept = true;             // false: the file's owner or group could not be set again
};
// What Save reads of a file before it encodes: the file's identity (fstat on the descriptor
// the bytes came from, so any change from then on stops the write), the JPEG image with its
// header read, and the markers to carry (none when `strip`). Throws preview::ELoadError.
void loadForSave(const std::string& file, bool strip, FileIdentity& identity, TJPEGImage& jpeg,
                 JpegMetadata& keep);

// The EXIF orientation of a loaded JPEG (1..8), from its own markers whatever Save strips.
int orientationOf(const TJPEGImage& jpeg);
// The box as it bounds the stored pixels of a picture with this EXIF orientation: the box is
// meant for the picture as shown, so orientations 5..8 swap its sides. Save keeps the stored
// pixels and the tag, so it fits the stored pixels into this box.
resize::Box storedBox(const resize::Box& box, int orientation);
// True when `box` shrinks the loaded JPEG (known from its header), and for a file as Save
// loads it (throws preview::ELoadError).
bool boxShrinks(const TJPEGImage& jpeg, const resize::Box& box);
bool boxShrinksFile(const std::string& file, const resize::Box& box);
// The stored pixels fitted inside storedBox (the whole picture is decoded).
TBitmap fittedForSave(TJPEGImage& jpeg, const resize::Box& box);
// The re-encoding Save makes of a loaded JPEG: fitted to options.box when it shrinks it, by the
// smallest encoder, or transcoded. `*damaged` tells whether the decoding met damaged data.
std::vector<uint8_t> encodeForSave(TJPEGImage& jpeg, const JpegMetadata& keep,
                                   const SaveOptions& options, bool* damaged);
// A file Save has opened: its path, and what loadForSave read of it.
struct SaveSource {
    std::string file;
    FileIdentity identity;
    TJPEGImage jpeg;
    JpegMetadata keep;
};
// Save's first steps on `resolvePath(folder, path)`: refuses (Exception) a name saveTakes
// refuses, then loads the file by loadForSave, stripping its markers when `options.strip`.
void openForSave(const std::string& folder, const std::string& path, const SaveOptions& options,
                 SaveSource& source);
// Save's last step: `bytes` over the opened file, which must still be the one that was read,
// keeping its times when `options.keepTime`. Returns whether its owner and group were set again.
bool writeSaved(const SaveSource& source, const std::vector<uint8_t>& bytes,
                const SaveOptions& options);

// Save on the file `resolvePath(folder, path)`: loads it, encodes it (grey when asked,
// progressive when the file was, with its markers unless stripped) and replaces the file
// atomically, through a symbolic link and keeping a hard-linked file's inode. Throws
// preview::ELoadError when it cannot be loaded, EDamagedSource for damaged data (unless
// forced), ESourceChanged when the file changed while it was being encoded, and Exception
// when saveTakes is false.
SaveResult saveFile(const std::string& folder, const std::string& path, const SaveOptions& options);
inline SaveResult saveFile(const std::string& folder, const std::string& path, int quality,
                           bool grey) {
    SaveOptions options;
    options.quality = quality;
    options.grey = grey;
    return saveFile(folder, path, options);
}

// The window's Save: `bytes` over `file`, which must still be `expected` (what was loaded, or
// what the last such write left). Returns what this write left. Throws ESourceChanged and the
// file layer's errors; the file is then as it was.
FileIdentity writeOver(const std::string& file, const std::vector<uint8_t>& bytes,
                       const FileIdentity& expected);

// The name with its extension (as fileTypeOf finds it, before folding) replaced by `ext`; a
// name without one gets `ext` appended: ("a.b.BMP", ".gif") gives "a.b.gif".
std::string replaceExt(const std::string& name, const std::string& ext);

// What conversion asks of its caller.
struct ConvertHooks {
    // Asked when the target exists; false keeps it (skipped). Unset: keep it.
    std::function<bool(const std::string& target)> confirmOverwrite;
    // Told before a deep picture is reduced to 256 colours for a GIF.
    std::function<void()> beforeReduction;
    // How the target is encoded (the metadata is the source's, whatever is set here).
    formats::WriteOptions options;
    // The upright picture is shrunk to fit inside before it is written.
    resize::Box box;
};

enum class ConvertResult {
    Written,
    SameFormat,     // source and target have the same extension: nothing to do
    UnknownSource,  // of no format in the table: not read, nothing written
    UnknownTarget,  // of no format the table writes: nothing written
    Kept,           // the target exists and was not to be replaced
};

// Converts `source` to `target`, both resolved against `folder`: reads the source by its
// format (a GIF's first image), then writes the target by its format with its default
// settings (JPEG at quality 90 in colour, GIF through paletteForGif, BMP). The source is only
// read. The target's name is the program's, not the user's: it is made as a new file and
// never through a link, so a link there throws ELinkAtTarget, asked or not; an existing file
// is replaced only when confirmOverwrite says yes. Read, decode, encode and write failures
// throw; nothing is then written.
ConvertResult convertFile(const std::string& folder, const std::string& source,
                          const std::string& target, const ConvertHooks& hooks);

}  // namespace lumaq::saving
