/*
 * Turns TIFF data into a 24-bit picture over white. decodeTiff hands libtiff a set of callbacks
 * that read from a Source, which holds the read position and the last error text, then checks size
 * and budget before it allocates the raster. readTiff is the same path from a file on disk.
 * probeTiff does without libtiff: it walks the first directory by hand and fills in only what it
 * finds.
 */
#include "imaging/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"

namespace lumaq::formats {
namespace {

// Serves both as the handle of the I/O callbacks and as the error handler's user data. The bytes
// are borrowed; an empty `error` means libtiff has reported nothing.
struct Source {
    const std::vector<uint8_t>* bytes;
    toff_t at;
    char error[200];
};

tmsize_t readProc(thandle_t h, void* buffer, tmsize_t size) {
    auto* s = static_cast<Source*>(h);
    const auto total = static_cast<toff_t>(s->bytes->size());
    // A seek may leave the position past the end, so this test must come before the unsigned
    // subtraction below, which would wrap. At 90 of 100 bytes, a request for 16 yields 10.
    if (size <= 0 || s->at >= total) {
        return 0;
    }
    const auto n =
        static_cast<tmsize_t>(std::min<toff_t>(static_cast<toff_t>(size), total - s->at));
    std::memcpy(buffer, s->bytes->data() + s->at, static_cast<std::size_t>(n));
    s->at += static_cast<toff_t>(n);
    return n;
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Source*>(h);
    const auto total = static_cast<toff_t>(s->bytes->size());
    // The offset is unsigned, so a step back arrives wrapped and the addition wraps it back: from
    // 50, minus 10 gives 40.
    const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? total : 0;
    s->at = base + offset;
    return s->at;
}
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<toff_t>(static_cast<Source*>(h)->bytes->size());
}
// Zero tells libtiff there is no mapping, so it reads through readProc.
int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages go to the reading's own text, never to standard error.
int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* s = static_cast<Source*>(user);
    // Cuts a long message to 199 characters and the terminator; a later message replaces an
    // earlier one. Returning 1 keeps libtiff from calling its global handler as well.
    std::vsnprintf(s->error, sizeof s->error, format, args);
    return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

Picture decodeTiff(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 8 ||
        !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))) {
        throw EInvalidGraphic("Not a TIFF file");
    }
    // Declared before the handle so that it is destroyed after it: the callbacks use it until
    // TIFFClose is done.
    Source source{&bytes, 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &source);
    // libtiff's own allocations are held to the budget too.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<std::uint64_t>(memoryBudget(), 1ull << 31)));
    const std::unique_ptr<TIFF, TiffClose> tiff(
        TIFFClientOpenExt("tiff", "rm", &source, readProc, writeProc, seekProc, closeProc, sizeProc,
                          mapProc, unmapProc, options));
    // The open call has taken what it needs from the options, and freeing them before the check
    // covers the failure path too.
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        throw EInvalidGraphic(std::string("TIFF: ") +
                              (source.error[0] ? source.error : "bad header"));
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // This branch ends in a throw whatever checkImageSize lets through, so a zero side (also a
    // missing tag) never reaches the allocation.
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(kMaxImageDimension) ||
        height > static_cast<uint32_t>(kMaxImageDimension)) {
        checkImageSize(width, height, "TIFF");
        throw EInvalidGraphic("TIFF: the picture has no size");
    }
    checkImageSize(width, height, "TIFF");
    // Widened before multiplying, as 65536 x 65536 would wrap to 0 in 32 bits. A picture of 1000 x
    // 1000 asks for 7,000,000 bytes besides the file.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // The file, the RGBA raster and the picture.
    checkMemoryBudget(bytes.size() + pixels * 4 + pixels * 3, "TIFF");
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message)) {
        throw EInvalidGraphic(std::string("TIFF: ") + message);
    }
    std::vector<uint32_t> raster(static_cast<std::size_t>(pixels));
    // Top-left orientation makes raster row 0 the top row, as the copy below expects; libtiff's
    // plain call starts at the bottom.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                   0)) {
        throw EInvalidGraphic(std::string("TIFF: ") +
                              (source.error[0] ? source.error : "cannot decode"));
    }
    Picture out;
    out.bitmap = TBitmap(static_cast<int>(width), static_cast<int>(height), TPixelFormat::pf24bit,
                         ForOverwrite{});
    // libtiff hands out premultiplied colours, whatever the file's alpha: over white each
    // channel gains what the alpha leaves of the white.
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = raster.data() + static_cast<std::size_t>(y) * width;
        uint8_t* bgr = out.bitmap.ScanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < width; ++x, bgr += 3) {
            // Red 128 at alpha 128 leaves 127 of white: red becomes 255, green and blue 127. The
            // min holds a channel larger than its alpha at 255 instead of letting it wrap.
            const unsigned white = 255 - TIFFGetA(row[x]);
            bgr[0] = static_cast<uint8_t>(std::min(255u, TIFFGetB(row[x]) + white));
            bgr[1] = static_cast<uint8_t>(std::min(255u, TIFFGetG(row[x]) + white));
            bgr[2] = static_cast<uint8_t>(std::min(255u, TIFFGetR(row[x]) + white));
        }
    }
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize > 0) {
        // The profile's memory belongs to the TIFF handle, so it is copied before the handle
        // closes.
        const auto* p = static_cast<const uint8_t*>(icc);
        out.metadata.icc.assign(p, p + iccSize);
    }
    return out;
}

Picture readTiff(const std::string& file, bool*) {
    return decodeTiff(readWholeFile(file));
}

void probeTiff(InputFile& file, Header& h) {
    // Only what a whole read learns is certain; the first directory says the size.
    std::vector<uint8_t> b(static_cast<std::size_t>(std::min<std::uint64_t>(h.fileSize, 1 << 20)));
    // Cut to what was really read, so the bounds checks below count no filler bytes.
    b.resize(file.readAt(b.data(), b.size(), 0));
    if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) {
        return;
    }
    const bool big = b[0] == 'M';
    // Neither reader checks bounds; the callers do so first. Little-endian bytes 10 27 00 00 give
    // 10000 through u32.
    const auto u16 = [&](std::size_t at) -> std::uint64_t {
        return big ? (b[at] << 8 | b[at + 1]) : (b[at + 1] << 8 | b[at]);
    };
    const auto u32 = [&](std::size_t at) {
        return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at));
    };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > b.size()) {
        return;
    }
    const std::uint64_t count = u16(static_cast<std::size_t>(ifd));
    for (std::uint64_t i = 0; i < count; ++i) {
        // A directory is a two-byte count, then entries of 12 bytes: with the directory at 8,
        // entry 2 starts at 34. An entry past the bytes read ends the probe, but a width or height
        // already found stays.
        const std::uint64_t e = ifd + 2 + 12 * i;
        if (e + 12 > b.size()) {
            return;
        }
        const auto at = static_cast<std::size_t>(e);
        const std::uint64_t tag = u16(at), type = u16(at + 2);
        // A 16-bit value fills the first two bytes of the four-byte field. Big-endian 00 64 00 00
        // is 100 this way, but 6,553,600 if read as 32 bits.
        const std::uint64_t value = type == 3 ? u16(at + 8) : u32(at + 8);
        if (tag == 256) {
            h.width = value;
        } else if (tag == 257) {
            h.height = value;
        }
    }
    h.components = 4;
}

}  // namespace lumaq::formats
