#include "imaging/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/atomicfile.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"

namespace lumaq {

EJPEG::EJPEG(int code) : Exception("JPEG error #" + std::to_string(code)), code_(code) {}

namespace {

// libjpeg reports errors through error_exit, which must not return. It jumps back to the
// setjmp of the guarded call that is running. Those calls hold only plain data, so the jump
// never skips a destructor; the libjpeg objects themselves are owned by the RAII holders
// below, which destroy them once the error has been turned into an exception.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (data ending early, corrupt entropy data) are ignored: decoding goes on.
void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

void installErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    err.pub.emit_message = ignoreMessage;
    err.pub.output_message = ignoreOutput;
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Decompressor() {
        installErrorManager(err);
        cinfo.err = &err.pub;
    }
    // Safe on an object whose creation failed: libjpeg checks its memory manager first.
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    [[noreturn]] void raise() const { throw EJPEG(err.pub.msg_code); }
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    Compressor() {
        installErrorManager(err);
        cinfo.err = &err.pub;
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    [[noreturn]] void raise() const { throw EJPEG(err.pub.msg_code); }
};

struct HeaderFacts {
    int width;
    int height;
    bool progressive;
};

bool guardedReadHeader(Decompressor& d, const uint8_t* data, std::size_t size, HeaderFacts* facts) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data, size);
    jpeg_read_header(&d.cinfo, TRUE);
    facts->width = static_cast<int>(d.cinfo.image_width);
    facts->height = static_cast<int>(d.cinfo.image_height);
    facts->progressive = jpeg_has_multiple_scans(&d.cinfo);
    return true;
}

struct DecodeSetup {
    bool grayscale;  // requested grey output
    bool eightBit;   // requested 8-bit output
    bool quantize;   // result: palette output
};

bool guardedPrepareDecode(Decompressor& d, const uint8_t* data, std::size_t size,
                          DecodeSetup* setup) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data, size);
    jpeg_read_header(&d.cinfo, TRUE);
    j_decompress_ptr c = &d.cinfo;
    c->scale_num = 1;
    c->scale_denom = 1;
    c->do_block_smoothing = TRUE;
    const bool grey = setup->grayscale || c->jpeg_color_space == JCS_GRAYSCALE;
    setup->quantize = grey || setup->eightBit;
    if (grey) {
        c->out_color_space = JCS_GRAYSCALE;
    } else if (setup->quantize) {
        c->out_color_space = JCS_RGB;  // the colormap then reads red, green, blue
    } else {
        c->out_color_space = JCS_EXT_BGR;  // straight into the bitmap's rows
    }
    if (setup->quantize) {
        // The remaining defaults: two passes for colour, one for grey, Floyd-Steinberg.
        c->quantize_colors = TRUE;
        c->desired_number_of_colors = 236;
    }
    jpeg_calc_output_dimensions(c);
    return true;
}

struct Colormap {
    int count;
    uint8_t rgb[256][3];
};

bool guardedReadPixels(Decompressor& d, JSAMPROW* rows, Colormap* map) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    j_decompress_ptr c = &d.cinfo;
    jpeg_start_decompress(c);
    while (c->output_scanline < c->output_height) {
        jpeg_read_scanlines(c, rows + c->output_scanline, c->output_height - c->output_scanline);
    }
    map->count = 0;
    if (c->quantize_colors && c->colormap != nullptr) {
        map->count = c->actual_number_of_colors < 256 ? c->actual_number_of_colors : 256;
        const bool grey = c->out_color_components == 1;
        for (int i = 0; i < map->count; ++i) {
            for (int k = 0; k < 3; ++k) {
                map->rgb[i][k] = c->colormap[grey ? 0 : k][i];
            }
        }
    }
    jpeg_finish_decompress(c);
    return true;
}

HeaderFacts readHeaderFacts(const std::vector<uint8_t>& data) {
    Decompressor d;
    HeaderFacts facts{};
    if (!guardedReadHeader(d, data.data(), data.size(), &facts)) {
        d.raise();
    }
    return facts;
}

TBitmap decodeJpeg(const std::vector<uint8_t>& data, bool grayscale, bool eightBit) {
    Decompressor d;
    DecodeSetup setup{grayscale, eightBit, false};
    if (!guardedPrepareDecode(d, data.data(), data.size(), &setup)) {
        d.raise();
    }
    const int components = setup.quantize ? 1 : 3;
    if (d.cinfo.output_components != components) {
        throw EJPEG(JERR_CONVERSION_NOTIMPL);
    }
    // Before the bitmap and before libjpeg's own whole-image buffers.
    checkImageSize(d.cinfo.output_width, d.cinfo.output_height, "JPEG");
    const int width = static_cast<int>(d.cinfo.output_width);
    const int height = static_cast<int>(d.cinfo.output_height);
    // libjpeg writes every row, also of damaged data.
    TBitmap bitmap(width, height, setup.quantize ? TPixelFormat::pf8bit : TPixelFormat::pf24bit,
                   ForOverwrite{});
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows[static_cast<std::size_t>(y)] = bitmap.ScanLine(y);
    }
    Colormap map{};
    if (!guardedReadPixels(d, rows.data(), &map)) {
        d.raise();
    }
    if (setup.quantize) {
        std::vector<TRGB> palette(static_cast<std::size_t>(map.count));
        for (int i = 0; i < map.count; ++i) {
            palette[static_cast<std::size_t>(i)] = {map.rgb[i][0], map.rgb[i][1], map.rgb[i][2]};
        }
        bitmap.SetPalette(std::move(palette));
    }
    return bitmap;
}

// Writes the encoded bytes straight into a growing vector.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    std::size_t initialSize;
};

void initVectorDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    bool failed = false;
    try {
        dest->out->resize(dest->initialSize);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

boolean growVectorDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // Called with the buffer full: everything up to the old size has been written.
    const std::size_t used = dest->out->size();
    // A quarter more each time keeps the unused tail of the final buffer small.
    bool failed = false;
    try {
        // reserve first: resize alone would double the capacity.
        dest->out->reserve(used + used / 4 + 65536);
        dest->out->resize(dest->out->capacity());
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void termVectorDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

struct EncodeSetup {
    int width;
    int height;
    int quality;
    bool grayscale;
    bool progressive;
    bool optimize = false;
};

// The encoder's settings, in the one order every encoding uses. Runs inside a guarded call.
void startCompress(j_compress_ptr ci, VectorDestination* dest, const EncodeSetup& setup) {
    jpeg_create_compress(ci);
    ci->dest = &dest->pub;
    ci->image_width = static_cast<JDIMENSION>(setup.width);
    ci->image_height = static_cast<JDIMENSION>(setup.height);
    ci->input_components = 3;
    ci->in_color_space = JCS_EXT_BGR;  // the bitmap's own byte order; red-green-blue input
    jpeg_set_defaults(ci);
    jpeg_set_quality(ci, setup.quality, TRUE);  // clamps the quality to 1..100 itself
    if (setup.grayscale) {
        jpeg_set_colorspace(ci, JCS_GRAYSCALE);
    }
    if (setup.progressive) {
        jpeg_simple_progression(ci);
    }
    // A second pass over the coefficients for tables made to measure; the coefficients, and so
    // the pixels, stay the same. (Progressive files get such tables anyway.)
    if (setup.optimize) {
        ci->optimize_coding = TRUE;
    }
    jpeg_start_compress(ci, TRUE);
}

// A destination that grows `out`: about one bit a pixel to start with, more when a photo
// needs it.
VectorDestination vectorDestination(std::vector<uint8_t>* out, int width, int height) {
    VectorDestination dest{};
    dest.out = out;
    dest.initialSize =
        65536 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 8;
    dest.pub.init_destination = initVectorDestination;
    dest.pub.empty_output_buffer = growVectorDestination;
    dest.pub.term_destination = termVectorDestination;
    return dest;
}

bool guardedEncode(Compressor& c, VectorDestination* dest, JSAMPROW* rows,
                   const EncodeSetup* setup) {
    if (setjmp(c.err.jump)) {
        return false;
    }
    j_compress_ptr ci = &c.cinfo;
    startCompress(ci, dest, *setup);
    while (ci->next_scanline < ci->image_height) {
        jpeg_write_scanlines(ci, rows + ci->next_scanline, ci->image_height - ci->next_scanline);
    }
    jpeg_finish_compress(ci);
    return true;
}

// `bitmap` is 24-bit (or device, which has the same rows).
std::vector<uint8_t> encodeJpeg(const TBitmap& bitmap, int quality, bool grayscale,
                                bool progressive) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // libjpeg only reads its input rows.
        rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(bitmap.ScanLine(y));
    }
    std::vector<uint8_t> out;
    VectorDestination dest = vectorDestination(&out, width, height);
    Compressor c;
    const EncodeSetup setup{width, height, quality, grayscale, progressive};
    if (!guardedEncode(c, &dest, rows.data(), &setup)) {
        c.raise();
    }
    return out;
}

struct TranscodeSetup {
    EncodeSetup encode;
    bool quantized;    // the decoder gives palette indices (a grey source)
    uint8_t* decoded;  // kStripRows rows of the decoder's output
    std::size_t decodedStride;
    uint8_t* expanded;  // kStripRows BGR rows, for palette output
    std::size_t expandedStride;
};
constexpr int kStripRows = 16;

// 0 when done, 1 for a decoder error, 2 for an encoder error.
int guardedTranscode(Decompressor& d, Compressor& c, VectorDestination* dest,
                     const TranscodeSetup* s) {
    if (setjmp(d.err.jump)) {
        return 1;
    }
    if (setjmp(c.err.jump)) {
        return 2;
    }
    j_decompress_ptr di = &d.cinfo;
    jpeg_start_decompress(di);
    j_compress_ptr ci = &c.cinfo;
    startCompress(ci, dest, s->encode);
    JSAMPROW in[kStripRows];
    JSAMPROW out[kStripRows];
    for (int i = 0; i < kStripRows; ++i) {
        in[i] = s->decoded + static_cast<std::size_t>(i) * s->decodedStride;
        out[i] =
            s->quantized ? s->expanded + static_cast<std::size_t>(i) * s->expandedStride : in[i];
    }
    const JDIMENSION width = di->output_width;
    while (di->output_scanline < di->output_height) {
        const JDIMENSION want =
            std::min<JDIMENSION>(kStripRows, di->output_height - di->output_scanline);
        JDIMENSION got = 0;
        while (got < want) {
            got += jpeg_read_scanlines(di, in + got, want - got);
        }
        if (s->quantized) {
            // A grey source decodes to 236 grey levels; the bitmap would hold them as a
            // palette and widen them to 24 bits before encoding.
            const JSAMPLE* levels = di->colormap[0];
            for (JDIMENSION r = 0; r < got; ++r) {
                const JSAMPLE* src = in[r];
                JSAMPLE* dst = out[r];
                for (JDIMENSION x = 0; x < width; ++x, dst += 3) {
                    dst[0] = dst[1] = dst[2] = levels[src[x]];
                }
            }
        }
        jpeg_write_scanlines(ci, out, got);
    }
    jpeg_finish_decompress(di);
    jpeg_finish_compress(ci);
    return 0;
}

}  // namespace

std::vector<uint8_t> transcodeJpeg(const std::vector<uint8_t>& data, int quality, bool grayscale,
                                   bool progressive, bool optimize) {
    Decompressor d;
    DecodeSetup setup{false, false, false};
    if (!guardedPrepareDecode(d, data.data(), data.size(), &setup)) {
        d.raise();
    }
    const int components = setup.quantize ? 1 : 3;
    if (d.cinfo.output_components != components) {
        throw EJPEG(JERR_CONVERSION_NOTIMPL);
    }
    checkImageSize(d.cinfo.output_width, d.cinfo.output_height, "JPEG");
    const int width = static_cast<int>(d.cinfo.output_width);
    const int height = static_cast<int>(d.cinfo.output_height);
    if (width == 0 || height == 0) {
        return {};
    }
    const std::size_t decodedStride = static_cast<std::size_t>(width) * components;
    const std::size_t expandedStride = static_cast<std::size_t>(width) * 3;
    std::vector<uint8_t> decoded(decodedStride * kStripRows);
    std::vector<uint8_t> expanded(setup.quantize ? expandedStride * kStripRows : 0);
    std::vector<uint8_t> out;
    VectorDestination dest = vectorDestination(&out, width, height);
    Compressor c;
    const TranscodeSetup ts{{width, height, quality, grayscale, progressive, optimize},
                            setup.quantize,
                            decoded.data(),
                            decodedStride,
                            expanded.data(),
                            expandedStride};
    switch (guardedTranscode(d, c, &dest, &ts)) {
        case 1:
            d.raise();
        case 2:
            c.raise();
        default:
            break;
    }
    return out;
}

void TJPEGImage::LoadFromBytes(std::vector<uint8_t> bytes) {
    HeaderFacts facts{};
    if (!bytes.empty()) {
        facts = readHeaderFacts(bytes);
    }
    data_ = std::move(bytes);
    held_.reset();
    width_ = facts.width;
    height_ = facts.height;
    progressive_ = facts.progressive;
}

void TJPEGImage::LoadFromFile(const std::string& path) {
    LoadFromBytes(readWholeFile(path));
}

void TJPEGImage::LoadFromStream(TMemoryStream& stream) {
    std::vector<uint8_t> bytes(stream.Remaining());
    stream.Read(bytes.data(), bytes.size());
    LoadFromBytes(std::move(bytes));
}

void TJPEGImage::SaveToStream(TMemoryStream& stream) {
    if (data_.empty()) {
        Compress();
    }
    stream.Write(data_.data(), data_.size());
}

void TJPEGImage::SaveToFile(const std::string& path) {
    if (data_.empty()) {
        Compress();
    }
    writeFileAtomically(path, data_.data(), data_.size());
}

void TJPEGImage::Assign(const TBitmap& bitmap) {
    Assign(TBitmap(bitmap));
}

void TJPEGImage::Assign(TBitmap&& bitmap) {
    data_.clear();
    held_ = std::make_unique<TBitmap>(std::move(bitmap));
    width_ = held_->Width();
    height_ = held_->Height();
}

std::vector<uint8_t> encodeJpegBitmap(const TBitmap& bitmap, int quality, bool grayscale,
                                      bool progressive) {
    if (bitmap.Empty()) {
        return {};
    }
    const TPixelFormat f = bitmap.PixelFormat();
    if (f == TPixelFormat::pf24bit || f == TPixelFormat::pfDevice) {
        return encodeJpeg(bitmap, quality, grayscale, progressive);
    }
    TBitmap converted(bitmap);
    converted.SetPixelFormat(TPixelFormat::pf24bit);
    return encodeJpeg(converted, quality, grayscale, progressive);
}

void TJPEGImage::Compress() {
    // Loaded but not yet decoded: the picture is in the data, so decode it rather than
    // throwing it away.
    if (!held_ && !data_.empty()) {
        decode();
    }
    std::vector<uint8_t> out;
    if (held_ && !held_->Empty()) {
        out = encodeJpegBitmap(*held_, quality_, grayscale_, progressive_);
        width_ = held_->Width();
        height_ = held_->Height();
    }
    data_ = std::move(out);
}

const TBitmap& TJPEGImage::Bitmap() {
    if (!held_) {
        decode();
    }
    return *held_;
}

TBitmap TJPEGImage::TakeBitmap() {
    if (!held_) {
        decode();
    }
    TBitmap out = std::move(*held_);
    held_.reset();
    return out;
}

void TJPEGImage::decode() {
    held_ = std::make_unique<TBitmap>(
        decodeJpeg(data_, grayscale_, pixelFormat_ == TPixelFormat::pf8bit));
}

void TJPEGImage::dropDecoded() {
    // Without encoded data the held bitmap is the only copy of the picture.
    if (!data_.empty()) {
        held_.reset();
    }
}

void TJPEGImage::SetGrayscale(bool on) {
    if (on != grayscale_) {
        grayscale_ = on;
        dropDecoded();
    }
}

void TJPEGImage::SetPixelFormat(TPixelFormat format) {
    if (format != pixelFormat_) {
        pixelFormat_ = format;
        dropDecoded();
    }
}

void TBitmap::Assign(TJPEGImage& jpeg) {
    *this = jpeg.Bitmap();
}

}  // namespace lumaq
