/*
 * Decodes PNG bytes into 24-bit pictures, encodes bitmaps as PNG bytes, and probes a header for
 * its size without decoding. libpng works through callbacks over memory: reading advances a cursor
 * over the file's bytes, writing appends to a vector. An error leaves libpng by longjmp, so its
 * work is split into stage functions that arm setjmp and return false, and the caller then throws
 * with the saved text. Decoding must run header, transforms, then pixels, since the row size is
 * known only after the transforms are settled. EXIF and the ICC profile go round libpng when
 * reading, by a walk over the chunks, but through it when writing.
 */
#include "imaging/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/codecrows.h"
#include "imaging/errors.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"

namespace lumaq::formats {
namespace {

// libpng reports errors through a function that must not return: it keeps the text and jumps
// back to the stage that called libpng. Stages hold no object with a destructor.
constexpr std::size_t kMaxProfile = 16 * 1024 * 1024;

// A plain array, so writing to it allocates nothing and needs no destructor. It lives in
// ReadStruct or WriteStruct, outside the stages, so the text outlasts the jump.
struct Errors {
    char text[160] = {};
};

// The text is copied before the jump because libpng may have built it in a stack frame that the
// jump discards. Anything over 159 characters is cut. The jump lands in whichever stage armed
// setjmp last.
void onError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<Errors*>(png_get_error_ptr(png));
    std::snprintf(errors->text, sizeof errors->text, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

// A cursor over bytes owned elsewhere. `at` never passes `size`, so `size - at` cannot wrap below
// zero.
struct Source {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// libpng expects exactly `count` bytes or no return at all, so a short file ends in png_error,
// which jumps out before the copy. With 10 bytes left, a request for 12 fails and the cursor stays
// where it was.
void readSource(png_structp png, png_bytep out, std::size_t count) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (count > s->size - s->at) {
        png_error(png, "the file ends inside the picture");
    }
    std::memcpy(out, s->data + s->at, count);
    s->at += count;
}

// Owns libpng's two read structures, so they are freed when decodePng throws. libpng keeps the
// address of `errors`, which is why the object must not be copied.
class ReadStruct {
  public:
    ReadStruct() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, onError, onWarning);
        if (png_) {
            info_ = png_create_info_struct(png_);
        }
        // A destructor does not run for an object whose constructor throws, so a half-made pair is
        // freed here by hand.
        if (!png_ || !info_) {
            png_destroy_read_struct(&png_, &info_, nullptr);
            throw ENotEnoughMemory("Out of memory");
        }
    }
    ~ReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    [[noreturn]] void raise() const { throw EInvalidGraphic(std::string("PNG: ") + errors.text); }
    Errors errors;

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Reads up to the first pixel data and returns false after a libpng error. `source` must outlive
// this call: libpng keeps the pointer and reads the pixels through it later.
bool readHeader(png_structp png, png_infop info, Source* source) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, source, readSource);
    // Lets libpng carry on after faults it counts as benign, treating them as warnings, which
    // onWarning drops.
    png_set_benign_errors(png, 1);
    // Chunks beyond a profile's or a text's size are refused before they are held.
    png_set_chunk_malloc_max(png, 16 * 1024 * 1024);
    // Makes libpng refuse an oversized header itself, before decodePng gets to see the dimensions.
    png_set_user_limits(png, kMaxImageDimension, kMaxImageDimension);
    // Ancillary chunks are never handed to libpng: a text chunk declaring gigabytes is
    // allocated whole by it, limits or not. eXIf and iCCP are read from the bytes instead.
    static const png_byte ignored[] =
        "tEXt\0zTXt\0iTXt\0iCCP\0eXIf\0sPLT\0tIME\0pHYs\0oFFs\0"
        "pCAL\0sCAL\0hIST\0bKGD\0sBIT\0cHRM\0gAMA\0sRGB\0";
    // An entry is four letters and a zero, five bytes. The 17 names take 85 bytes and the
    // literal's own final zero makes 86, which the division brings back to 17. A name added here
    // needs its own zero. PLTE and tRNS stay off the list because setTransforms needs them.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignored,
                                static_cast<int>(sizeof ignored / 5));
    // A count of zero sets the default for chunks libpng does not know, so these are dropped as
    // well.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(png, info);
    return true;
}

// 8-bit RGB or RGBA in blue-green-red order, whatever the file holds.
bool setTransforms(png_structp png, png_infop info) {
    // Armed anew in each stage: the jump target set by the stage before died when that function
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    // Grey of 1, 2 or 4 bits is scaled to the full range, not just unpacked: a 1-bit sample of 1
    // becomes 255.
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // A tRNS chunk turns into an alpha channel, so a palette or RGB file can come out with four
    // channels, and decodePng must ask for the count afterwards.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    png_set_scale_16(png);  // rounded, not cut
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    // Has libpng merge the passes of an interlaced file, which needs all the rows in memory at
    // once, as readImage supplies them.
    png_set_interlace_handling(png);
    // Must come after the last transform: it recomputes the channel count and row size that
    // decodePng reads to lay out its buffers.
    png_read_update_info(png, info);
    return true;
}

// Fills all rows through the pointers given; each must have room for the row size libpng reports.
// The pointer table belongs to decodePng, since a vector in here could be jumped over.
bool readImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

// PNG stores its numbers high byte first. The bytes are widened before the shift, so a top byte of
// 128 or more does not run into a sign bit.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A zlib stream inflated, up to `most` bytes; empty when it is damaged or larger.
std::vector<uint8_t> inflated(const uint8_t* data, std::size_t size, std::size_t most) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return {};
    }
    // Starts at four times the input, but at least 4096 and at most `most`. An input of 1000 bytes
    // starts at 4096, then grows to 8192, 16384 and so on.
    std::vector<uint8_t> out(std::min<std::size_t>(most, std::max<std::size_t>(size * 4, 4096)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.total_out == out.size()) {
            // Output at the cap with the stream's end not yet seen: the status is still Z_OK, so
            // the check after the loop returns nothing.
            if (out.size() == most) {
                break;
            }
            out.resize(std::min(most, out.size() * 2));
        }
        // Set anew on every round, because resize may have moved the buffer.
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        status = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t got = z.total_out;
    inflateEnd(&z);
    // Only a stream that reached its end counts. Input cut short stops inflate with an error
    // status, so half a profile is never returned.
    if (status != Z_STREAM_END) {
        return {};
    }
    out.resize(got);
    return out;
}

// The eXIf block and the iCCP profile, read from the chunks themselves: the file's bytes as
// they are, wherever the chunks lie.
void takeMetadata(const std::vector<uint8_t>& bytes, Metadata& out) {
    // Skips the 8-byte signature. Chunks follow as length (4), type (4), data, checksum (4), so 12
    // bytes surround the data.
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::size_t length = be32(&bytes[at]);
        // Compared by subtraction, which the loop condition keeps from wrapping; the sum `at + 12
        // + length` could overflow where size_t has 32 bits. A chunk running past the end stops
        // the walk, and what was found so far is kept.
        if (length > bytes.size() - at - 12) {
            return;
        }
        const uint8_t* type = &bytes[at + 4];
        const uint8_t* data = &bytes[at + 8];
        // The first eXIf block wins. For iCCP it is the first that inflates, since a damaged one
        // leaves `icc` empty and a later one is tried.
        if (std::memcmp(type, "eXIf", 4) == 0 && out.exif.empty()) {
            out.exif.assign(data, data + length);
        } else if (std::memcmp(type, "iCCP", 4) == 0 && out.icc.empty()) {
            const auto* end = static_cast<const uint8_t*>(
                std::memchr(data, 0, std::min<std::size_t>(length, 80)));
            // The data is a name of up to 79 bytes, a zero, a method byte and the zlib stream. The
            // method must be 0, the only one defined. For the name "abc" the zero is at 3, the
            // method at 4 and the stream from 5.
            if (end && end + 2 <= data + length && end[1] == 0) {
                out.icc = inflated(end + 2, static_cast<std::size_t>(data + length - end - 2),
                                   kMaxProfile);
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return;
        }
        at += 12 + length;
    }
}

// Writing.

struct Sink {
    std::vector<uint8_t>* bytes;
};

// libpng hands over the file in pieces, in order, so appending them builds it.
void writeSink(png_structp png, png_bytep data, std::size_t count) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->bytes->insert(sink->bytes->end(), data, data + count);
}

void flushSink(png_structp) {}

// The writing twin of ReadStruct, with the same rules: it frees on a throw and must not be copied,
// since libpng holds the address of `errors`.
class WriteStruct {
  public:
    WriteStruct() {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, onError, onWarning);
        if (png_) {
            info_ = png_create_info_struct(png_);
        }
        if (!png_ || !info_) {
            png_destroy_write_struct(&png_, &info_);
            throw ENotEnoughMemory("Out of memory");
        }
    }
    ~WriteStruct() { png_destroy_write_struct(&png_, &info_); }
    WriteStruct(const WriteStruct&) = delete;
    WriteStruct& operator=(const WriteStruct&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    Errors errors;

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// What writeAll needs as plain values and borrowed pointers, so that the stage holds nothing with
// a destructor. The owners live in encodePng until it returns. A null pointer means that the chunk
// is left out.
struct Layout {
    int width, height, bitDepth, colorType;
    const png_color* palette;
    int paletteSize;
    const uint8_t* exif;
    png_uint_32 exifSize;
    const uint8_t* icc;
    png_uint_32 iccSize;
};

bool writeAll(png_structp png, png_infop info, const Layout* l, png_bytepp rows, Sink* sink) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, sink, writeSink, flushSink);
    png_set_benign_errors(png, 1);  // a profile libpng finds odd is left out, not fatal
    png_set_IHDR(png, info, static_cast<png_uint_32>(l->width), static_cast<png_uint_32>(l->height),
                 l->bitDepth, l->colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette, profile and EXIF must be in `info` before png_write_info, which writes the
    // chunks that precede the pixels.
    if (l->palette) {
        png_set_PLTE(png, info, l->palette, l->paletteSize);
    }
    if (l->icc) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, l->icc, l->iccSize);
    }
    if (l->exif) {
        png_set_eXIf_1(png, info, l->exifSize, const_cast<png_bytep>(l->exif));
    }
    png_write_info(png, info);
    // Bitmap rows are blue first and PNG wants red first. Palette rows hold indices and must not
    // be swapped; their colours were put in red-green-blue order by encodePng.
    if (l->colorType == PNG_COLOR_TYPE_RGB) {
        png_set_bgr(png);
    }
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool isPalette(TPixelFormat f) {
    return f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit;
}

}  // namespace

Picture decodePng(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        throw EInvalidGraphic("Not a PNG file");
    }
    ReadStruct s;
    // Starts at byte 0, signature included: the check above only looked at it, and libpng reads it
    // again itself. It lives here because two later stages read on from it.
    Source source{bytes.data(), bytes.size(), 0};
    if (!readHeader(s.png(), s.info(), &source)) {
        s.raise();
    }
    const auto width = static_cast<int>(png_get_image_width(s.png(), s.info()));
    const auto height = static_cast<int>(png_get_image_height(s.png(), s.info()));
    checkImageSize(width, height, "PNG");
    if (!setTransforms(s.png(), s.info())) {
        s.raise();
    }
    const int channels = png_get_channels(s.png(), s.info());
    const std::size_t rowBytes = png_get_rowbytes(s.png(), s.info());
    // libpng writes `rowBytes` into every row, so the size must match the buffers below. At a
    // width of 100 only 300 bytes with 3 channels or 400 with 4 pass.
    if ((channels != 3 && channels != 4) ||
        rowBytes != static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)) {
        throw EInvalidGraphic("PNG: unexpected row layout");
    }
    // Counted in 64 bits and checked before anything big is allocated. At 4000 x 3000 with alpha
    // the pictures need 12,000,000 x 7 = 84,000,000 bytes on top of the file.
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // The file, the picture, and for alpha the RGBA picture it is composited from.
    checkMemoryBudget(bytes.size() + pixels * 3 + (channels == 4 ? pixels * 4 : 0), "PNG");

    Picture out;
    out.bitmap = TBitmap(width, height, TPixelFormat::pf24bit, ForOverwrite{});
    std::vector<uint8_t> rgba(channels == 4 ? static_cast<std::size_t>(pixels) * 4 : 0);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    // Without alpha libpng decodes straight into the bitmap; with it, into the side buffer, whose
    // rows lie end to end.
    for (int y = 0; y < height; ++y) {
        rows[static_cast<std::size_t>(y)] =
            channels == 4 ? rgba.data() + static_cast<std::size_t>(y) * rowBytes
                          : out.bitmap.ScanLine(y);
    }
    if (!readImage(s.png(), rows.data())) {
        s.raise();
    }
    // These rows are in blue-green-red-alpha order, because setTransforms asked libpng for the
    // swap.
    if (channels == 4) {
        for (int y = 0; y < height; ++y) {
            rgbaRowToBgr(rows[static_cast<std::size_t>(y)], out.bitmap.ScanLine(y), width, true);
        }
    }
    // Nothing after the pixels is read through libpng (see readHeader); a damaged tail loses
    // nothing of the picture.
    takeMetadata(bytes, out.metadata);
    return out;
}

// The whole file is held in memory, since decodePng goes over the bytes twice: once through
// libpng, once for the metadata.
Picture readPng(const std::string& file, bool*) {
    return decodePng(readWholeFile(file));
}

// Reads 26 bytes: signature (8), chunk length and type (8), width at 16, height at 20, bit depth
// at 24, colour type at 25. When the file is shorter or has another signature, `h` is left as it
// was.
void probePng(InputFile& file, Header& h) {
    uint8_t b[26] = {};
    if (file.readAt(b, sizeof b, 0) < sizeof b || png_sig_cmp(b, 0, 8) != 0) {
        return;
    }
    h.width = std::uint64_t{b[16]} << 24 | std::uint64_t{b[17]} << 16 | b[18] << 8 | b[19];
    h.height = std::uint64_t{b[20]} << 24 | std::uint64_t{b[21]} << 16 | b[22] << 8 | b[23];
    const uint8_t type = b[25];
    // Bit 4 of the colour type marks an alpha channel: types 4 and 6 give 4, types 0, 2 and 3 give
    // 3. Transparency from a tRNS chunk is not seen here, as it lies further on.
    h.components = (type & 4) ? 4 : 3;
}

std::vector<uint8_t> encodePng(const TBitmap& picture, const Metadata* metadata) {
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    const TPixelFormat format = picture.PixelFormat();
    const TBitmap* source = &picture;
    TBitmap converted;
    // Other formats are converted in a copy, so the caller's picture keeps its own. `converted`
    // must live to the end, because the row pointers point into it.
    if (!isPalette(format) && format != TPixelFormat::pf24bit) {
        converted = picture;
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        source = &converted;
    }
    Layout l{};
    l.width = source->Width();
    l.height = source->Height();
    std::vector<png_color> palette;
    // PNG packs 1-bit and 4-bit indices with the leftmost pixel in the high bits, as the bitmap
    // does, so these rows go out unchanged.
    if (isPalette(format)) {
        l.bitDepth = bitsPerPixel(format);
        l.colorType = PNG_COLOR_TYPE_PALETTE;
        // Indices past the bitmap's palette read black, so the PNG's palette says so.
        palette.resize(std::size_t{1} << l.bitDepth);
        const auto& colours = source->Palette();
        // A 4-bit picture with 10 colours still writes 16 entries, the last 6 black. Colours
        // beyond what the depth can address are left out.
        for (std::size_t i = 0; i < std::min(palette.size(), colours.size()); ++i) {
            palette[i] = png_color{colours[i].r, colours[i].g, colours[i].b};
        }
        l.palette = palette.data();
        l.paletteSize = static_cast<int>(palette.size());
    } else {
        l.bitDepth = 8;
        l.colorType = PNG_COLOR_TYPE_RGB;
    }
    if (metadata && !metadata->exif.empty()) {
        l.exif = metadata->exif.data();
        l.exifSize = static_cast<png_uint_32>(metadata->exif.size());
    }
    if (metadata && !metadata->icc.empty()) {
        l.icc = metadata->icc.data();
        l.iccSize = static_cast<png_uint_32>(metadata->icc.size());
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(l.height));
    for (int y = 0; y < l.height; ++y) {
        // The cast only satisfies libpng's signature: it copies each row before swapping or
        // filtering, so the bitmap is not changed.
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(source->ScanLine(y));
    }
    std::vector<uint8_t> bytes;
    Sink sink{&bytes};
    WriteStruct s;
    if (!writeAll(s.png(), s.info(), &l, rows.data(), &sink)) {
        throw EInvalidGraphic(std::string("PNG: ") + s.errors.text);
    }
    return bytes;
}

// Encoding is finished in memory before the file is touched, so a picture that cannot be encoded
// leaves an existing file alone.
void writePng(const std::string& path, const TBitmap& picture, const WriteOptions& options) {
    const std::vector<uint8_t> bytes = encodePng(picture, options.metadata);
    writeFileAtomically(path, bytes.data(), bytes.size(), options.file);
}

}  // namespace lumaq::formats
