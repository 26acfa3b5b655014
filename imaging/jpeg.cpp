#include "imaging/jpeg.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <jpeglib.h>

// After jpeglib.h, whose configuration decides which messages exist.
#include <jerror.h>

#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/jpegguard.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"
#include "imaging/pixelmemory.h"
#include "imaging/threads.h"

namespace lumaq {

namespace {

// libjpeg's text for a message code from its own table, without parameters.
std::string messageText(int code) {
    jpeg_error_mgr err{};
    jpeg_std_error(&err);
    jpeg_common_struct common{};
    common.err = &err;
    err.msg_code = code;
    char buffer[JMSG_LENGTH_MAX] = {};
    (*err.format_message)(&common, buffer);
    return buffer;
}

}  // namespace

EJPEG::EJPEG(int code) : EJPEG(code, messageText(code)) {}

EJPEG::EJPEG(int code, std::string message)
    : Exception("JPEG error #" + std::to_string(code)), code_(code), message_(std::move(message)) {}

using jpegguard::Compressor;
using jpegguard::Decompressor;
using jpegguard::ErrorManager;
using jpegguard::VectorDestination;

namespace {

struct HeaderFacts {
    int width;
    int height;
    bool progressive;
    bool grey;
};

std::uint64_t roundUp(std::uint64_t n, std::uint64_t step) {
    return step == 0 ? n : (n + step - 1) / step * step;
}

// libjpeg's whole-image buffer of DCT coefficients, which it keeps for a file of several
// scans: one block of 64 coefficients per 8 x 8 pixels of each component, in whole MCUs.
std::uint64_t coefficientBuffers(j_decompress_ptr c) {
    if (!jpeg_has_multiple_scans(c)) {
        return 0;
    }
    std::uint64_t bytes = 0;
    for (int i = 0; i < c->num_components; ++i) {
        const jpeg_component_info& comp = c->comp_info[i];
        bytes += roundUp(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                 roundUp(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

// Row buffers, tables and the quantiser's histogram: small beside the picture, but not nothing.
std::uint64_t workingSpace(std::uint64_t width) {
    return width * 3 * 64 + kMegabyte;
}

// What decoding the file costs at full scale, before anything is allocated: the bitmap (8-bit
// when quantising), the coefficient buffers of a file of several scans, and for two-pass colour
// quantisation libjpeg's whole picture of RGB rows, beside the `encoded` bytes held.
std::uint64_t decodeCost(j_decompress_ptr c, bool quantize, bool greyOutput,
                         std::uint64_t encoded) {
    const std::uint64_t w = c->image_width, h = c->image_height;
    std::uint64_t cost = rowBytesFor(static_cast<int>(w), quantize ? 8 : 24) * h +
                         h * sizeof(JSAMPROW) + coefficientBuffers(c) + workingSpace(w) + encoded;
    if (quantize && !greyOutput) {
        cost += w * 3 * h;
    }
    return cost;
}

// The encoder's share of a transcode: its coefficient buffers when it writes several scans,
// and the encoded bytes, taken at 6 bits a pixel in colour.
std::uint64_t encodeCost(std::uint64_t w, std::uint64_t h, bool grey, bool progressive) {
    std::uint64_t cost = w * h * (grey ? 1 : 3) / 4 + 65536 + workingSpace(w);
    if (progressive) {
        const std::uint64_t luma = roundUp((w + 7) / 8, grey ? 1 : 2) *
                                   roundUp((h + 7) / 8, grey ? 1 : 2) * sizeof(JBLOCK);
        const std::uint64_t chroma =
            grey ? 0 : 2 * ((w + 15) / 16) * ((h + 15) / 16) * sizeof(JBLOCK);
        cost += luma + chroma;
    }
    return cost;
}

bool guardedReadHeader(Decompressor& d, const uint8_t* data, std::size_t size, HeaderFacts* facts) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    d.create();
    jpeg_mem_src(&d.cinfo, data, size);
    jpeg_read_header(&d.cinfo, TRUE);
    facts->width = static_cast<int>(d.cinfo.image_width);
    facts->height = static_cast<int>(d.cinfo.image_height);
    facts->progressive = jpeg_has_multiple_scans(&d.cinfo);
    facts->grey = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    return true;
}

bool guardedReadMarkers(Decompressor& d, const uint8_t* data, std::size_t size) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data, size);
    jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) {
        jpeg_save_markers(&d.cinfo, JPEG_APP0 + i, 0xFFFF);
    }
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

bool startsWith(const jpeg_saved_marker_ptr m, const char* tag, std::size_t length) {
    return m->data_length >= length && std::equal(tag, tag + length, m->data);
}

struct DecodeSetup {
    bool grayscale;  // requested grey output
    bool eightBit;   // requested 8-bit output
    bool quantize;   // result: palette output
};

// Reads from `data` or, when given, from `source`.
bool guardedPrepareDecode(Decompressor& d, const uint8_t* data, std::size_t size,
                          jpeg_source_mgr* source, DecodeSetup* setup) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    d.create();
    if (source != nullptr) {
        d.cinfo.src = source;
    } else {
        jpeg_mem_src(&d.cinfo, data, size);
    }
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

// Told of a decoding's progress, from inside the guarded calls: must neither throw nor jump.
class DecodeWatcher {
  public:
    // After jpeg_start_decompress: the output's size and colour map are known.
    virtual void started(j_decompress_ptr c) noexcept = 0;
    // Every row above `rows` has been written.
    virtual void rowsDone(int rows) noexcept = 0;

  protected:
    ~DecodeWatcher() = default;
};

bool guardedReadPixels(Decompressor& d, JSAMPROW* rows, Colormap* map, DecodeWatcher* watcher) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    j_decompress_ptr c = &d.cinfo;
    jpeg_start_decompress(c);
    if (watcher != nullptr) {
        watcher->started(c);
    }
    while (c->output_scanline < c->output_height) {
        jpeg_read_scanlines(c, rows + c->output_scanline, c->output_height - c->output_scanline);
        if (watcher != nullptr) {
            watcher->rowsDone(static_cast<int>(c->output_scanline));
        }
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
    // What decoding with the start settings will take: refused now, as a bad header is.
    const bool grey = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    checkMemoryBudget(decodeCost(&d.cinfo, grey, grey, data.size()), "JPEG");
    return facts;
}

// One decoding as TJPEGImage does it, of `data` or of what `source` reads, in two steps: the
// header and the bitmap (so another thread may be handed the rows before any is written),
// then the pixels, of which a watcher learns row by row.
class JpegDecoding {
  public:
    JpegDecoding(const uint8_t* data, std::size_t size, jpeg_source_mgr* source, bool grayscale,
                 bool eightBit)
        : setup_{grayscale, eightBit, false} {
        if (!guardedPrepareDecode(d_, data, size, source, &setup_)) {
            d_.raise();
        }
        const int components = setup_.quantize ? 1 : 3;
        if (d_.cinfo.output_components != components) {
            throw EJPEG(JERR_CONVERSION_NOTIMPL);
        }
        // Before the bitmap and before libjpeg's own whole-image buffers.
        checkImageSize(d_.cinfo.output_width, d_.cinfo.output_height, "JPEG");
        checkMemoryBudget(
            decodeCost(&d_.cinfo, setup_.quantize, d_.cinfo.out_color_components == 1, size),
            "JPEG");
        const int width = static_cast<int>(d_.cinfo.output_width);
        const int height = static_cast<int>(d_.cinfo.output_height);
        // libjpeg writes every row, also of damaged data.
        bitmap_ =
            TBitmap(width, height, setup_.quantize ? TPixelFormat::pf8bit : TPixelFormat::pf24bit,
                    ForOverwrite{});
        rows_.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            rows_[static_cast<std::size_t>(y)] = bitmap_.ScanLine(y);
        }
    }
    JpegDecoding(const JpegDecoding&) = delete;
    JpegDecoding& operator=(const JpegDecoding&) = delete;

    // The bitmap being decoded into; its storage stays put until finish().
    const TBitmap& bitmap() const { return bitmap_; }
    // After finish(): libjpeg warned that the data was damaged or incomplete.
    bool damaged() const { return d_.err.damaged; }

    TBitmap finish(DecodeWatcher* watcher = nullptr) {
        Colormap map{};
        // A big picture's pages are mapped in on another processor while the decoder fills
        // the first rows, instead of one fault at a time on the decoder's own path. Not for
        // a decoding that is watched, or to palette indices: their readers hand rows' pages
        // back as they go, which mapping them all at once would undo.
        threads::Crew mapper;
        const TPixelStorage& storage = bitmap_.Bits();
        if (storage.size() >= kPrefaultFrom && watcher == nullptr && !setup_.quantize &&
            threads::processors() > 1) {
            uint8_t* data = const_cast<uint8_t*>(storage.data());
            const std::size_t size = storage.size();
            mapper.start([data, size] { pixelmemory::prefault(data, size); });
        }
        const bool read = guardedReadPixels(d_, rows_.data(), &map, watcher);
        mapper.join();
        if (!read) {
            d_.raise();
        }
        if (setup_.quantize) {
            std::vector<TRGB> palette(static_cast<std::size_t>(map.count));
            for (int i = 0; i < map.count; ++i) {
                palette[static_cast<std::size_t>(i)] = {map.rgb[i][0], map.rgb[i][1],
                                                        map.rgb[i][2]};
            }
            bitmap_.SetPalette(std::move(palette));
        }
        return std::move(bitmap_);
    }

  private:
    // Below this the faults cost less than starting a thread.
    static constexpr std::size_t kPrefaultFrom = std::size_t{8} << 20;
    Decompressor d_;
    DecodeSetup setup_;
    TBitmap bitmap_;
    std::vector<JSAMPROW> rows_;
};

// Hands a decoding's progress to a JpegRowListener, with the palette as the bitmap will get it.
class ListenerWatcher final : public DecodeWatcher {
  public:
    ListenerWatcher(const TBitmap& bitmap, JpegRowListener& listener)
        : bitmap_(bitmap), listener_(listener) {
        palette_.reserve(256);
    }
    void started(j_decompress_ptr c) noexcept override {
        if (c->quantize_colors && c->colormap != nullptr) {
            const int count = c->actual_number_of_colors < 256 ? c->actual_number_of_colors : 256;
            const bool grey = c->out_color_components == 1;
            for (int i = 0; i < count; ++i) {
                palette_.push_back({c->colormap[0][i], c->colormap[grey ? 0 : 1][i],
                                    c->colormap[grey ? 0 : 2][i]});
            }
        }
        listener_.started(bitmap_, palette_);
    }
    void rowsDone(int rows) noexcept override { listener_.rowsDone(rows); }

  private:
    const TBitmap& bitmap_;
    JpegRowListener& listener_;
    std::vector<TRGB> palette_;  // room made beforehand: started() must not throw
};

TBitmap decodeJpeg(const uint8_t* data, std::size_t size, jpeg_source_mgr* source, bool grayscale,
                   bool eightBit, bool* damaged = nullptr) {
    JpegDecoding decoding(data, size, source, grayscale, eightBit);
    TBitmap bitmap = decoding.finish();
    if (damaged != nullptr) {
        *damaged = decoding.damaged();
    }
    return bitmap;
}

// Writes the encoded bytes straight into a growing vector.
struct EncodeSetup {
    int width;
    int height;
    int quality;
    bool grayscale;
    bool progressive;
    const JpegMetadata* keep;
    bool optimize = false;
};

// The encoder's settings, in the one order every encoding uses. Runs inside a guarded call.
void startCompress(j_compress_ptr ci, jpeg_destination_mgr* dest, const EncodeSetup& setup) {
    jpeg_create_compress(ci);
    ci->dest = dest;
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
    if (setup.keep != nullptr && setup.keep->jfif) {
        ci->density_unit = setup.keep->densityUnit;
        ci->X_density = setup.keep->xDensity;
        ci->Y_density = setup.keep->yDensity;
    }
    // A second pass over the coefficients for tables made to measure; the coefficients, and so
    // the pixels, stay the same. (Progressive files get such tables anyway.)
    if (setup.optimize) {
        ci->optimize_coding = TRUE;
    }
    jpeg_start_compress(ci, TRUE);
    if (setup.keep != nullptr) {
        // Right after libjpeg's own JFIF marker, in the source's order.
        for (const JpegMarker& m : setup.keep->markers) {
            jpeg_write_marker(ci, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
        }
    }
}

// A destination that grows `out`: about one bit a pixel to start with, more when a photo
// needs it.
VectorDestination vectorDestination(std::vector<uint8_t>* out, int width, int height) {
    return jpegguard::vectorDestination(
        out, 65536 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 8);
}

bool guardedEncode(Compressor& c, VectorDestination* dest, JSAMPROW* rows,
                   const EncodeSetup* setup) {
    if (setjmp(c.err.jump)) {
        return false;
    }
    j_compress_ptr ci = &c.cinfo;
    startCompress(ci, &dest->pub, *setup);
    while (ci->next_scanline < ci->image_height) {
        jpeg_write_scanlines(ci, rows + ci->next_scanline, ci->image_height - ci->next_scanline);
    }
    jpeg_finish_compress(ci);
    return true;
}

// Rows [first, first + height) of `bitmap`, which is 24-bit (or device, which has the same rows).
std::vector<uint8_t> encodeJpeg(const TBitmap& bitmap, int first, int height, int quality,
                                bool grayscale, bool progressive, const JpegMetadata* keep,
                                bool optimize = false) {
    const int width = bitmap.Width();
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // libjpeg only reads its input rows.
        rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(bitmap.ScanLine(first + y));
    }
    std::vector<uint8_t> out;
    VectorDestination dest = vectorDestination(&out, width, height);
    Compressor c;
    const EncodeSetup setup{width, height, quality, grayscale, progressive, keep, optimize};
    if (!guardedEncode(c, &dest, rows.data(), &setup)) {
        c.raise();
    }
    return out;
}

constexpr int kStripRows = 16;

// --- The strip transcode: the decoder and the encoder on two threads ---

// Strips of decoded rows on their way from the decoder to the encoder: a few of them, so the
// whole picture is never held. When the encoder has stopped, the decoder goes on to its end
// (its own error, if any, comes first) writing into any strip.
class StripRing {
  public:
    StripRing(std::size_t stripBytes) {
        for (auto& s : strips_) {
            s.resize(stripBytes);
        }
    }

    // --- decoder ---
    uint8_t* stripToFill() noexcept {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return consumerGone_ || count_ < kStrips; });
        return strips_[(first_ + count_) % kStrips].data();
    }
    void filled(int rows) noexcept {
        const std::lock_guard lock(m_);
        if (consumerGone_) {
            return;
        }
        rows_[(first_ + count_) % kStrips] = rows;
        ++count_;
        cv_.notify_all();
    }
    void endDecoder(bool failed) noexcept {
        const std::lock_guard lock(m_);
        producerEnded_ = true;
        producerFailed_ = failed;
        cv_.notify_all();
    }
    // Grey levels of palette output, set before the first strip is filled.
    JSAMPLE levels[256]{};

    // --- encoder ---
    struct Strip {
        const uint8_t* data = nullptr;
        int rows = 0;  // 0: no more strips; -1: the decoder failed
    };
    Strip next() noexcept {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return count_ > 0 || producerEnded_; });
        if (producerFailed_) {
            return {nullptr, -1};
        }
        if (count_ == 0) {
            return {};
        }
        return {strips_[first_].data(), rows_[first_]};
    }
    void consumed() noexcept {
        const std::lock_guard lock(m_);
        first_ = (first_ + 1) % kStrips;
        --count_;
        cv_.notify_all();
    }
    void endEncoder() noexcept {
        const std::lock_guard lock(m_);
        consumerGone_ = true;
        cv_.notify_all();
    }

  private:
    static constexpr int kStrips = 8;
    std::mutex m_;
    std::condition_variable cv_;
    std::array<std::vector<uint8_t>, kStrips> strips_;
    std::array<int, kStrips> rows_{};
    int first_ = 0;
    int count_ = 0;
    bool producerEnded_ = false;
    bool producerFailed_ = false;
    bool consumerGone_ = false;
};

// `drain`, when set, is called after every strip: the caller's own encoder takes it then.
bool guardedRingDecode(Decompressor& d, StripRing* ring, std::size_t stride,
                       const std::function<void()>* drain) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    j_decompress_ptr di = &d.cinfo;
    jpeg_start_decompress(di);
    if (di->quantize_colors && di->colormap != nullptr) {
        for (int i = 0; i < di->actual_number_of_colors && i < 256; ++i) {
            ring->levels[i] = di->colormap[0][i];
        }
    }
    while (di->output_scanline < di->output_height) {
        uint8_t* strip = ring->stripToFill();
        JSAMPROW rows[kStripRows];
        for (int i = 0; i < kStripRows; ++i) {
            rows[i] = strip + static_cast<std::size_t>(i) * stride;
        }
        const JDIMENSION want =
            std::min<JDIMENSION>(kStripRows, di->output_height - di->output_scanline);
        JDIMENSION got = 0;
        while (got < want) {
            got += jpeg_read_scanlines(di, rows + got, want - got);
        }
        ring->filled(static_cast<int>(got));
        if (drain != nullptr) {
            (*drain)();
        }
    }
    jpeg_finish_decompress(di);
    return true;
}

struct RingEncodeSetup {
    EncodeSetup encode;
    bool quantized;  // the strips hold palette indices (a grey source)
    std::size_t stride;
    uint8_t* expanded;  // kStripRows BGR rows, for palette output
};

void writeStrip(j_compress_ptr ci, const StripRing::Strip& strip, const StripRing& ring,
                const RingEncodeSetup* s) {
    const std::size_t width = static_cast<std::size_t>(s->encode.width);
    JSAMPROW rows[kStripRows];
    for (int r = 0; r < strip.rows; ++r) {
        const uint8_t* src = strip.data + static_cast<std::size_t>(r) * s->stride;
        if (s->quantized) {
            // A grey source decodes to 236 grey levels; the bitmap would hold them as a
            // palette and widen them to 24 bits before encoding.
            JSAMPLE* dst = s->expanded + static_cast<std::size_t>(r) * width * 3;
            rows[r] = dst;
            for (std::size_t x = 0; x < width; ++x, dst += 3) {
                dst[0] = dst[1] = dst[2] = ring.levels[src[x]];
            }
        } else {
            rows[r] = const_cast<JSAMPROW>(src);
        }
    }
    jpeg_write_scanlines(ci, rows, static_cast<JDIMENSION>(strip.rows));
}

// 0 when done, 1 for an encoder error, 2 when the strips' writer failed. `afterStrip`, when
// given, runs after each strip and after the end, with what has been written so far.
int guardedRingEncode(Compressor& c, jpeg_destination_mgr* dest, StripRing* ring,
                      const RingEncodeSetup* s, void (*afterStrip)(j_compress_ptr) = nullptr) {
    if (setjmp(c.err.jump)) {
        return 1;
    }
    j_compress_ptr ci = &c.cinfo;
    startCompress(ci, dest, s->encode);
    for (;;) {
        const StripRing::Strip strip = ring->next();
        if (strip.rows < 0) {
            return 2;
        }
        if (strip.rows == 0) {
            break;
        }
        writeStrip(ci, strip, *ring, s);
        ring->consumed();
        if (afterStrip != nullptr) {
            afterStrip(ci);
        }
    }
    jpeg_finish_compress(ci);
    if (afterStrip != nullptr) {
        afterStrip(ci);
    }
    return 0;
}

// The encoder's steps on the decoder's own thread, one strip at a time: false after an error.
bool guardedRingStart(Compressor& c, VectorDestination* dest, const RingEncodeSetup* s) {
    if (setjmp(c.err.jump)) {
        return false;
    }
    startCompress(&c.cinfo, &dest->pub, s->encode);
    return true;
}

bool guardedRingStrip(Compressor& c, StripRing* ring, const RingEncodeSetup* s) {
    if (setjmp(c.err.jump)) {
        return false;
    }
    // The strip just filled: there is one, so this does not wait.
    writeStrip(&c.cinfo, ring->next(), *ring, s);
    ring->consumed();
    return true;
}

bool guardedRingFinish(Compressor& c) {
    if (setjmp(c.err.jump)) {
        return false;
    }
    jpeg_finish_compress(&c.cinfo);
    return true;
}

// --- The preview pipeline: decode, encode and decode again, overlapping band by band ---

// Rows handed from one stage to the next at a time; one iMCU row of 2x2-sampled output.
constexpr int kBandRows = 16;

// The state three stages share. The first stage (the caller's thread) writes the picture and
// publishes how many rows are done; the encoder reads those rows in place and appends its
// bytes to chunks that never move; the second decoder reads those bytes as they arrive.
// A stage that fails ends the stages after it; the ones before it run to their end, so the
// error raised is the one the stages run one after another would have raised.
class Pipeline final : public DecodeWatcher {
  public:
    // --- first stage ---
    // A picture already in memory: every row is there from the start.
    void setPicture(const TBitmap& picture) {
        prepareRows(picture);
        const std::lock_guard lock(m_);
        rowsReady_ = picture.Height();
        sourceStarted_ = true;
        sourceEnded_ = true;
    }
    // The picture the first stage will decode into, before any row is written.
    void expectPicture(const TBitmap& picture) {
        prepareRows(picture);
        // Kept apart: the bitmap object itself moves once decoded, its storage does not.
        prefaultData_ = const_cast<uint8_t*>(picture.Bits().data());
        prefaultSize_ = picture.Bits().size();
    }
    // Until the first rows are there, the encoder's thread maps in the first stage's pages,
    // which the decoder would otherwise fault in one by one on the critical path.
    void prefaultPicture() const { pixelmemory::prefault(prefaultData_, prefaultSize_); }

    void started(j_decompress_ptr c) noexcept override {
        const std::lock_guard lock(m_);
        if (c->quantize_colors && c->colormap != nullptr) {
            // Palette output (a grey source): the rows are widened as the bitmap's palette
            // would widen them.
            const int count = std::min(c->actual_number_of_colors, 256);
            const bool grey = c->out_color_components == 1;
            for (int i = 0; i < count; ++i) {
                for (int k = 0; k < 3; ++k) {
                    bgr_[i][2 - k] = c->colormap[grey ? 0 : k][i];
                }
            }
        }
        sourceStarted_ = true;
        cv_.notify_all();
    }
    // A first stage that is no JPEG decoder: its rows come as they are.
    void sourceStarted() {
        const std::lock_guard lock(m_);
        sourceStarted_ = true;
        cv_.notify_all();
    }
    void rowsDone(int rows) noexcept override {
        if (rows - announced_ < kBandRows && rows < height_) {
            return;
        }
        announced_ = rows;
        const std::lock_guard lock(m_);
        rowsReady_ = rows;
        cv_.notify_all();
    }
    void endSource(bool failed) {
        const std::lock_guard lock(m_);
        sourceEnded_ = true;
        sourceFailed_ = failed;
        cv_.notify_all();
    }

    // Whatever the stages after the source have not done is no longer wanted.
    void stopLater() {
        const std::lock_guard lock(m_);
        stopped_ = true;
        cv_.notify_all();
    }

    // --- second stage ---
    // The rows from `next` on that are ready, waiting for some; -1 when the stage is to stop.
    int waitRows(int next) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] {
            return stopped_ || sourceFailed_ || (sourceStarted_ && rowsReady_ > next) ||
                   (sourceEnded_ && sourceStarted_);
        });
        if (stopped_ || sourceFailed_ || rowsReady_ <= next) {
            return -1;
        }
        return rowsReady_;
    }
    bool direct() const { return direct_; }
    JSAMPROW row(int y) const { return rows_[static_cast<std::size_t>(y)]; }
    // Rows [y, y + count) as blue, green, red into `out`, `stride` bytes apart.
    void widen(int y, int count, uint8_t* out, std::size_t stride) const noexcept {
        for (int r = 0; r < count; ++r, out += stride) {
            const uint8_t* src = rows_[static_cast<std::size_t>(y + r)];
            uint8_t* dst = out;
            if (format_ == TPixelFormat::pf8bit) {
                for (int x = 0; x < width_; ++x, dst += 3) {
                    std::memcpy(dst, bgr_[src[x]], 3);
                }
            } else if (format_ == TPixelFormat::pf32bit || format_ == TPixelFormat::pfCustom) {
                for (int x = 0; x < width_; ++x, src += 4, dst += 3) {
                    std::memcpy(dst, src, 3);
                }
            } else {
                for (int x = 0; x < width_; ++x, dst += 3) {
                    const TRGB c = picture_->Pixel(x, y + r);
                    dst[0] = c.b;
                    dst[1] = c.g;
                    dst[2] = c.r;
                }
            }
        }
    }

    // The encoder's bytes. The first chunk is made before the threads start; later ones by
    // grow(), called with the current chunk full.
    void firstChunk(std::size_t size) {
        chunks_.reserve(64);
        sizes_.reserve(64);
        chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
        sizes_.push_back(size);
    }
    uint8_t* chunkData() { return chunks_.back().get(); }
    std::size_t chunkSize() const { return sizes_.back(); }
    // False when there is no memory for another chunk.
    bool grow() noexcept {
        const std::size_t size = std::min<std::size_t>(sizes_.back() * 2, std::size_t{16} << 20);
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[size]);
        if (!chunk) {
            return false;
        }
        const std::lock_guard lock(m_);
        try {
            chunks_.push_back(std::move(chunk));
            sizes_.push_back(size);
        } catch (...) {
            if (chunks_.size() > sizes_.size()) {
                chunks_.pop_back();
            }
            return false;
        }
        fill_ = 0;
        cv_.notify_all();
        return true;
    }
    // `fill` bytes of the last chunk have been written.
    void publishBytes(std::size_t fill) noexcept {
        const std::lock_guard lock(m_);
        fill_ = fill;
        cv_.notify_all();
    }
    void endEncode(bool failed) {
        const std::lock_guard lock(m_);
        encodeEnded_ = true;
        encodeFailed_ = failed;
        cv_.notify_all();
    }
    // Waits until the encoder has ended, well or not.
    void waitEncodeEnded() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return encodeEnded_; });
    }
    std::size_t encodedSize() const {
        std::size_t total = fill_;
        for (std::size_t i = 0; i + 1 < sizes_.size(); ++i) {
            total += sizes_[i];
        }
        return total;
    }

    // --- third stage ---
    struct Span {
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        enum { Bytes, End, Stop } state = Stop;
    };
    // The next bytes after `offset` in chunk `chunk`, waiting for the encoder to write some.
    Span nextBytes(std::size_t& chunk, std::size_t& offset) noexcept {
        std::unique_lock lock(m_);
        for (;;) {
            if (stopped_ || encodeFailed_) {
                return {};
            }
            const bool last = chunk + 1 >= sizes_.size();
            const std::size_t end = last ? fill_ : sizes_[chunk];
            if (offset < end) {
                Span s{chunks_[chunk].get() + offset, end - offset, Span::Bytes};
                offset = end;
                return s;
            }
            if (!last) {
                // Read to its end: the decoder never looks back, so its megabytes go now.
                release(chunk);
                ++chunk;
                offset = 0;
                continue;
            }
            if (encodeEnded_) {
                release(chunk);
                return {nullptr, 0, Span::End};
            }
            cv_.wait(lock);
        }
    }

    // Whether the encoder has ended well and every byte up to `offset` in `chunk` is all it
    // wrote.
    bool allDelivered(std::size_t chunk, std::size_t offset) {
        const std::lock_guard lock(m_);
        return encodeEnded_ && !encodeFailed_ && !stopped_ && chunk + 1 == sizes_.size() &&
               offset == fill_;
    }
    void releaseAll() noexcept {
        const std::lock_guard lock(m_);
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            release(i);
        }
    }

  private:
    void release(std::size_t chunk) noexcept {
        if (chunks_[chunk]) {
            pixelmemory::giveBack(chunks_[chunk].get(), sizes_[chunk]);
            chunks_[chunk].reset();
        }
    }

    void prepareRows(const TBitmap& picture) {
        picture_ = &picture;
        width_ = picture.Width();
        height_ = picture.Height();
        format_ = picture.PixelFormat();
        direct_ = format_ == TPixelFormat::pf24bit || format_ == TPixelFormat::pfDevice;
        rows_.resize(static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            // libjpeg only reads its input rows.
            rows_[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(picture.ScanLine(y));
        }
        // Indices beyond the palette read black, as the bitmap reads them.
        std::memset(bgr_, 0, sizeof bgr_);
        const std::vector<TRGB>& palette = picture.Palette();
        for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
            bgr_[i][0] = palette[i].b;
            bgr_[i][1] = palette[i].g;
            bgr_[i][2] = palette[i].r;
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool stopped_ = false;

    const TBitmap* picture_ = nullptr;
    std::vector<JSAMPROW> rows_;
    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = TPixelFormat::pf24bit;
    bool direct_ = true;
    uint8_t* prefaultData_ = nullptr;
    std::size_t prefaultSize_ = 0;
    uint8_t bgr_[256][3]{};
    int announced_ = 0;  // the first stage's own count, unlocked
    int rowsReady_ = 0;
    bool sourceStarted_ = false;
    bool sourceEnded_ = false;
    bool sourceFailed_ = false;

    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    std::vector<std::size_t> sizes_;
    std::size_t fill_ = 0;
    bool encodeEnded_ = false;
    bool encodeFailed_ = false;
};

// The encoder's destination: chunks of the pipeline, published after every band.
struct PipelineDestination {
    jpeg_destination_mgr pub;
    Pipeline* pipeline;
};

void initPipelineDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<PipelineDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->pipeline->chunkData();
    dest->pub.free_in_buffer = dest->pipeline->chunkSize();
}

boolean growPipelineDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<PipelineDestination*>(cinfo->dest);
    if (!dest->pipeline->grow()) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    initPipelineDestination(cinfo);
    return TRUE;
}

void publishDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<PipelineDestination*>(cinfo->dest);
    dest->pipeline->publishBytes(dest->pipeline->chunkSize() - dest->pub.free_in_buffer);
}

// 0 when done, 1 for an encoder error, 2 when told to stop.
int guardedPipelineEncode(Compressor& c, PipelineDestination* dest, const EncodeSetup* setup,
                          uint8_t* band, std::size_t bandStride) {
    if (setjmp(c.err.jump)) {
        return 1;
    }
    Pipeline& p = *dest->pipeline;
    j_compress_ptr ci = &c.cinfo;
    startCompress(ci, &dest->pub, *setup);
    JSAMPROW bandRows[kBandRows] = {};
    for (int i = 0; band != nullptr && i < kBandRows; ++i) {
        bandRows[i] = band + static_cast<std::size_t>(i) * bandStride;
    }
    const int height = setup->height;
    int next = 0;
    while (next < height) {
        const int ready = p.waitRows(next);
        if (ready < 0) {
            return 2;
        }
        while (next < ready) {
            const int count = std::min(ready - next, kBandRows);
            if (p.direct()) {
                JSAMPROW rows[kBandRows];
                for (int i = 0; i < count; ++i) {
                    rows[i] = p.row(next + i);
                }
                jpeg_write_scanlines(ci, rows, static_cast<JDIMENSION>(count));
            } else {
                p.widen(next, count, band, bandStride);
                jpeg_write_scanlines(ci, bandRows, static_cast<JDIMENSION>(count));
            }
            next += count;
            publishDestination(ci);
        }
    }
    jpeg_finish_compress(ci);
    publishDestination(ci);
    return 0;
}

// The second decoder's source: the encoder's chunks, waiting while the encoder writes.
struct PipelineSource {
    jpeg_source_mgr pub;
    Pipeline* pipeline;
    std::size_t chunk;
    std::size_t offset;
    JOCTET tail[4096];
};

// When libjpeg has been handed the whole stream (a two-pass colour reduction reads it all
// before its first row), the few bytes it has not taken yet are copied and the chunks go.
void detachPipelineSource(j_decompress_ptr cinfo) noexcept {
    auto* src = reinterpret_cast<PipelineSource*>(cinfo->src);
    if (src->pub.bytes_in_buffer > sizeof src->tail ||
        !src->pipeline->allDelivered(src->chunk, src->offset)) {
        return;
    }
    std::memcpy(src->tail, src->pub.next_input_byte, src->pub.bytes_in_buffer);
    src->pub.next_input_byte = src->tail;
    src->pipeline->releaseAll();
}

// Detaches the source once the decoding has started, then tells `next`.
class DetachingWatcher final : public DecodeWatcher {
  public:
    explicit DetachingWatcher(DecodeWatcher& next) : next_(next) {}
    void started(j_decompress_ptr c) noexcept override {
        detachPipelineSource(c);
        next_.started(c);
    }
    void rowsDone(int rows) noexcept override { next_.rowsDone(rows); }

  private:
    DecodeWatcher& next_;
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void initPipelineSource(j_decompress_ptr) {}
void termPipelineSource(j_decompress_ptr) {}

boolean fillPipelineSource(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<PipelineSource*>(cinfo->src);
    const Pipeline::Span span = src->pipeline->nextBytes(src->chunk, src->offset);
    if (span.state == Pipeline::Span::Stop) {
        // The encoder failed or the result is not wanted: leave libjpeg through the guard.
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    if (span.state == Pipeline::Span::End) {
        // As the memory source ends: a warning and a fake end marker.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kFakeEoi;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = span.data;
    src->pub.bytes_in_buffer = span.size;
    return TRUE;
}

void skipPipelineSource(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* src = cinfo->src;
    if (count <= 0) {
        return;
    }
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        fillPipelineSource(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// The stages after the source, on threads of their own. Each catches its own error.
struct LaterStages {
    Pipeline pipeline;
    EncodeSetup setup{};
    bool grey = false;
    bool eightBit = false;
    JpegRowListener* listener = nullptr;
    std::exception_ptr encodeError;
    std::exception_ptr decodeError;
    TBitmap decoded;

    // Before the threads start.
    void prepare() {
        pipeline.firstChunk(65536 + static_cast<std::size_t>(setup.width) *
                                        static_cast<std::size_t>(setup.height) / 16);
    }

    void encode() noexcept {
        bool failed = true;
        try {
            pipeline.prefaultPicture();
            Compressor c;
            PipelineDestination dest{};
            dest.pipeline = &pipeline;
            dest.pub.init_destination = initPipelineDestination;
            dest.pub.empty_output_buffer = growPipelineDestination;
            dest.pub.term_destination = publishDestination;
            const std::size_t stride = static_cast<std::size_t>(setup.width) * 3;
            std::vector<uint8_t> band(pipeline.direct() ? 0 : stride * kBandRows);
            switch (guardedPipelineEncode(c, &dest, &setup, band.data(), stride)) {
                case 0:
                    failed = false;
                    break;
                case 1:
                    c.raise();
                default:
                    break;
            }
        } catch (...) {
            encodeError = std::current_exception();
        }
        pipeline.endEncode(failed);
    }

    void decode() noexcept {
        try {
            PipelineSource src{};
            src.pipeline = &pipeline;
            src.pub.init_source = initPipelineSource;
            src.pub.fill_input_buffer = fillPipelineSource;
            src.pub.skip_input_data = skipPipelineSource;
            src.pub.resync_to_restart = jpeg_resync_to_restart;
            src.pub.term_source = termPipelineSource;
            if (listener != nullptr) {
                JpegDecoding decoding(nullptr, 0, &src.pub, grey, eightBit);
                ListenerWatcher watcher(decoding.bitmap(), *listener);
                DetachingWatcher detaching(watcher);
                decoded = decoding.finish(&detaching);
            } else {
                decoded = decodeJpeg(nullptr, 0, &src.pub, grey, eightBit);
            }
        } catch (...) {
            // Also the jump out of a source that was told to stop; the caller knows.
            decodeError = std::current_exception();
        }
    }
};

// Starts the encoder and the second decoder on threads of their own where it can; a stage
// whose thread could not start runs on the caller once the first stage is done, which the
// pipeline allows as its buffers grow. Stops and joins them on every way out.
class StageThreads {
  public:
    explicit StageThreads(LaterStages& stages) : stages_(stages) {
        encoderOwn_ = crew_.start([&s = stages_] { s.encode(); });
        decoderOwn_ = crew_.start([&s = stages_] { s.decode(); });
    }
    ~StageThreads() { stages_.pipeline.stopLater(); }
    StageThreads(const StageThreads&) = delete;
    StageThreads& operator=(const StageThreads&) = delete;
    // After the first stage has ended: runs the stages without a thread, in turn, and waits
    // for the others to end of themselves.
    void finish() {
        if (!encoderOwn_) {
            stages_.encode();
        }
        if (!decoderOwn_) {
            stages_.decode();
        }
        crew_.join();
    }

    bool encoderOwn() const { return encoderOwn_; }

  private:
    LaterStages& stages_;
    threads::Crew crew_;
    bool encoderOwn_ = false;
    bool decoderOwn_ = false;
};

PreviewEncoding finishLater(LaterStages& stages) {
    PreviewEncoding out;
    // The encoder's error comes first; the decoder's counts only when the encoder finished.
    if (stages.encodeError) {
        out.failure = stages.encodeError;
    } else if (stages.decodeError) {
        out.failure = stages.decodeError;
    } else {
        out.size = stages.pipeline.encodedSize();
        out.decoded = std::move(stages.decoded);
    }
    return out;
}

}  // namespace

JpegMetadata readJpegMetadata(const std::vector<uint8_t>& data) {
    Decompressor d;
    if (!guardedReadMarkers(d, data.data(), data.size())) {
        d.raise();
    }
    JpegMetadata out;
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m != nullptr; m = m->next) {
        if ((m->marker == JPEG_APP0 && startsWith(m, "JFIF\0", 5)) ||
            (m->marker == JPEG_APP0 + 14 && startsWith(m, "Adobe", 5)) ||
            (m->marker == JPEG_APP0 + 2 && startsWith(m, "MPF\0", 4))) {
            continue;
        }
        out.markers.push_back({static_cast<uint8_t>(m->marker),
                               std::vector<uint8_t>(m->data, m->data + m->data_length)});
    }
    out.jfif = d.cinfo.saw_JFIF_marker;
    out.densityUnit = d.cinfo.density_unit;
    out.xDensity = d.cinfo.X_density;
    out.yDensity = d.cinfo.Y_density;
    return out;
}

std::vector<uint8_t> transcodeJpeg(const std::vector<uint8_t>& data, int quality, bool grayscale,
                                   bool progressive, const JpegMetadata* keep, bool* damaged,
                                   bool optimize) {
    Decompressor d;
    DecodeSetup setup{false, false, false};
    if (!guardedPrepareDecode(d, data.data(), data.size(), nullptr, &setup)) {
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
    // Strips instead of a bitmap, but the coefficient buffers of both sides when they have
    // several scans.
    checkMemoryBudget(
        coefficientBuffers(&d.cinfo) + workingSpace(d.cinfo.output_width) + data.size() +
            encodeCost(d.cinfo.output_width, d.cinfo.output_height, grayscale, progressive),
        "JPEG");
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    StripRing ring(stride * kStripRows);
    std::vector<uint8_t> expanded(setup.quantize ? static_cast<std::size_t>(width) * 3 * kStripRows
                                                 : 0);
    std::vector<uint8_t> out;
    VectorDestination dest = vectorDestination(&out, width, height);
    const RingEncodeSetup es{{width, height, quality, grayscale, progressive, keep, optimize},
                             setup.quantize,
                             stride,
                             expanded.data()};
    std::exception_ptr encodeError;
    bool decoded = false;
    {
        // The encoder takes each strip as soon as it is decoded, on a thread of its own.
        threads::Crew crew;
        const bool own = crew.start([&] {
            try {
                Compressor c;
                if (guardedRingEncode(c, &dest.pub, &ring, &es) == 1) {
                    c.raise();
                }
            } catch (...) {
                encodeError = std::current_exception();
            }
            ring.endEncoder();
        });
        if (own) {
            decoded = guardedRingDecode(d, &ring, stride, nullptr);
            ring.endDecoder(!decoded);
        } else {
            // No thread for the encoder: it takes each strip here, between the decoder's.
            Compressor c;
            bool encoding = guardedRingStart(c, &dest, &es);
            const std::function<void()> drain = [&] {
                if (encoding && !guardedRingStrip(c, &ring, &es)) {
                    encoding = false;
                }
                if (!encoding) {
                    ring.endEncoder();
                }
            };
            if (!encoding) {
                ring.endEncoder();
            }
            decoded = guardedRingDecode(d, &ring, stride, &drain);
            ring.endDecoder(!decoded);
            if (decoded && encoding) {
                encoding = guardedRingFinish(c);
            }
            if (decoded && !encoding) {
                try {
                    c.raise();
                } catch (...) {
                    encodeError = std::current_exception();
                }
            }
        }
        crew.join();
    }
    // As in turn: an error of the decoding comes before any of the encoding.
    if (!decoded) {
        d.raise();
    }
    if (encodeError) {
        std::rethrow_exception(encodeError);
    }
    if (damaged != nullptr) {
        *damaged = d.err.damaged;
    }
    return out;
}

PreviewEncoding previewBitmap(const TBitmap& picture, int quality, bool grey, bool progressive,
                              const JpegMetadata* keep) {
    if (picture.Empty()) {
        // Nothing to encode: the empty data then fails to decode, as in turn.
        PreviewEncoding out;
        try {
            out.decoded = decodeJpeg(nullptr, 0, nullptr, grey, false);
        } catch (...) {
            out.failure = std::current_exception();
        }
        return out;
    }
    LaterStages stages;
    stages.setup = {picture.Width(), picture.Height(), quality, false, progressive, keep};
    stages.grey = grey;
    stages.pipeline.setPicture(picture);
    stages.prepare();
    StageThreads threads(stages);
    threads.finish();
    return finishLater(stages);
}

TBitmap detourBitmap(const TBitmap& picture, int quality, bool eightBit,
                     JpegRowListener& listener) {
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    LaterStages stages;
    stages.setup = {picture.Width(), picture.Height(), quality, false, false, nullptr};
    stages.eightBit = eightBit;
    stages.listener = &listener;
    stages.pipeline.setPicture(picture);
    stages.prepare();
    StageThreads threads(stages);
    threads.finish();
    PreviewEncoding out = finishLater(stages);
    if (out.failure) {
        std::rethrow_exception(out.failure);
    }
    return std::move(out.decoded);
}

struct JpegDetour::State {
    std::vector<uint8_t> data;
    Decompressor d;
    DecodeSetup setup{false, false, false};
    int quality = 90;
    bool eightBit = false;
    JpegRowListener* listener = nullptr;
    std::size_t stride = 0;
    std::unique_ptr<StripRing> ring;
    std::vector<uint8_t> expanded;
    RingEncodeSetup encodeSetup{};
    LaterStages stages;
    bool decoderOwn = false;
    // No thread for the encoder: the source is decoded whole and detoured as a picture.
    TBitmap whole;
    bool wholeMode = false;
    threads::Crew crew;  // last: its threads end before the rest goes

    ~State() {
        stages.pipeline.stopLater();
        if (ring) {
            // Nothing more comes from a source that never ran or failed.
            ring->endDecoder(true);
        }
    }

    void encode() noexcept {
        bool failed = true;
        try {
            Compressor c;
            PipelineDestination dest{};
            dest.pipeline = &stages.pipeline;
            dest.pub.init_destination = initPipelineDestination;
            dest.pub.empty_output_buffer = growPipelineDestination;
            dest.pub.term_destination = publishDestination;
            switch (guardedRingEncode(c, &dest.pub, ring.get(), &encodeSetup, publishDestination)) {
                case 0:
                    failed = false;
                    break;
                case 1:
                    c.raise();
                default:
                    break;
            }
        } catch (...) {
            stages.encodeError = std::current_exception();
        }
        ring->endEncoder();
        stages.pipeline.endEncode(failed);
    }
};

JpegDetour::JpegDetour(std::vector<uint8_t> data, int quality, bool eightBit,
                       JpegRowListener& listener)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.data = std::move(data);
    s.quality = quality;
    s.eightBit = eightBit;
    s.listener = &listener;
    // The checks JpegDecoding makes before its bitmap, with the same figures.
    if (!guardedPrepareDecode(s.d, s.data.data(), s.data.size(), nullptr, &s.setup)) {
        s.d.raise();
    }
    const int components = s.setup.quantize ? 1 : 3;
    if (s.d.cinfo.output_components != components) {
        throw EJPEG(JERR_CONVERSION_NOTIMPL);
    }
    checkImageSize(s.d.cinfo.output_width, s.d.cinfo.output_height, "JPEG");
    checkMemoryBudget(decodeCost(&s.d.cinfo, s.setup.quantize, s.d.cinfo.out_color_components == 1,
                                 s.data.size()),
                      "JPEG");
}

JpegDetour::~JpegDetour() = default;

void JpegDetour::decodeSource() {
    State& s = *s_;
    const int width = static_cast<int>(s.d.cinfo.output_width);
    const int height = static_cast<int>(s.d.cinfo.output_height);
    const int components = s.setup.quantize ? 1 : 3;
    s.stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    s.ring = std::make_unique<StripRing>(s.stride * kStripRows);
    s.expanded.resize(s.setup.quantize ? static_cast<std::size_t>(width) * 3 * kStripRows : 0);
    s.encodeSetup = {{width, height, s.quality, false, false, nullptr},
                     s.setup.quantize,
                     s.stride,
                     s.expanded.data()};
    s.stages.setup = s.encodeSetup.encode;
    s.stages.eightBit = s.eightBit;
    s.stages.listener = s.listener;
    s.stages.prepare();
    if (!s.crew.start([&s] { s.encode(); })) {
        s.wholeMode = true;
        s.ring.reset();
        JpegDecoding decoding(s.data.data(), s.data.size(), nullptr, false, false);
        s.whole = decoding.finish();
        std::vector<uint8_t>().swap(s.data);
        return;
    }
    s.decoderOwn = s.crew.start([&s] { s.stages.decode(); });
    const bool decoded = guardedRingDecode(s.d, s.ring.get(), s.stride, nullptr);
    s.ring->endDecoder(!decoded);
    if (!decoded) {
        s.stages.pipeline.stopLater();
        s.crew.join();
        s.d.raise();
    }
    // What the decoder still holds goes with its bytes.
    jpeg_destroy_decompress(&s.d.cinfo);
    // Its pages first: the heap would keep them for its next use. (`= {}` would keep the
    // capacity.)
    pixelmemory::giveBack(s.data.data(), s.data.size());
    std::vector<uint8_t>().swap(s.data);
}

TBitmap JpegDetour::finish() {
    State& s = *s_;
    if (s.wholeMode) {
        s.crew.join();
        return detourBitmap(s.whole, s.quality, s.eightBit, *s.listener);
    }
    if (!s.decoderOwn) {
        // The encoder's chunks grow to the whole stream while nobody reads them.
        s.stages.decode();
    }
    // The strips are the encoder's alone once the source is decoded; they go once it has
    // ended, for what the second decoding still makes.
    s.stages.pipeline.waitEncodeEnded();
    s.ring.reset();
    std::vector<uint8_t>().swap(s.expanded);
    s.crew.join();
    PreviewEncoding out = finishLater(s.stages);
    if (out.failure) {
        std::rethrow_exception(out.failure);
    }
    return std::move(out.decoded);
}

struct PictureDetour::State {
    LaterStages stages;
    std::unique_ptr<StageThreads> threads;
    bool ended = false;

    ~State() {
        if (threads && !ended) {
            stages.pipeline.endSource(true);
            threads->finish();
        }
    }
};

PictureDetour::PictureDetour(const TBitmap& picture, int quality, bool eightBit,
                             JpegRowListener& listener)
    : s_(std::make_unique<State>()) {
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    LaterStages& stages = s_->stages;
    stages.setup = {picture.Width(), picture.Height(), quality, false, false, nullptr};
    stages.eightBit = eightBit;
    stages.listener = &listener;
    stages.pipeline.expectPicture(picture);
    stages.prepare();
    stages.pipeline.sourceStarted();
    s_->threads = std::make_unique<StageThreads>(stages);
}

PictureDetour::~PictureDetour() = default;

void PictureDetour::rowsDone(int rows) {
    s_->stages.pipeline.rowsDone(rows);
}

bool PictureDetour::pictureRead() {
    State& s = *s_;
    s.stages.pipeline.endSource(false);
    if (!s.threads->encoderOwn()) {
        return false;  // the encoder runs in finish
    }
    s.stages.pipeline.waitEncodeEnded();
    return true;
}

TBitmap PictureDetour::finish() {
    State& s = *s_;
    s.stages.pipeline.endSource(false);
    s.ended = true;
    s.threads->finish();
    PreviewEncoding out = finishLater(s.stages);
    if (out.failure) {
        std::rethrow_exception(out.failure);
    }
    return std::move(out.decoded);
}

JpegPreview previewJpeg(const std::vector<uint8_t>& data, int quality, bool grey, bool progressive,
                        const std::function<void()>& afterDecode, const JpegMetadata* keep) {
    JpegDecoding first(data.data(), data.size(), nullptr, false, false);
    JpegPreview out;
    if (first.bitmap().Empty()) {
        out.picture = first.finish();
        out.damaged = first.damaged();
        if (afterDecode) {
            afterDecode();
        }
        out.encoding = previewBitmap(out.picture, quality, grey, progressive, keep);
        return out;
    }
    LaterStages stages;
    stages.setup = {
        first.bitmap().Width(), first.bitmap().Height(), quality, false, progressive, keep};
    stages.grey = grey;
    stages.pipeline.expectPicture(first.bitmap());
    stages.prepare();
    StageThreads threads(stages);
    try {
        out.picture = first.finish(&stages.pipeline);
    } catch (...) {
        stages.pipeline.endSource(true);
        threads.finish();
        throw;
    }
    stages.pipeline.endSource(false);
    out.damaged = first.damaged();
    std::exception_ptr between;
    if (afterDecode) {
        try {
            afterDecode();
        } catch (...) {
            between = std::current_exception();
            stages.pipeline.stopLater();
        }
    }
    threads.finish();
    if (between) {
        out.encoding.failure = between;
    } else {
        out.encoding = finishLater(stages);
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
    damaged_ = false;
    width_ = facts.width;
    height_ = facts.height;
    progressive_ = facts.progressive;
    greySource_ = facts.grey;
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
    greySource_ = false;
    held_ = std::make_unique<TBitmap>(std::move(bitmap));
    width_ = held_->Width();
    height_ = held_->Height();
}

TBitmap decodeJpegListened(const std::vector<uint8_t>& data, bool eightBit,
                           JpegRowListener& listener) {
    JpegDecoding decoding(data.data(), data.size(), nullptr, false, eightBit);
    ListenerWatcher watcher(decoding.bitmap(), listener);
    return decoding.finish(&watcher);
}

std::vector<uint8_t> encodeJpegBitmap(const TBitmap& bitmap, int quality, bool grayscale,
                                      bool progressive, const JpegMetadata* keep, bool optimize) {
    if (bitmap.Empty()) {
        return {};
    }
    const TPixelFormat f = bitmap.PixelFormat();
    if (f == TPixelFormat::pf24bit || f == TPixelFormat::pfDevice) {
        return encodeJpeg(bitmap, 0, bitmap.Height(), quality, grayscale, progressive, keep,
                          optimize);
    }
    TBitmap converted(bitmap);
    converted.SetPixelFormat(TPixelFormat::pf24bit);
    return encodeJpeg(converted, 0, bitmap.Height(), quality, grayscale, progressive, keep,
                      optimize);
}

std::vector<uint8_t> encodeJpegRows(const TBitmap& bitmap, int first, int count, int quality,
                                    bool grayscale) {
    if (first < 0 || count <= 0 || first + count > bitmap.Height() || bitmap.Width() <= 0) {
        throw Exception("encodeJpegRows: rows " + std::to_string(first) + " to " +
                        std::to_string(first + count) + " are not in the picture");
    }
    const TPixelFormat f = bitmap.PixelFormat();
    if (f == TPixelFormat::pf24bit || f == TPixelFormat::pfDevice) {
        return encodeJpeg(bitmap, first, count, quality, grayscale, false, nullptr);
    }
    // Only the band is converted, never the whole picture.
    TBitmap band(bitmap.Width(), count, f, ForOverwrite{});
    band.SetPalette(bitmap.Palette());
    const std::size_t bytes = static_cast<std::size_t>(
        (static_cast<std::int64_t>(bitmap.Width()) * bitsPerPixel(f) + 7) / 8);
    for (int y = 0; y < count; ++y) {
        std::memcpy(band.ScanLine(y), bitmap.ScanLine(first + y), bytes);
    }
    band.SetPixelFormat(TPixelFormat::pf24bit);
    return encodeJpeg(band, 0, count, quality, grayscale, false, nullptr);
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
    bool damaged = false;
    held_ = std::make_unique<TBitmap>(decodeJpeg(data_.data(), data_.size(), nullptr, grayscale_,
                                                 pixelFormat_ == TPixelFormat::pf8bit, &damaged));
    damaged_ = damaged;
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
