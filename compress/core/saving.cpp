#include "compress/core/saving.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "compress/core/preview.h"
#include "compress/core/smallest.h"
#include "gif/gifdetour.h"
#include "gif/gifformat.h"
#include "imaging/atomicfile.h"
#include "imaging/bmp.h"
#include "imaging/filetype.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "imaging/metadata.h"
#include "imaging/orientation.h"
#include "imaging/pixelmemory.h"

namespace lumaq::saving {
namespace {

bool isJpegType(const std::string& path) {
    const formats::PictureFormat* format = formats::byPath(path);
    return format && format->id == formats::FormatId::Jpeg;
}

// Whether the conversion may write `file`: a link there throws, an existing file is replaced
// only when the caller says so. `present` tells whether something is there.
bool mayWrite(const std::string& file, const ConvertHooks& hooks, bool& present) {
    struct stat st {};
    present = ::lstat(file.c_str(), &st) == 0;
    if (present && S_ISLNK(st.st_mode)) {
        throw ELinkAtTarget();
    }
    return !present || (hooks.confirmOverwrite && hooks.confirmOverwrite(file));
}

// A colour JPEG to GIF as the conversion makes it from the decoded picture, without ever
// holding that picture: its rows go a strip at a time into the GIF's detour. Nothing when the
// picture has to be whole first (turned upright, shrunk) or is grey (it has a palette).
std::optional<ConvertResult> jpegToGifInStrips(const std::string& sourceFile,
                                               const std::string& file, const ConvertHooks& hooks) {
    // As the JPEG reader begins: the whole file, its header and its markers.
    TJPEGImage jpeg;
    jpeg.LoadFromFile(sourceFile);
    if (jpeg.Data().empty() || jpeg.GreySource()) {
        return std::nullopt;
    }
    if (formats::exifOrientation(formats::fromJpeg(readJpegMetadata(jpeg.Data())).exif) != 1) {
        return std::nullopt;
    }
    if (hooks.box.limits() && resize::fittedSize(jpeg.Width(), jpeg.Height(), hooks.box) !=
                                  resize::Size{jpeg.Width(), jpeg.Height()}) {
        return std::nullopt;
    }
    TJpegGifDetour gif(jpeg.TakeData());
    gif.decodeSource();
    bool present = false;
    if (!mayWrite(file, hooks, present)) {
        return ConvertResult::Kept;
    }
    if (hooks.beforeReduction) {
        hooks.beforeReduction();
    }
    const std::vector<uint8_t> bytes = gif.finish();
    AtomicFile::Options options = hooks.options.file;
    options.target = AtomicFile::Target::Derived;
    options.replace = present;
    writeFileAtomically(file, bytes.data(), bytes.size(), options);
    return ConvertResult::Written;
}

// A 24-bit BMP to GIF without the file's bytes held beside the picture: its rows are read into
// the picture a strip at a time while the detour's encoder takes them. Nothing for another
// kind of BMP, a picture to be shrunk, or a file that came up short while it was read (the
// reader then says what it finds).
std::optional<ConvertResult> bmpToGifInStrips(const std::string& sourceFile,
                                              const std::string& file, const ConvertHooks& hooks) {
    // As the BMP reader begins: the file opened, its headers checked.
    InputFile in(sourceFile);
    const std::uint64_t size = in.size();
    std::array<uint8_t, kBmpHeadBytes> head{};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
    if (in.readAt(head.data(), want, 0) != want) {
        return std::nullopt;
    }
    const std::optional<BmpRows> rows = bmpRowsOf(head.data(), static_cast<std::size_t>(size));
    if (!rows) {
        return std::nullopt;
    }
    if (hooks.box.limits() && resize::fittedSize(rows->width, rows->height, hooks.box) !=
                                  resize::Size{rows->width, rows->height}) {
        return std::nullopt;
    }
    TBitmap picture(rows->width, rows->height, TPixelFormat::pf24bit, ForOverwrite{});
    std::vector<uint8_t> bytes;
    bool present = false;
    {
        TPictureGifDetour gif(picture);
        constexpr int kStrip = 16;
        for (int y = 0; y < rows->height;) {
            for (const int end = std::min(rows->height, y + kStrip); y < end; ++y) {
                const int stored = rows->topDown ? y : rows->height - 1 - y;
                const std::uint64_t at =
                    rows->offset + static_cast<std::uint64_t>(stored) * rows->stride;
                if (in.readAt(picture.ScanLine(y), rows->rowData, at) != rows->rowData) {
                    return std::nullopt;
                }
            }
            gif.rowsDone(y);
        }
        if (gif.pictureRead()) {
            // Encoded: the rest of the work needs its megabytes more, so they go back to the
            // system rather than wait for another picture of the same size.
            picture = TBitmap();
            pixelmemory::dropKept();
        }
        if (!mayWrite(file, hooks, present)) {
            return ConvertResult::Kept;
        }
        if (hooks.beforeReduction) {
            hooks.beforeReduction();
        }
        bytes = gif.finish();
    }
    AtomicFile::Options options = hooks.options.file;
    options.target = AtomicFile::Target::Derived;
    options.replace = present;
    writeFileAtomically(file, bytes.data(), bytes.size(), options);
    return ConvertResult::Written;
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const TBitmap& picture, int quality, bool grey, bool progressive,
                                const JpegMetadata* keep, bool optimize) {
    // Encoded in place: the picture is a pane's, tens of megabytes, and needs no copy.
    std::vector<uint8_t> bytes =
        encodeJpegBitmap(picture, quality, grey, progressive, keep, optimize);
    if (bytes.empty()) {
        // An empty picture has no JPEG form; writing nothing over a file would lose it.
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    return bytes;
}

bool hasPalette(const TBitmap& picture) {
    return hasGifPalette(picture);
}

TBitmap paletteForGif(const TBitmap& picture) {
    return gifPaletteOf(picture);
}

void writeJpeg(const std::string& path, const TBitmap& picture, int quality, bool grey,
               bool progressive) {
    const std::vector<uint8_t> bytes = encodeJpeg(picture, quality, grey, progressive);
    writeFileAtomically(path, bytes.data(), bytes.size());
}

void writeBmp(const std::string& path, const TBitmap& picture) {
    formats::byId(formats::FormatId::Bmp).write(path, picture, {});
}

void writeGif(const std::string& path, const TBitmap& picture) {
    formats::byId(formats::FormatId::Gif).write(path, picture, {});
}

bool saveAs(const std::string& path, const TBitmap& picture) {
    const formats::PictureFormat* format = formats::byPath(path);
    if (!format || !format->write) {
        return false;
    }
    format->write(path, picture, formats::WriteOptions{});
    return true;
}

bool saveWritesOver(const std::string& path) {
    return isJpegType(path);
}

bool saveTakes(const std::string& path, const SaveOptions& options) {
    if (saveWritesOver(path)) {
        return true;
    }
    if (!options.otherJpegNames) {
        return false;
    }
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext == ".jpe" || ext == ".jfif" || ext == ".jif";
}

void loadForSave(const std::string& file, bool strip, FileIdentity& identity, TJPEGImage& jpeg,
                 JpegMetadata& keep) {
    try {
        jpeg.LoadFromBytes(readWholeFile(file, &identity));
        if (!jpeg.Data().empty()) {
            keep = readJpegMetadata(jpeg.Data());
        }
    } catch (const std::exception& e) {
        throw preview::ELoadError(e.what(), std::current_exception());
    }
    if (strip) {
        keep.markers.clear();
    }
}

int orientationOf(const TJPEGImage& jpeg) {
    if (jpeg.Data().empty()) {
        return 1;
    }
    return formats::exifOrientation(formats::fromJpeg(readJpegMetadata(jpeg.Data())).exif);
}

resize::Box storedBox(const resize::Box& box, int orientation) {
    return formats::swapsSides(orientation) ? resize::Box{box.maxHeight, box.maxWidth} : box;
}

bool boxShrinks(const TJPEGImage& jpeg, const resize::Box& box) {
    if (!box.limits()) {
        return false;
    }
    const resize::Size size =
        resize::fittedSize(jpeg.Width(), jpeg.Height(), storedBox(box, orientationOf(jpeg)));
    return size != resize::Size{jpeg.Width(), jpeg.Height()};
}

bool boxShrinksFile(const std::string& file, const resize::Box& box) {
    if (!box.limits()) {
        return false;
    }
    TJPEGImage jpeg;
    FileIdentity identity;
    JpegMetadata keep;
    loadForSave(file, true, identity, jpeg, keep);
    return boxShrinks(jpeg, box);
}

TBitmap fittedForSave(TJPEGImage& jpeg, const resize::Box& box) {
    return resize::fitInside(jpeg.Bitmap(), storedBox(box, orientationOf(jpeg)));
}

std::vector<uint8_t> encodeForSave(TJPEGImage& jpeg, const JpegMetadata& keep,
                                   const SaveOptions& options, bool* damaged) {
    bool bad = false;
    std::vector<uint8_t> bytes;
    if (boxShrinks(jpeg, options.box)) {
        const TBitmap fitted = fittedForSave(jpeg, options.box);
        bad = jpeg.Damaged();
        bytes = options.smallest
                    ? preview::encodeSmallestJpeg(fitted, options.quality, options.grey, &keep)
                    : encodeJpegBitmap(fitted, options.quality, options.grey,
                                       jpeg.ProgressiveEncoding(), &keep, options.optimize);
    } else if (options.smallest) {
        // The encoder works on the whole picture: its passes go over every block.
        const TBitmap& picture = jpeg.Bitmap();
        bad = jpeg.Damaged();
        bytes = preview::encodeSmallestJpeg(picture, options.quality, options.grey, &keep);
    } else {
        // The header was read by the load; the pixels go from decoder to encoder a strip of
        // rows at a time, so a 12-megapixel picture is never held whole.
        bytes = transcodeJpeg(jpeg.Data(), options.quality, options.grey,
                              jpeg.ProgressiveEncoding(), &keep, &bad, options.optimize);
    }
    if (damaged) {
        *damaged = bad;
    }
    return bytes;
}

void openForSave(const std::string& folder, const std::string& path, const SaveOptions& options,
                 SaveSource& source) {
    if (!saveTakes(path, options)) {
        throw Exception("Save writes JPEG files only");
    }
    source.file = preview::resolvePath(folder, path);
    loadForSave(source.file, options.strip, source.identity, source.jpeg, source.keep);
}

bool writeSaved(const SaveSource& source, const std::vector<uint8_t>& bytes,
                const SaveOptions& options) {
    AtomicFile::Options write;
    write.expected = source.identity;
    write.keepTime = options.keepTime;
    AtomicFile out(source.file, write);
    out.write(bytes.data(), bytes.size());
    out.commit();
    return out.ownerKept();
}

SaveResult saveFile(const std::string& folder, const std::string& path,
                    const SaveOptions& options) {
    SaveSource source;
    openForSave(folder, path, options, source);
    TJPEGImage& jpeg = source.jpeg;
    JpegMetadata& keep = source.keep;
    SaveResult result;
    result.oldSize = static_cast<std::uint64_t>(source.identity.size);
    bool damaged = false;
    const std::vector<uint8_t> bytes = encodeForSave(jpeg, keep, options, &damaged);
    if (damaged && !options.force) {
        throw EDamagedSource();
    }
    if (bytes.empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    result.newSize = bytes.size();
    result.ratio = preview::ratioPercent(result.newSize, result.oldSize);
    if (options.keepLarger && !options.force && result.newSize > result.oldSize) {
        result.written = false;
        return result;
    }
    result.ownerKept = writeSaved(source, bytes, options);
    return result;
}

FileIdentity writeOver(const std::string& file, const std::vector<uint8_t>& bytes,
                       const FileIdentity& expected) {
    AtomicFile::Options write;
    write.expected = expected;
    AtomicFile out(file, write);
    out.write(bytes.data(), bytes.size());
    out.commit();
    return out.written();
}

std::string replaceExt(const std::string& name, const std::string& ext) {
    const std::string current = fileTypeOf(name);
    return name.substr(0, name.size() - current.size()) + ext;
}

ConvertResult convertFile(const std::string& folder, const std::string& source,
                          const std::string& target, const ConvertHooks& hooks) {
    if (formats::sameFormat(source, target)) {
        return ConvertResult::SameFormat;
    }
    const formats::PictureFormat* to = formats::byPath(target);
    if (!to || !to->write) {
        return ConvertResult::UnknownTarget;
    }
    const formats::PictureFormat* from = formats::byPath(source);
    if (!from) {
        return ConvertResult::UnknownSource;
    }
    const std::string sourceFile = preview::resolvePath(folder, source);
    if (from->id == formats::FormatId::Jpeg && to->id == formats::FormatId::Gif) {
        if (const std::optional<ConvertResult> done =
                jpegToGifInStrips(sourceFile, preview::resolvePath(folder, target), hooks)) {
            return *done;
        }
    }
    if (from->id == formats::FormatId::Bmp && to->id == formats::FormatId::Gif) {
        if (const std::optional<ConvertResult> done =
                bmpToGifInStrips(sourceFile, preview::resolvePath(folder, target), hooks)) {
            return *done;
        }
    }
    bool accepted = false;
    formats::Picture read = from->read(sourceFile, &accepted);
    // Written upright, and told so where the target keeps the EXIF.
    const int orientation = formats::exifOrientation(read.metadata.exif);
    if (orientation != 1) {
        read.bitmap = formats::upright(read.bitmap, orientation);
        formats::setExifOrientation(read.metadata.exif, 1);
    }
    if (hooks.box.limits()) {
        read.bitmap = resize::fitInside(read.bitmap, hooks.box);
    }
    const TBitmap& picture = read.bitmap;
    // The target's name is made from the source's, not typed by the user: it is created as a
    // new file in the source's folder, and a link standing there is never followed.
    const std::string file = preview::resolvePath(folder, target);
    bool present = false;
    if (!mayWrite(file, hooks, present)) {
        return ConvertResult::Kept;
    }
    if (to->id == formats::FormatId::Gif && !hasPalette(picture) && hooks.beforeReduction) {
        hooks.beforeReduction();
    }
    formats::WriteOptions options = hooks.options;
    options.metadata = &read.metadata;
    options.file.target = AtomicFile::Target::Derived;
    options.file.replace = present;
    to->write(file, picture, options);
    return ConvertResult::Written;
}

}  // namespace lumaq::saving
