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
// so the strings live in a hash keyed by (prefix, byte) alone; each string is held once, so it
// gives the code a linear search from FirstFree would.
class TCodeTable {
  public:
    static constexpr int kCodes = 4096;

    TCodeTable() { Init(3); }

    // Empty table for codes of `width` bits: FirstFree = NextCode = 2^(width-1) + 2.
    void Init(uint8_t width);
    // The string (prefix, suffix) gets NextCode; widens when NextCode passes 2^CodeSize, sets
    // Full when NextCode reaches 4096.
    void Add(uint16_t prefix, uint8_t suffix) {
        const uint16_t code = NextCode;
        const uint32_t key = keyOf(prefix, suffix);
        uint32_t h = slotOf(key);
        while (slots_[h] != 0) {
            h = (h + 1) & (kSlots - 1);
        }
        slots_[h] = (key << 12) | code;
        latest_[prefix] = (static_cast<uint32_t>(suffix + 1) << 16) | code;
        ++NextCode;
        if (NextCode == kCodes) {
            Full = true;
        } else if ((1u << CodeSize) < NextCode) {
            ++CodeSize;
        }
    }
    // Looks for the string `current` followed by `byte`; on success `current` becomes its code.
    bool Find(uint16_t& current, uint8_t byte) const {
        // Runs of one colour keep extending a string by the byte its newest extension took.
        const uint32_t latest = latest_[current];
        if ((latest >> 16) == static_cast<uint32_t>(byte) + 1) {
            current = static_cast<uint16_t>(latest & 0xFFFF);
            return true;
        }
        const uint32_t key = keyOf(current, byte);
        for (uint32_t h = slotOf(key);; h = (h + 1) & (kSlots - 1)) {
            const uint32_t slot = slots_[h];
            if (slot == 0) {
                return false;
            }
            if ((slot >> 12) == key) {
                current = static_cast<uint16_t>(slot & 0xFFF);
                return true;
            }
        }
    }

    uint8_t CodeSize = 3;
    bool Full = false;
    uint16_t FirstFree = 6;
    uint16_t NextCode = 6;

  private:
    // Twice the codes: probes stay short. A slot holds key << 12 | code; 0 is empty (no string
    // ever gets code 0).
    static constexpr uint32_t kSlots = 8192;
    static uint32_t keyOf(uint16_t prefix, uint8_t byte) {
        return (static_cast<uint32_t>(prefix) << 8) | byte;
    }
    static uint32_t slotOf(uint32_t key) { return (key * 0x9E3779B1u) >> 19; }

    std::array<uint32_t, kSlots> slots_{};
    // Per code: (byte + 1) << 16 | code of the string's newest extension; 0 when none.
    std::array<uint32_t, kCodes> latest_{};
};

// Packs codes least significant bit first, cutting the bytes into sub-blocks of 255 as they
// come (the last one shorter), so the stream is never held twice.
class TEncodedBytes {
  public:
    void PutCode(uint32_t code, uint8_t width) {
        BitBuffer |= static_cast<uint64_t>(code) << BitCount;
        BitCount = static_cast<uint8_t>(BitCount + width);
        if (BitCount >= 32) {
            flushWord();
        }
    }
    // Writes the last code and the waiting bits (padded with zeros), and returns the blocks.
    TByteBuffer Finish(uint32_t code, uint8_t width);

    uint8_t BitCount = 0;
    uint64_t BitBuffer = 0;

  private:
    void flushWord() {
        const uint32_t w = static_cast<uint32_t>(BitBuffer);
        pending_[fill_] = static_cast<uint8_t>(w);
        pending_[fill_ + 1] = static_cast<uint8_t>(w >> 8);
        pending_[fill_ + 2] = static_cast<uint8_t>(w >> 16);
        pending_[fill_ + 3] = static_cast<uint8_t>(w >> 24);
        fill_ += 4;
        BitBuffer >>= 32;
        BitCount = static_cast<uint8_t>(BitCount - 32);
        if (fill_ >= TByteBuffer::kMaxBlock) {
            cutBlock();
        }
    }
    // Hands a full block over and keeps what went past it.
    void cutBlock();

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
    enum class State { First, Start, Extending };
    uint8_t minCodeSize_;
    uint32_t clearCode_;
    std::size_t total_;
    std::size_t done_ = 0;
    State state_ = State::First;
    uint16_t prev_ = 0;
    uint16_t cur_ = 0;
    std::unique_ptr<TCodeTable> table_;
    TEncodedBytes packer_;
};

}  // namespace lumaq
