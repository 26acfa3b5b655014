#pragma once
// The project's own JPEG encoder for the smallest file at a look: a forward DCT of the
// picture, then rate-distortion optimised quantisation (a trellis over each block's run/size
// symbols, after Ramchandran and Vetterli, and Crouse and Ramchandran), priced with the code
// lengths of the pass before, and written through libjpeg's coefficient interface as the
// smallest of a few scan scripts with optimal Huffman tables. Decoders see a plain JPEG.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg.h"

namespace lumaq {

namespace rdo {

// The bits one block's AC symbol costs: its Huffman code length by symbol (run << 4 | size,
// 0x00 the end of block, 0xF0 sixteen zeros); the size bits of the value come on top.
struct AcRates {
    std::array<float, 256> bits{};
};

// The quantised levels of one block of DCT coefficients `coefficients` (natural order,
// libjpeg's scale) with steps `steps`. The DC level is rounded; the AC levels minimise
// distortion + lambda * bits, the distortion of coefficient k weighted by weights[k] and
// measured in squared steps. With lambda 0 every level is the coefficient divided by its step
// and rounded half away from zero. Writes natural order.
void quantiseBlock(const float* coefficients, const std::uint16_t* steps, const float* weights,
                   const AcRates& rates, float lambda, std::int16_t* levels);

// quotients[k] = coefficients[k] / steps[k], and rounded[k] that rounded half away from zero,
// for the 64 of a block.
void divideAndRound(const float* coefficients, const std::uint16_t* steps, float* quotients,
                    int* rounded);

// Bit k set for each zigzag position k of 1 .. 63 whose level (natural order) is not zero.
std::uint64_t nonZeroLevels(const std::int16_t* levels);

// The 8 x 8 forward DCT of level-shifted samples `in` (row by row) at libjpeg's coefficient
// scale, natural order: an exact orthonormal transform times 8, in floats.
void forwardDct(const float* in, float* out);

// The natural index of each zigzag position.
extern const int kZigzag[64];

}  // namespace rdo

// How the smallest encoding is made. The defaults are the ones measured best (see README).
struct SmallestSettings {
    int quality = 75;
    bool grey = false;
    const JpegMetadata* keep = nullptr;
    // The Lagrangian weight of luma and of chroma, in squared steps per bit: 0 gives plain
    // rounding; below zero, the default that follows the quality.
    float lumaLambda = -1;
    float chromaLambda = -1;
    bool tryScans = true;  // the smallest of a few scan scripts, else sequential only
    // The same pixels in a file made for decoding only: sequential, libjpeg's standard
    // Huffman tables, no markers. Several times faster to write; for a target search's steps,
    // whose measure decodes the file (its size is not the encoder's).
    bool pixelsOnly = false;
    unsigned threads = 0;  // 0: every processor
};

class SmallestEncoder;

// The quantised levels of one quality of one SmallestEncoder's picture, with what writing them
// needs (the quality's tables): made once by SmallestEncoder::quantise, then written as band
// files and as the file as often as wanted, without quantising again. Movable, not copyable;
// a default-made one is empty and no encoder writes it. Holds 2 bytes a coefficient (about
// 36 MB for 12 MP in colour) until destroyed; it must not outlive its encoder.
class SmallestLevels {
  public:
    SmallestLevels();
    ~SmallestLevels();
    SmallestLevels(SmallestLevels&&) noexcept;
    SmallestLevels& operator=(SmallestLevels&&) noexcept;

    bool empty() const;
    int quality() const;  // clamped to 1 .. 100; 0 when empty

  private:
    friend class SmallestEncoder;
    struct State;
    std::unique_ptr<State> state_;
};

// The picture prepared once: colour converted, subsampled and transformed, so encodings at
// several qualities (a target search) cost only their quantisation and entropy coding.
// Every member only reads the prepared picture: one object may encode on several threads at
// once.
class SmallestEncoder {
  public:
    // Any pixel format; 24-bit rows are read in place. Throws ENotEnoughMemory beyond the
    // size limits and the memory budget.
    SmallestEncoder(const TBitmap& picture, bool grey, unsigned threads = 0);
    ~SmallestEncoder();
    SmallestEncoder(const SmallestEncoder&) = delete;
    SmallestEncoder& operator=(const SmallestEncoder&) = delete;

    // The JPEG file at `settings` (its grey and threads are the constructor's). Empty for an
    // empty picture. Throws EJPEG. Is write(quantise(settings), settings).
    std::vector<uint8_t> encode(const SmallestSettings& settings) const;

    // The levels of the whole picture at settings' quality and Lagrangian weights (the three
    // passes), on the constructor's threads. An empty picture gives levels that write to
    // nothing. Throws EJPEG.
    SmallestLevels quantise(const SmallestSettings& settings) const;

    // The file of `levels` as encode(settings) writes it: settings' keep, tryScans and
    // pixelsOnly are used; its weights are the levels' own. Throws std::invalid_argument for
    // empty levels, levels of another encoder or of another quality than settings.quality
    // (both clamped to 1 .. 100), and EJPEG. Levels may be written any number of times.
    std::vector<uint8_t> write(const SmallestLevels& levels,
                               const SmallestSettings& settings) const;

    // A band of the picture's pixel rows, [from, to).
    struct RowBand {
        int from = 0, to = 0;
    };
    // Told each band's file; false when no band not yet begun need be written.
    using BandUse = std::function<bool(std::size_t band, std::vector<uint8_t> bytes)>;
    // One quantisation at `settings`, then the file for decoding only (as pixelsOnly) of each
    // band, written from a slice of the same levels on the constructor's threads; use(band,
    // bytes) runs on the thread that wrote it; once it returns false, no further band begins. Each
    // `from` is a multiple of the MCU height (16, 8 in grey). A band's rows decode as the whole
    // file's do, except near its cut edges, where the decoder's chroma upsampling sees no row
    // beyond. Throws std::invalid_argument for a band outside the picture, EJPEG, and what `use`
    // throws.
    void encodeBands(const SmallestSettings& settings, const std::vector<RowBand>& bands,
                     const BandUse& use) const;
    // The same band files from levels already made (quantise()): encodeBands(settings, ...)
    // is encodeBands(quantise(settings), ...). The levels stay whole for write() afterwards.
    // Throws as above, and std::invalid_argument for empty levels or another encoder's.
    void encodeBands(const SmallestLevels& levels, const std::vector<RowBand>& bands,
                     const BandUse& use) const;

    // An estimate of encodeBands(settings, bands, use) at about the share of the cost that the
    // bands hold of the rows: only the block rows the bands hold are quantised, priced with code
    // lengths gathered from as many rows spread evenly over the whole picture, 4096 blocks at
    // least (every fourth row at most, as the whole picture's passes take: a picture of up to
    // about 16384 luma blocks is priced as a whole), and each band's file is written as
    // encodeBands writes it, with the same contract. A band's levels may differ from the whole
    // picture's, since their prices may: they are the same with both weights 0 (plain
    // rounding), and when the bands hold every row of the picture.
    void sampleBands(const SmallestSettings& settings, const std::vector<RowBand>& bands,
                     const BandUse& use) const;

    int width() const;
    int height() const;
    unsigned threads() const;

    // The prepared DCT coefficients: components() of them (luma, then Cb and Cr unless
    // grey), each blocksWide(c) x blocksHigh(c) blocks row by row, 64 a block in natural
    // order at libjpeg's scale. Chroma is subsampled 2 x 2.
    int components() const;
    int blocksWide(int component) const;
    int blocksHigh(int component) const;
    std::span<const float> coefficients(int component) const;

    // The quantisation tables used at a quality, natural order: luma, then chroma.
    static std::array<std::uint16_t, 64> lumaTable(int quality);
    static std::array<std::uint16_t, 64> chromaTable(int quality);

  private:
    void checkBands(const std::vector<RowBand>& bands) const;
    // Quantises into `levels` the block rows rows[c] of each component c (all of them when
    // null) on up to `threads` threads (0: as many as the work pays for), then runs after(i)
    // for each i < afterCount on the same threads.
    void quantiseRows(const SmallestSettings& settings, const std::vector<std::vector<int>>* rows,
                      unsigned threads, SmallestLevels& levels, std::size_t afterCount,
                      const std::function<void(std::size_t)>& after) const;
    std::vector<uint8_t> writeBand(const SmallestLevels& levels, const RowBand& band) const;
    void writeBands(const SmallestLevels& levels, const std::vector<RowBand>& bands,
                    const BandUse& use) const;
    struct Planes;
    std::unique_ptr<Planes> planes_;
};

// SmallestEncoder(picture, settings.grey, settings.threads).encode(settings).
std::vector<uint8_t> encodeSmallest(const TBitmap& picture, const SmallestSettings& settings);

}  // namespace lumaq
