#pragma once
// The picture formats the program knows, in one table that every command iterates over: the
// preview, Save As, conversion, the batch run, the viewer, the command line, the file list's
// masks and the job-cost estimate. No other code looks at a file's extension to pick a codec.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/atomicfile.h"
#include "imaging/bitmap.h"
#include "imaging/metadata.h"

namespace lumaq {
class InputFile;
}

namespace lumaq::formats {

enum class FormatId { Jpeg, Bmp, Gif, Png, Webp, Avif, Tiff, Heif };

// What a file's header says, for the memory budget before anything is decoded.
struct Header {
    std::uint64_t fileSize = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t components = 3;  // of the decoded picture
    bool progressive = false;      // a JPEG of several scans
};

// How a writer encodes. Formats without a setting ignore it.
struct WriteOptions {
    int quality = 90;  // 0..100
    bool lossless = false;
    const Metadata* metadata = nullptr;  // carried where the format holds it
    // How the file takes its place: a name the user gave (the default) or one the program
    // derived (a conversion's target), see imaging/atomicfile.h.
    AtomicFile::Options file;
};

// A picture as read: its pixels as stored (never turned) and its metadata.
struct Picture {
    TBitmap bitmap;
    Metadata metadata;
};

// Reads a whole picture. Sets `*accepted` once the file's format and header were taken, so a
// caller can tell a file of the wrong kind from a failure after that; readers that never set
// it count every failure as a format error. A null `accepted` means the caller does not ask.
using ReadFn = Picture (*)(const std::string& file, bool* accepted);
// Fills what the header tells; a header not found leaves the rest as it was.
using ProbeFn = void (*)(InputFile& file, Header& header);
// Writes the picture through the atomic writer; the target is as it was on failure.
using WriteFn = void (*)(const std::string& path, const TBitmap& picture,
                         const WriteOptions& options);

struct PictureFormat {
    FormatId id;
    const char* name;                     // "JPEG", for messages and --to's list
    std::vector<std::string> extensions;  // ".jpg" first: the one conversion writes
    const char* listCaption;              // the file list's choice for this format
    const char* saveAsFilter;             // Save As's choice; null when Save As omits it
    const char* convertCaption;           // the conversion question's choice
    const char* viewerError;              // the viewer's text when the file cannot be read
    const char* viewerErrorCaption;
    int pictureMaskRank;  // place in the file list's first mask
    bool inSaveAsAll;     // named by Save As's first choice ("All (...)")
    bool keepsExif;
    bool keepsIcc;
    ReadFn read;
    ProbeFn probe;
    WriteFn write;  // null: never written
};

// Every format, in the order lists show them.
const std::vector<PictureFormat>& all();

// The format of a path by its extension (without regard to letter case); null for none.
const PictureFormat* byPath(std::string_view path);
// The table's entry of a format.
const PictureFormat& byId(FormatId id);
// The format whose first extension is "." + `type` ("jpg"); null for none.
const PictureFormat* byType(std::string_view type);
// True when both paths name the same format (".jpg" and ".jpeg" do).
bool sameFormat(std::string_view a, std::string_view b);

// The first extension without its dot: "jpg".
std::string typeName(const PictureFormat& format);
// "*.jpg;*.jpeg", every extension of the format.
std::string maskOf(const PictureFormat& format);

// The file list's first choice: its caption and its mask, over every readable format.
std::string pictureListCaption();
std::string pictureListMask();
// Save As's first choice, over the formats it offers.
std::string saveAsAllFilter();
// The formats Save As offers, and conversion's targets.
std::vector<const PictureFormat*> saveAsFormats();
std::vector<const PictureFormat*> convertTargets();

// Conversion's targets by type name and the formats read by name, for messages: "jpg, bmp or
// gif", "JPEG, BMP or GIF".
std::string targetTypeList();
std::string formatNameList();

// The probe of a file by its extension; a path of no known format is probed as JPEG, as it
// is loaded. Never throws: a file that cannot be read gives what was learnt.
Header probe(const std::string& path);

// The GIF codec's entry points, defined by the GIF library (the table is linked above it).
Picture readGifFirstImage(const std::string& file, bool* accepted);
void writeGifFile(const std::string& path, const TBitmap& picture, const WriteOptions& options);

}  // namespace lumaq::formats
