#pragma once
// The LZW coding of GIF image data: the decoder with its tolerance of damaged data, the
// interlaced row order, and the encoder with its code table and bit packer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif/bytearrays.h"
#include "gif/gifblocks.h"

namespace lumaq {

// The row after `row` (0-based) in the interlaced order of GIF; `pass` (1..4) moves on in
// place. After the last row of pass 4 the result is not below `height`.
int32_t NextInterlacedRow(int32_t row, int32_t height, int32_t& pass);

// Fills `pixels` from LZW `data` with minimum code size `codeSize`, de-interlacing when asked.
// Errors: EGifException "Bad code Size", "Bad code"; ERangeError for a pixel value above 255;
// the block list's EListError when `data` has no block. Data that ends early just stops
// decoding; data beyond the last pixel is dropped unread; codes after a full table decode with
// the table as it stands until a clear code comes.
void DecodeLzw(TByteBuffer& data, uint8_t codeSize, bool interlaced, TByteArray2D& pixels);
// Decodes as DecodeLzw does for an image of `width` x `height`, with the same errors, but keeps
// no pixels: memory of one row, whatever the image's size.
void DecodeLzwDropping(TByteBuffer& data, uint8_t codeSize, bool interlaced, int32_t width,
                       int32_t height);

// The string table of the encoder. A code's string is its prefix code's string followed by
// one byte; codes below the clear code are the one-byte strings. Only lookups are ever made,
// so a string is found by (prefix, byte) alone; each string is held once, so it gives the code
// a linear search from FirstFree would. A string that repeats its prefix's last byte (the
// strings of runs) is held per prefix, one look-up without a hash; the others are in a hash.
class TCodeTable {
  public:
    static constexpr int kCodes = 4096;

    TCodeTable() { Init(3); }

    // Empty table for codes of `width` bits: FirstFree = NextCode = 2^(width-1) + 2.
    void Init(uint8_t width);
    // The string (prefix, suffix) gets NextCode; widens when NextCode passes 2^CodeSize, sets
    // Full when NextCode reaches 4096.
    void Add(uint16_t prefix, uint8_t suffix) {
        if (suffix == last_[prefix]) {
            AddRepeat(prefix);
        } else {
            uint32_t slot = 0;
            Probe(prefix, suffix, slot);
            AddAt(slot, prefix, suffix);
        }
    }
    // Looks for the string `current` followed by `byte`; on success `current` becomes its code.
    bool Find(uint16_t& current, uint8_t byte) const {
        uint32_t slot = 0;
        const uint16_t code = byte == last_[current] ? Repeat(current) : Probe(current, byte, slot);
        if (code == 0) {
            return false;
        }
        current = code;
        return true;
    }

    // The parts of Find and Add, for a caller that knows the last byte of `prefix`'s string.
    // The code of `prefix` followed by its own last byte; 0 when there is none.
    uint16_t Repeat(uint16_t prefix) const { return repeat_[prefix]; }
    void AddRepeat(uint16_t prefix) {
        repeat_[prefix] = NextCode;
        made(last_[prefix]);
    }
    // The code of (prefix, byte), whose byte is not prefix's last, or 0; `slot` is then where
    // AddAt puts it, as long as nothing is added in between.
    uint16_t Probe(uint16_t prefix, uint8_t byte, uint32_t& slot) const {
        const uint32_t tag = tagOf(prefix, byte);
        for (uint32_t h = slotOf(prefix, byte);; h = (h + 1) & (kSlots - 1)) {
            const uint32_t s = slots_[h];
            if ((s ^ tag) < kCodes) {
                return static_cast<uint16_t>(s & (kCodes - 1));
            }
            if (s == 0) {
                slot = h;
                return 0;
            }
        }
    }
    void AddAt(uint32_t slot, uint16_t prefix, uint8_t suffix) {
        slots_[slot] = tagOf(prefix, suffix) | NextCode;
        made(suffix);
    }

    uint8_t CodeSize = 3;
    bool Full = false;
    uint16_t FirstFree = 6;
    uint16_t NextCode = 6;

  private:
    void made(uint8_t suffix) {
        last_[NextCode] = suffix;
        ++NextCode;
        if (NextCode == kCodes) {
            Full = true;
        } else if ((1u << CodeSize) < NextCode) {
            ++CodeSize;
        }
    }
    // Four slots a string: probes stay short, which matters more than the cache it takes. A
    // slot holds (key + 1) << 12 | code, with key = prefix << 8 | byte; 0 is empty. No string
    // has prefix 4095, and the one key whose tag wraps to 0 (4095 followed by 255) is looked up
    // only in a full table, where it finds nothing and nothing is added.
    static constexpr uint32_t kSlots = 16384;
    static constexpr uint32_t kMul = 0x9E3779B1u;
    static uint32_t tagOf(uint16_t prefix, uint8_t byte) {
        return ((static_cast<uint32_t>(prefix) << 8 | byte) + 1) << 12;
    }
    static uint32_t slotOf(uint16_t prefix, uint8_t byte) {
        return ((static_cast<uint32_t>(prefix) << 8 | byte) * kMul) >> 18;
    }

    std::array<uint32_t, kSlots> slots_{};
    // Per code: the code of its string followed by its own last byte, or 0.
    std::array<uint16_t, kCodes> repeat_{};
    // Per code: the last byte of its string.
    std::array<uint8_t, kCodes> last_{};
};

// Packs codes least significant bit first, cutting the bytes into sub-blocks of 255 as they
// come (the last one shorter), so the stream is never held twice.
class TEncodedBytes {
  public:
    void PutCode(uint32_t code, uint8_t width) {
        Cursor c = Load();
        Put(c, code, width);
        Store(c);
    }
    // Writes the last code and the waiting bits (padded with zeros), and returns the blocks.
    TByteBuffer Finish(uint32_t code, uint8_t width);

    // The packer's state, held in a caller's locals over a run of codes: stores into the
    // blocks' bytes could otherwise change members as far as the compiler knows, so they
    // would live in memory.
    struct Cursor {
        uint64_t bits;
        uint32_t count;
        std::size_t fill;
    };
    Cursor Load() const { return {BitBuffer, BitCount, fill_}; }
    void Store(const Cursor& c) {
        BitBuffer = c.bits;
        BitCount = static_cast<uint8_t>(c.count);
        fill_ = c.fill;
    }
    void Put(Cursor& c, uint32_t code, uint32_t width) {
        c.bits |= static_cast<uint64_t>(code) << c.count;
        c.count += width;
        if (c.count >= 32) {
            const uint32_t w = static_cast<uint32_t>(c.bits);
            pending_[c.fill] = static_cast<uint8_t>(w);
            pending_[c.fill + 1] = static_cast<uint8_t>(w >> 8);
            pending_[c.fill + 2] = static_cast<uint8_t>(w >> 16);
            pending_[c.fill + 3] = static_cast<uint8_t>(w >> 24);
            c.fill += 4;
            c.bits >>= 32;
            c.count -= 32;
            if (c.fill >= TByteBuffer::kMaxBlock) {
                c.fill = cutBlock(c.fill);
            }
        }
    }

    uint8_t BitCount = 0;
    uint64_t BitBuffer = 0;

  private:
    // Hands a full block over and keeps what went past it; returns the bytes kept.
    std::size_t cutBlock(std::size_t fill);

    TByteBuffer output_;
    // Less than a block, then at most the bytes of one word or of the end.
    uint8_t pending_[TByteBuffer::kMaxBlock + 8] = {};
    std::size_t fill_ = 0;
};

// The matrix's rows one after another from the top, or in interlaced order.
std::unique_ptr<TBigByteArray> FlattenPixels(const TByteArray2D& pixels, bool interlaced);

// The LZW code stream of `count` pixels with minimum code size `codeSize` (2..8), in blocks.
TByteBuffer EncodeLzw(const uint8_t* pixels, std::size_t count, uint8_t codeSize);

// The encoder of EncodeLzw fed a run of pixels at a time, so the pixels need not all be there
// before it starts: the same codes, whatever the runs. `total`, when known, is the number of
// pixels to come, for the progress reports; with 0 it reports none, so it may run on any
// thread.
class TLzwEncoder {
  public:
    // Throws EGifException "Bad code Size" outside 2..8.
    explicit TLzwEncoder(uint8_t codeSize, std::size_t total = 0);
    void Put(const uint8_t* pixels, std::size_t count);
    // The blocks. Throws EIndexOutOfBounds when no pixel came.
    TByteBuffer Finish();

  private:
    // After the code that followed a full table: the clear code and a new table. `at` pixels
    // of this run are coded, for the progress report.
    void restart(TEncodedBytes::Cursor& out, std::size_t at);

    uint8_t minCodeSize_;
    uint32_t clearCode_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool started_ = false;
    uint16_t cur_ = 0;  // the string being matched
    uint8_t last_ = 0;  // the pixel before: the last byte of cur_'s string
    std::unique_ptr<TCodeTable> table_;
    TEncodedBytes packer_;
};

}  // namespace lumaq
