#include "compress/core/saving.h"

#include <sys/stat.h>

#include <memory>

#include "compress/core/preview.h"
#include "gif/giffile.h"
#include "imaging/atomicfile.h"
#include "imaging/bmp.h"
#include "imaging/filetype.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"

namespace lumaq::saving {
namespace {

bool isJpegType(const std::string& ext) {
    return ext == ".jpg" || ext == ".jpeg";
}

// The GIF file of `picture`, through paletteForGif.
std::vector<uint8_t> gifBytes(const TBitmap& picture) {
    TGifFile gif;
    gif.AddBitmap(std::make_unique<TBitmap>(paletteForGif(picture)));
    TMemoryStream stream;
    gif.SaveToStream(stream);
    return stream.TakeBytes();
}

// The picture of a file for conversion, read by its extension; empty for an unknown one.
bool readForConversion(const std::string& file, const std::string& ext, TBitmap& out) {
    if (isJpegType(ext)) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(file);
        out.Assign(jpeg);
    } else if (ext == ".gif") {
        TGifFile gif;
        gif.LoadFromFile(file, TGifRead::FirstImage);
        if (gif.SubImages.empty()) {
            throw EGifException("GIF file holds no image");
        }
        gif.SubImages.resize(1);
        out = std::move(*gif.ToBitmap());
    } else if (ext == ".bmp") {
        out.LoadFromFile(file);
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const TBitmap& picture, int quality, bool grey, bool progressive,
                                const JpegMetadata* keep) {
    // Encoded in place: the picture is a pane's, tens of megabytes, and needs no copy.
    std::vector<uint8_t> bytes = encodeJpegBitmap(picture, quality, grey, progressive, keep);
    if (bytes.empty()) {
        // An empty picture has no JPEG form; writing nothing over a file would lose it.
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    return bytes;
}

bool hasPalette(const TBitmap& picture) {
    switch (picture.PixelFormat()) {
        case TPixelFormat::pf1bit:
        case TPixelFormat::pf4bit:
        case TPixelFormat::pf8bit:
        case TPixelFormat::pfDevice:
            return true;
        default:
            return false;
    }
}

TBitmap paletteForGif(const TBitmap& picture) {
    if (hasPalette(picture)) {
        return picture;
    }
    TJPEGImage decoded;
    decoded.LoadFromBytes(encodeJpeg(picture, 90, false, false));
    decoded.SetPixelFormat(TPixelFormat::pf8bit);
    return decoded.Bitmap();
}

void writeJpeg(const std::string& path, const TBitmap& picture, int quality, bool grey,
               bool progressive) {
    const std::vector<uint8_t> bytes = encodeJpeg(picture, quality, grey, progressive);
    writeFileAtomically(path, bytes.data(), bytes.size());
}

void writeBmp(const std::string& path, const TBitmap& picture) {
    picture.SaveToFile(path);
}

void writeGif(const std::string& path, const TBitmap& picture) {
    const std::vector<uint8_t> bytes = gifBytes(picture);
    writeFileAtomically(path, bytes.data(), bytes.size());
}

bool saveAs(const std::string& path, const TBitmap& picture) {
    const std::string ext = fileTypeOf(path);
    if (ext == ".bmp") {
        writeBmp(path, picture);
    } else if (isJpegType(ext)) {
        writeJpeg(path, picture, 90, false, false);
    } else if (ext == ".gif") {
        writeGif(path, picture);
    } else {
        return false;
    }
    return true;
}

bool saveWritesOver(const std::string& path) {
    return isJpegType(fileTypeOf(path));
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

SaveResult saveFile(const std::string& folder, const std::string& path,
                    const SaveOptions& options) {
    if (!saveWritesOver(path)) {
        throw Exception("Save writes JPEG files only");
    }
    const std::string file = preview::resolvePath(folder, path);
    SaveResult result;
    TJPEGImage jpeg;
    FileIdentity identity;
    JpegMetadata keep;
    loadForSave(file, options.strip, identity, jpeg, keep);
    result.oldSize = static_cast<std::uint64_t>(identity.size);
    // The header was read by the load; the pixels go from decoder to encoder a strip of rows at
    // a time, so a 12-megapixel picture is never held whole.
    bool damaged = false;
    const std::vector<uint8_t> bytes =
        transcodeJpeg(jpeg.Data(), options.quality, options.grey, jpeg.ProgressiveEncoding(), &keep,
                      &damaged, options.optimize);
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
    AtomicFile::Options write;
    write.expected = identity;
    write.keepTime = options.keepTime;
    AtomicFile out(file, write);
    out.write(bytes.data(), bytes.size());
    out.commit();
    result.ownerKept = out.ownerKept();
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
    const std::string from = fileTypeOf(source), to = fileTypeOf(target);
    if (from == to || (isJpegType(from) && isJpegType(to))) {
        return ConvertResult::SameFormat;
    }
    if (!isJpegType(to) && to != ".gif" && to != ".bmp") {
        return ConvertResult::UnknownTarget;
    }
    TBitmap picture;
    if (!readForConversion(preview::resolvePath(folder, source), from, picture)) {
        return ConvertResult::UnknownSource;
    }
    // The target's name is made from the source's, not typed by the user: it is created as a
    // new file in the source's folder, and a link standing there is never followed.
    const std::string file = preview::resolvePath(folder, target);
    struct stat st {};
    const bool present = ::lstat(file.c_str(), &st) == 0;
    if (present && S_ISLNK(st.st_mode)) {
        throw ELinkAtTarget();
    }
    if (present && !(hooks.confirmOverwrite && hooks.confirmOverwrite(file))) {
        return ConvertResult::Kept;
    }
    std::vector<uint8_t> bytes;
    if (isJpegType(to)) {
        bytes = encodeJpeg(picture, 90, false, false);
    } else if (to == ".bmp") {
        bytes = encodeBmp(picture);
    } else {
        if (!hasPalette(picture) && hooks.beforeReduction) {
            hooks.beforeReduction();
        }
        bytes = gifBytes(picture);
    }
    AtomicFile::Options write;
    write.target = AtomicFile::Target::Derived;
    write.replace = present;
    writeFileAtomically(file, bytes.data(), bytes.size(), write);
    return ConvertResult::Written;
}

}  // namespace lumaq::saving
