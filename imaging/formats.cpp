/*
 * Keeps one table of picture formats and answers from it which reader, header probe, writer, mask
 * or caption belongs to a path or type. Lookups go by extension, not by content, and the captions
 * and filters are built from the same rows, so a new row reaches them without further code. probe
 * reads just enough of a file to fill a Header, while loadPicture decodes the file and turns the
 * picture upright. Both treat an extension outside the table as JPEG.
 */
#include "imaging/formats.h"

#include <algorithm>
#include <array>

#include "imaging/atomicfile.h"
#include "imaging/avif.h"
#include "imaging/errors.h"
#include "imaging/filetype.h"
#include "imaging/heif.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "imaging/orientation.h"
#include "imaging/picturefile.h"
#include "imaging/png.h"
#include "imaging/tiff.h"
#include "imaging/webp.h"

namespace lumaq::formats {
namespace {

std::uint64_t be16(const uint8_t* p) {
    return static_cast<std::uint64_t>(p[0]) << 8 | p[1];
}
std::uint64_t le16(const uint8_t* p) {
    return static_cast<std::uint64_t>(p[1]) << 8 | p[0];
}
std::uint64_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// Walks the markers up to the frame header, reading four bytes a segment.
void probeJpeg(InputFile& file, Header& h) {
    // Starts past the two-byte start-of-image marker, which is not checked here.
    std::uint64_t at = 2;
    std::array<uint8_t, 8> m{};
    while (at + 4 <= h.fileSize) {
        if (file.readAt(m.data(), 4, at) < 4 || m[0] != 0xFF) {
            return;
        }
        const uint8_t marker = m[1];
        if (marker == 0xFF) {
            // Moving one byte, not two, lets the second 0xFF be read again as the possible start
            // of the real marker.
            ++at;  // fill byte
            continue;
        }
        // C4, C8 and CC lie inside the range of frame markers but are not frame headers: C4 holds
        // Huffman tables and CC arithmetic coding conditions.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Skips the marker and the length, so m[0] is the sample precision, m[1] and m[2] the
            // height, m[3] and m[4] the width and m[5] the component count. Eight bytes are asked
            // for, but these six are enough.
            if (file.readAt(m.data(), 8, at + 4) < 6) {
                return;
            }
            h.height = be16(m.data() + 1);
            h.width = be16(m.data() + 3);
            h.components = m[5] == 1 ? 1 : 3;
            h.progressive = (marker & 0x03) == 0x02;  // C2, C6, CA, CE
            return;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return;  // scan data or the end before any frame
        }
        // The stored length counts its own two bytes but not the marker's two. A segment at 2 with
        // length 16 puts the next marker at 20. Even a length of 0 moves on by two, so the loop
        // ends.
        at += 2 + be16(m.data() + 2);
    }
}

// The screen, or the first image's descriptor when it lies within the first megabyte.
void probeGif(InputFile& file, Header& h) {
    std::vector<uint8_t> b(static_cast<std::size_t>(std::min<std::uint64_t>(h.fileSize, 1 << 20)));
    // Shrinks the buffer to what was really read, so the checks against b.size() below hold for a
    // short read too.
    b.resize(file.readAt(b.data(), b.size(), 0));
    h.components = 1;
    // The signature takes 6 bytes and the screen descriptor 7, so blocks can start at 13 at the
    // earliest.
    if (b.size() < 13) {
        return;
    }
    h.width = le16(&b[6]);
    h.height = le16(&b[8]);
    std::size_t at = 13;
    if (b[10] & 0x80) {
        // The low three bits n stand for 2^(n+1) colours of three bytes. With n = 7 that is 3 << 8
        // = 768 bytes, and the blocks start at 781.
        at += 3u << ((b[10] & 7) + 1);
    }
    // Steps over extension blocks: the introducer and label take two bytes, then come sub-blocks
    // that each start with their length, up to a zero length. A damaged length can carry `at` past
    // the end, so it is compared with the size before each use.
    while (at < b.size() && b[at] == 0x21) {
        at += 2;
        while (at < b.size() && b[at] != 0) {
            at += 1 + b[at];
        }
        ++at;
    }
    // An image descriptor takes ten bytes, from at to at + 9, with its width at offset 5 and its
    // height at 7. The larger of screen and image is kept, because an image may exceed the screen
    // it declares.
    if (at + 9 < b.size() && b[at] == 0x2C) {
        h.width = std::max(h.width, le16(&b[at + 5]));
        h.height = std::max(h.height, le16(&b[at + 7]));
    }
}

void probeBmp(InputFile& file, Header& h) {
    // Thirty bytes cover the 14-byte file header and the info header up to its bit count at offset
    // 28.
    std::array<uint8_t, 30> b{};
    if (file.readAt(b.data(), b.size(), 0) < b.size()) {
        return;
    }
    const uint32_t headerSize = static_cast<uint32_t>(le32(&b[14]));
    // The old 12-byte header stores its sizes as 16-bit numbers, at other offsets than the later
    // headers do.
    if (headerSize == 12) {
        h.width = le16(&b[18]);
        h.height = le16(&b[20]);
        return;
    }
    const auto width = static_cast<int32_t>(le32(&b[18]));
    const auto height = static_cast<int32_t>(le32(&b[22]));
    h.width = width > 0 ? static_cast<std::uint64_t>(width) : 0;
    // A negative height marks rows stored from the top down. It is widened before the sign
    // changes, because -2147483648 has no positive counterpart in 32 bits.
    h.height = static_cast<std::uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    h.components = le16(&b[28]) > 24 ? 4 : 3;
}

Picture readJpeg(const std::string& file, bool* accepted) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(file);
    Picture out;
    if (!jpeg.Data().empty()) {
        out.metadata = fromJpeg(readJpegMetadata(jpeg.Data()));
    }
    // Reached only when loading and the metadata step did not throw, so after a failure the
    // caller's flag keeps its earlier value.
    if (accepted) {
        *accepted = true;
    }
    out.bitmap = jpeg.TakeBitmap();
    return out;
}

Picture readBmp(const std::string& file, bool*) {
    Picture out;
    out.bitmap.LoadFromFile(file);
    return out;
}

void writeJpeg(const std::string& path, const TBitmap& picture, const WriteOptions& options) {
    JpegMetadata keep;
    if (options.metadata) {
        toJpeg(*options.metadata, keep);
    }
    // The whole file is encoded in memory before the path is touched, so an encoding failure
    // leaves an existing file as it was.
    const std::vector<uint8_t> bytes = encodeJpegBitmap(picture, options.quality, false, false,
                                                        keep.markers.empty() ? nullptr : &keep);
    if (bytes.empty()) {
        // An empty picture has no JPEG form; writing nothing over a file would lose it.
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    writeFileAtomically(path, bytes.data(), bytes.size(), options.file);
}

void writeBmp(const std::string& path, const TBitmap& picture, const WriteOptions& options) {
    picture.SaveToFile(path, options.file);  // in its own pixel format
}

// Built on the first call and not changed after, so pointers to rows stay valid and can be
// compared to tell formats apart. JPEG must stay first, because loadPicture falls back to the
// front row. The first extension of a row also serves as its type name, and a null write or
// saveAsFilter keeps the row out of the lists that need it.
const std::vector<PictureFormat>& table() {
    // The order of the lists; the file list's first mask has its own (pictureMaskRank).
    static const std::vector<PictureFormat> formats = {
        {.id = FormatId::Jpeg,
         .name = "JPEG",
         .extensions = {".jpg", ".jpeg"},
         .listCaption = "JPG files(*.jpg;*.jpeg)",
         .saveAsFilter = "JPEG files(*.jpg)",
         .convertCaption = "JPG格式",
         .viewerError = "錯誤的JPG文件格式！",
         .viewerErrorCaption = "錯誤",
         .pictureMaskRank = 0,
         .inSaveAsAll = true,
         .keepsExif = true,
         .keepsIcc = true,
         .read = readJpeg,
         .probe = probeJpeg,
         .write = writeJpeg},
        {.id = FormatId::Bmp,
         .name = "BMP",
         .extensions = {".bmp"},
         .listCaption = "BMP files(*.bmp)",
         .saveAsFilter = "Bitmaps (*.bmp)",
         .convertCaption = "BMP格式",
         .viewerError = "錯誤的BMP文件格式！",
         .viewerErrorCaption = "錯誤",
         .pictureMaskRank = 2,
         .inSaveAsAll = true,
         .keepsExif = false,
         .keepsIcc = false,
         .read = readBmp,
         .probe = probeBmp,
         .write = writeBmp},
        {.id = FormatId::Gif,
         .name = "GIF",
         .extensions = {".gif"},
         .listCaption = "GIF files(*.gif)",
         .saveAsFilter = "GIF files(*.gif)",
         .convertCaption = "GIF格式",
         .viewerError = "文件格式不对哟！",
         .viewerErrorCaption = "錯誤！",
         .pictureMaskRank = 1,
         .inSaveAsAll = true,
         .keepsExif = false,
         .keepsIcc = false,
         .read = readGifFirstImage,
         .probe = probeGif,
         .write = writeGifFile},
        {.id = FormatId::Png,
         .name = "PNG",
         .extensions = {".png"},
         .listCaption = "PNG files(*.png)",
         .saveAsFilter = "PNG files(*.png)",
         .convertCaption = "PNG格式",
         .viewerError = "文件格式不对哟！",
         .viewerErrorCaption = "錯誤！",
         .pictureMaskRank = 3,
         .inSaveAsAll = false,
         .keepsExif = true,
         .keepsIcc = true,
         .read = readPng,
         .probe = probePng,
         .write = writePng},
        {.id = FormatId::Webp,
         .name = "WebP",
         .extensions = {".webp"},
         .listCaption = "WebP files(*.webp)",
         .saveAsFilter = "WebP files(*.webp)",
         .convertCaption = "WebP格式",
         .viewerError = "文件格式不对哟！",
         .viewerErrorCaption = "錯誤！",
         .pictureMaskRank = 4,
         .inSaveAsAll = false,
         .keepsExif = true,
         .keepsIcc = true,
         .read = readWebp,
         .probe = probeWebp,
         .write = writeWebp},
        {.id = FormatId::Avif,
         .name = "AVIF",
         .extensions = {".avif"},
         .listCaption = "AVIF files(*.avif)",
         .saveAsFilter = "AVIF files(*.avif)",
         .convertCaption = "AVIF格式",
         .viewerError = "文件格式不对哟！",
         .viewerErrorCaption = "錯誤！",
         .pictureMaskRank = 5,
         .inSaveAsAll = false,
         .keepsExif = true,
         .keepsIcc = true,
         .read = readAvif,
         .probe = probeAvif,
         .write = writeAvif},
        {.id = FormatId::Tiff,
         .name = "TIFF",
         .extensions = {".tif", ".tiff"},
         .listCaption = "TIFF files(*.tif;*.tiff)",
         .saveAsFilter = nullptr,
         .convertCaption = "TIFF格式",
         .viewerError = "文件格式不对哟！",
         .viewerErrorCaption = "錯誤！",
         .pictureMaskRank = 6,
         .inSaveAsAll = false,
         .keepsExif = false,
         .keepsIcc = true,
         .read = readTiff,
         .probe = probeTiff,
         .write = nullptr},
        {.id = FormatId::Heif,
         .name = "HEIF",
         .extensions = {".heic", ".heif"},
         .listCaption = "HEIF files(*.heic;*.heif)",
         .saveAsFilter = nullptr,
         .convertCaption = "HEIF格式",
         .viewerError = "文件格式不对哟！",
         .viewerErrorCaption = "錯誤！",
         .pictureMaskRank = 7,
         .inSaveAsAll = false,
         .keepsExif = true,
         .keepsIcc = true,
         .read = readHeif,
         .probe = probeHeif,
         .write = nullptr},
    };
    return formats;
}

}  // namespace

const std::vector<PictureFormat>& all() {
    return table();
}

// Gives null for a path without an extension or with one that no row lists, so callers need their
// own fallback.
const PictureFormat* byPath(std::string_view path) {
    const std::string type = fileTypeOf(path);
    for (const PictureFormat& f : table()) {
        if (std::find(f.extensions.begin(), f.extensions.end(), type) != f.extensions.end()) {
            return &f;
        }
    }
    return nullptr;
}

// Returns a reference and so cannot report a miss with null; an id without a row throws.
const PictureFormat& byId(FormatId id) {
    for (const PictureFormat& f : table()) {
        if (f.id == id) {
            return f;
        }
    }
    throw Exception("no such picture format");
}

// Takes the type without its dot and matches first extensions only: "jpg" finds JPEG, but "jpeg"
// finds nothing.
const PictureFormat* byType(std::string_view type) {
    for (const PictureFormat& f : table()) {
        if (typeName(f) == type) {
            return &f;
        }
    }
    return nullptr;
}

// Inside the table rows are compared, so "a.jpg" and "b.jpeg" match. Outside it the extensions
// themselves must be equal, which also makes two names without one the same.
bool sameFormat(std::string_view a, std::string_view b) {
    const PictureFormat* fa = byPath(a);
    return fa ? fa == byPath(b) : fileTypeOf(a) == fileTypeOf(b);
}

std::string typeName(const PictureFormat& format) {
    // Relies on each row having at least one extension that begins with a dot, which substr(1)
    // drops.
    return format.extensions.front().substr(1);
}

std::string maskOf(const PictureFormat& format) {
    std::string mask;
    for (const std::string& ext : format.extensions) {
        // JPEG gives "*.jpg;*.jpeg".
        mask += (mask.empty() ? "*" : ";*") + ext;
    }
    return mask;
}

std::string pictureListCaption() {
    std::string patterns;
    for (const PictureFormat& f : table()) {
        patterns += (patterns.empty() ? "" : ";") + maskOf(f);
    }
    return "Picture files(" + patterns + ")";
}

std::string pictureListMask() {
    std::vector<const PictureFormat*> ranked;
    for (const PictureFormat& f : table()) {
        ranked.push_back(&f);
    }
    // Sorts pointers, so the table keeps its own order. By rank GIF comes before BMP here,
    // although the table lists BMP first.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) {
        return a->pictureMaskRank < b->pictureMaskRank;
    });
    std::string mask;
    for (const PictureFormat* f : ranked) {
        mask += (mask.empty() ? "" : ";") + maskOf(*f);
    }
    return mask;
}

std::vector<const PictureFormat*> saveAsFormats() {
    std::vector<const PictureFormat*> out;
    for (const PictureFormat& f : table()) {
        // Having a writer is not enough: the row also needs a filter text to show in the dialog.
        if (f.write && f.saveAsFilter) {
            out.push_back(&f);
        }
    }
    return out;
}

std::string saveAsAllFilter() {
    std::string patterns;
    // The first choice keeps the three types it always named; later types follow as choices.
    for (const PictureFormat* f : saveAsFormats()) {
        if (f->inSaveAsAll) {
            // Only first extensions are named, unlike maskOf, so the result is "All
            // (*.jpg;*.bmp;*.gif)".
            patterns += (patterns.empty() ? "*." : ";*.") + typeName(*f);
        }
    }
    return "All (" + patterns + ")";
}

// Asks only for a writer, so a format without a save filter would still be offered here.
std::vector<const PictureFormat*> convertTargets() {
    std::vector<const PictureFormat*> out;
    for (const PictureFormat& f : table()) {
        if (f.write) {
            out.push_back(&f);
        }
    }
    return out;
}

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The last word is joined with " or " and the earlier ones with commas: three words give
        // "jpg, bmp or gif". A single word stays bare and an empty list gives an empty string.
        out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    return out;
}

}  // namespace

std::string targetTypeList() {
    std::vector<std::string> words;
    for (const PictureFormat* f : convertTargets()) {
        words.push_back(typeName(*f));
    }
    return joined(words);
}

std::string formatNameList() {
    std::vector<std::string> words;
    // Goes through the whole table, so TIFF and HEIF are named although they have no writer.
    for (const PictureFormat& f : table()) {
        words.emplace_back(f.name);
    }
    return joined(words);
}

Header probe(const std::string& path) {
    Header h;
    try {
        InputFile file(path);
        // Must be set before the probe runs, as probeJpeg and probeGif use it to bound their
        // reading. It also stays in the result when the probe itself gives up or throws.
        h.fileSize = file.size();
        const PictureFormat* format = byPath(path);
        (format ? format->probe : probeJpeg)(file, h);
    } catch (const Exception&) {
        // The job reports it when it opens the file itself.
    }
    return h;
}

}  // namespace lumaq::formats

namespace lumaq {

TBitmap loadPicture(const std::string& path) {
    // A registered reader takes precedence over the table, even for an extension the table knows.
    // Its bitmap is returned as it is, without the orientation step below.
    if (const PictureReader reader = registeredPictureReader(fileTypeOf(path))) {
        TMemoryStream stream;
        stream.LoadFromFile(path);
        TBitmap bitmap;
        reader(stream, bitmap);
        return bitmap;
    }
    const formats::PictureFormat* format = formats::byPath(path);
    bool accepted = false;
    formats::Picture read = (format ? format->read : formats::all().front().read)(path, &accepted);
    const int orientation = formats::exifOrientation(read.metadata.exif);
    // Orientation 1 means the pixels are already upright, so the bitmap is moved out; other values
    // go through upright.
    return orientation == 1 ? std::move(read.bitmap) : formats::upright(read.bitmap, orientation);
}

}  // namespace lumaq
