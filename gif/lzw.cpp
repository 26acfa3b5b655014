#include "gif/lzw.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "gif/giffile.h"
#include "gif/gifnotify.h"

namespace lumaq {

int32_t NextInterlacedRow(int32_t row, int32_t height, int32_t& pass) {
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    static constexpr int32_t kFirst[4] = {0, 4, 2, 1};
    pass = std::clamp(pass, 1, 4);
    row += kStep[pass - 1];
    while (row >= height && pass < 4) {
        ++pass;
        row = kFirst[pass - 1];
    }
    return row;
}

namespace {

// Thrown once the last row is complete: whatever data follows would land outside the image
// and is dropped, as browsers drop it.
struct ImageComplete {};

// Where decoded pixels go: straight into the matrix's current row. Without a matrix (pixels
// that are decoded only to be dropped), and for an image without rows, every row goes to one
// scratch row.
class RowWriter {
  public:
    RowWriter(uint8_t* base, int32_t width, int32_t height, bool interlaced)
        : base_(base),
          width_(width),
          height_(height),
          interlaced_(interlaced),
          scratch_(static_cast<std::size_t>(std::max(width_, 1))) {
        row_ = height_ > 0 && base_ != nullptr ? base_ : scratch_.data();
    }

    // The `length` bytes of a string, ending at `end` (exclusive) in a buffer the caller owns.
    void put(const uint8_t* bytes, int32_t length) {
        if (width_ == 0) {
            // A row of no pixels cannot take one: the image is complete before it starts.
            throw ImageComplete{};
        }
        while (length > 0) {
            const int32_t n = std::min(length, width_ - x_);
            std::memcpy(row_ + x_, bytes, static_cast<std::size_t>(n));
            bytes += n;
            length -= n;
            x_ += n;
            if (x_ == width_) {
                completeRow();
            }
        }
    }

    // Room left in the current row; a string that fits is written there directly.
    int32_t room() const { return width_ - x_; }
    uint8_t* cursor() { return row_ + x_; }
    void advance(int32_t n) {
        x_ += n;
        if (x_ == width_) {
            completeRow();
        }
    }

    // A row the data ended in was never finished: it keeps the zeros it was made with. Short
    // strings are stored eight bytes at a time, so bytes past x may hold leftovers too.
    void dropPartialRow() {
        if (x_ > 0 && rowIndex_ < height_ && base_ != nullptr) {
            std::memset(row_, 0, static_cast<std::size_t>(width_));
        }
    }

  private:
    void completeRow() {
        if (height_ > 200) {
            GifProgress(static_cast<double>(rowIndex_ + 1) / height_);
        }
        ProcessMessages();
        rowIndex_ = interlaced_ ? NextInterlacedRow(rowIndex_, height_, pass_) : rowIndex_ + 1;
        if (rowIndex_ >= height_) {
            throw ImageComplete{};
        }
        x_ = 0;
        if (base_ != nullptr) {
            row_ = base_ + static_cast<std::size_t>(rowIndex_) * static_cast<std::size_t>(width_);
        }
    }

    uint8_t* base_;
    int32_t width_;
    int32_t height_;
    bool interlaced_;
    std::vector<uint8_t> scratch_;
    uint8_t* row_ = nullptr;
    int32_t x_ = 0;
    int32_t rowIndex_ = 0;
    int32_t pass_ = 1;
};

uint64_t loadLe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

void storeLe64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    std::memcpy(p, &v, sizeof v);
}

// The C library's copy: inlined here, the compiler made a string instruction of it that cost
// a tenth of the decoding time.
[[gnu::noinline]] void copyBytes(uint8_t* to, const uint8_t* from, std::size_t n) {
    std::memcpy(to, from, n);
}

// The sub-blocks as one run of bytes, staged into a small padded buffer a stretch at a time,
// so that a 64-bit load never reaches past it and the blocks are never joined into one copy.
class ByteStager {
  public:
    explicit ByteStager(const TByteBuffer& data) : data_(data) {}

    struct Window {
        const uint8_t* at;
        const uint8_t* end;
    };
    // Moves the unread bytes [at, end) to the front and fills up behind them from the blocks.
    // Eight bytes can be loaded from the new `at`; past the last block they read as 0. Fewer
    // than eight bytes before `end` means the data ends there.
    Window stage(const uint8_t* at, const uint8_t* end) {
        const std::size_t keep = at < end ? static_cast<std::size_t>(end - at) : 0;
        if (keep > 0) {
            std::memmove(buffer_.data(), at, keep);
        }
        std::size_t n = keep;
        while (n < kStage && block_ <= data_.BlockCount()) {
            const TByteString& block = data_.GetBlock(block_);
            const std::size_t k = std::min(kStage - n, block.size() - offset_);
            if (k > 0) {
                copyBytes(buffer_.data() + n, block.data() + offset_, k);
            }
            n += k;
            offset_ += k;
            if (offset_ == block.size()) {
                ++block_;
                offset_ = 0;
            }
        }
        std::memset(buffer_.data() + n, 0, kPad);
        return {buffer_.data(), buffer_.data() + n};
    }

  private:
    static constexpr std::size_t kStage = 2048;
    static constexpr std::size_t kPad = 8;
    const TByteBuffer& data_;
    int32_t block_ = 1;       // next block to stage from
    std::size_t offset_ = 0;  // first byte of it not yet staged
    std::array<uint8_t, kStage + kPad> buffer_;
};

// Codes come least significant bit first from a 64-bit buffer holding `count` bits of the
// data. Bits above the count are zero or already hold the next byte's low bits, which the
// next load puts there again.
struct BitState {
    uint64_t buffer;
    uint32_t count;
    ByteStager::Window window;
};

// Stages more bytes, and near the end of the data takes only the bytes there are: the count
// stays below a code's width only when the data has no more bits.
[[gnu::noinline]] BitState refillSlow(ByteStager& stager, BitState s) {
    s.window = stager.stage(s.window.at, s.window.end);
    const std::size_t have = static_cast<std::size_t>(s.window.end - s.window.at);
    const std::size_t take = std::min<std::size_t>((63 - s.count) >> 3, have);
    s.buffer |= loadLe64(s.window.at) << s.count;
    s.window.at += take;
    s.count += static_cast<uint32_t>(take * 8);
    return s;
}

// Per code: the first bytes of its string (up to eight, the first in the lowest byte), its
// length, the code of its string less the last byte and that byte (both only where strings are
// walked), and where the string was first written in the matrix (only where they are not).
struct DecodeTable {
    std::array<uint64_t, 4096> bytes;
    std::array<uint16_t, 4096> length;
    std::array<uint16_t, 4096> prefix;
    std::array<uint8_t, 4096> suffix;
    std::array<uint32_t, 4096> pos;
    std::array<uint8_t, 4096> stack;
};

// The length of a literal above 255 (with a minimum code size of 9): no string is that long,
// so the fast paths pass it over and the slow ones report it.
constexpr uint16_t kBadLiteral = 0x8000;

// Writes the string of `c` through the row writer: interlaced rows, and everything from the
// first string that runs past the matrix.
void emitWalked(DecodeTable& t, RowWriter& out, uint32_t c, uint32_t lastLiteral) {
    const int32_t len = t.length[c];
    if (len == kBadLiteral) {
        throw ERangeError();
    }
    if (len <= 8 && out.room() >= 8) {
        storeLe64(out.cursor(), t.bytes[c]);
        out.advance(len);
        return;
    }
    const bool direct = out.room() >= len;
    uint8_t* p = (direct ? out.cursor() : t.stack.data()) + len - 1;
    while (c > lastLiteral) {
        *p-- = t.suffix[c];
        c = t.prefix[c];
    }
    *p = static_cast<uint8_t>(c);
    if (direct) {
        out.advance(len);
    } else {
        out.put(t.stack.data(), len);
    }
}

constexpr std::size_t kPastMatrix = SIZE_MAX;

// Writes the string of `c` at `o` of the matrix of `total` bytes when it is too long for one
// word or too near the end for a whole word; returns the position after it, or kPastMatrix
// when it runs past the matrix: then the bytes that fit are written and the rest is dropped.
std::size_t emitLinearSlow(DecodeTable& t, uint32_t c, uint8_t* base, std::size_t o,
                           std::size_t total) {
    const std::size_t len = t.length[c];
    if (len == kBadLiteral) {
        throw ERangeError();
    }
    uint8_t* d = base + o;
    if (len <= 8) {
        uint8_t word[8];
        storeLe64(word, t.bytes[c]);
        std::memcpy(d, word, std::min(len, total - o));
        return o + len > total ? kPastMatrix : o + len;
    }
    if (o + len > total) {
        // The bytes that fit are fewer than len: all of them are the previous string's, which
        // lies whole where it was first written, before d.
        std::memcpy(d, base + t.pos[c], total - o);
        return kPastMatrix;
    }
    // Only a code made just now from the previous string reaches into itself, and its last
    // byte is its first.
    const uint8_t* s = base + t.pos[c];
    const bool self = s + len > d;
    const std::size_t n = self ? len - 1 : len;
    if (n <= 16 && o + 16 <= total) {
        // One load and one store; bytes past n are written again later.
        uint8_t chunk[16];
        std::memcpy(chunk, s, 16);
        std::memcpy(d, chunk, 16);
    } else {
        std::memcpy(d, s, n);
    }
    if (self) {
        d[n] = *s;
    }
    return o + len;
}

// The per-row hook of the linear path.
class RowCounter {
  public:
    RowCounter(std::size_t width, int32_t height) : width_(width), height_(height) {}
    // Reports every row that ends at or before `o`; returns the end of the row being filled.
    std::size_t complete(std::size_t o, std::size_t rowEnd) {
        while (o >= rowEnd) {
            if (height_ > 200) {
                GifProgress(static_cast<double>(row_ + 1) / height_);
            }
            ProcessMessages();
            ++row_;
            rowEnd += width_;
        }
        if (row_ >= height_) {
            throw ImageComplete{};
        }
        return rowEnd;
    }

  private:
    std::size_t width_;
    int32_t height_;
    int32_t row_ = 0;
};

}  // namespace

namespace {

// The decoder over a matrix of `cols` x `rowCount` bytes at `base`, or without one (null).
void decode(TByteBuffer& data, uint8_t codeSize, bool interlaced, uint8_t* const base, int32_t cols,
            int32_t rowCount) {
    const uint32_t m = codeSize;
    if (m < 2 || m > 9) {
        throw EGifException("Bad code Size");
    }
    const uint32_t clearCode = 1u << m;
    const uint32_t endCode = clearCode + 1;
    const uint32_t lastLiteral = clearCode - 1;

    data.StartRead();  // no block at all: the block list's index error
    ByteStager stager(data);
    RowWriter out(base, cols, rowCount, interlaced);

    // Uninitialised: an entry is only read once it is made, and a file of many small images
    // must not pay for clearing the whole table each time.
    const auto table = std::make_unique_for_overwrite<DecodeTable>();
    DecodeTable& t = *table;
    for (uint32_t c = 0; c <= lastLiteral; ++c) {
        t.bytes[c] = c;
        t.length[c] = c > 255 ? kBadLiteral : 1;
    }

    // Rows that are not interlaced lie one after another in the matrix, so the string of a
    // long table code can be copied from where it was first written: it is the previous
    // code's string plus the next byte, which follow each other in the output. Decoding ends
    // with the first string that runs past the matrix, so this always holds, and the strings
    // need no walk through the table: its prefix and suffix are kept only for walking.
    // The hot state stays in locals that nothing else can see, so it can live in registers.
    const std::size_t width0 = static_cast<std::size_t>(cols);
    const std::size_t total = width0 * static_cast<std::size_t>(rowCount);
    RowCounter rows(width0, rowCount);
    const bool linear = !interlaced && total > 0 && base != nullptr;
    const std::size_t fastEnd =
        linear ? total : 0;       // a whole word can be stored below it; 0 when walking
    std::size_t o = 0;            // next position in the matrix
    std::size_t rowEnd = width0;  // end of the row being filled

    // The bit state as plain locals, handed to the cold refill by value.
    const ByteStager::Window first = stager.stage(nullptr, nullptr);
    uint64_t bitBuffer = 0;
    uint32_t bitCount = 0;
    const uint8_t* at = first.at;
    const uint8_t* end = first.end;

    uint32_t width = m + 1;
    uint32_t mask = (1u << width) - 1;
    uint32_t nextCode = endCode + 1;
    uint32_t oldCode = 0;

    // False when the data ends before the code does.
    auto readCode = [&](uint32_t & code) __attribute__((always_inline)) {
        if (bitCount < width) {
            if (end - at >= 8) {
                // Tops the buffer up to 56..63 bits.
                bitBuffer |= loadLe64(at) << bitCount;
                at += (63 - bitCount) >> 3;
                bitCount |= 56;
            } else {
                const BitState s = refillSlow(stager, {bitBuffer, bitCount, {at, end}});
                bitBuffer = s.buffer;
                bitCount = s.count;
                at = s.window.at;
                end = s.window.end;
                if (bitCount < width) {
                    return false;
                }
            }
        }
        code = static_cast<uint32_t>(bitBuffer) & mask;
        bitBuffer >>= width;
        bitCount -= width;
        return true;
    };
    // Inlined where it is called: made a function of its own, it keeps the decoder's state in
    // memory instead of registers, which costs a quarter of the decoding time.
    auto emit = [&](uint32_t c) __attribute__((always_inline)) {
        const uint32_t len = t.length[c];
        if (len <= 8 && o + 8 <= fastEnd) {
            // One store; bytes past len are written again by the strings that follow.
            storeLe64(base + o, t.bytes[c]);
            o += len;
        } else if (!linear) {
            emitWalked(t, out, c, lastLiteral);
            return;
        } else {
            const std::size_t next = emitLinearSlow(t, c, base, o, total);
            if (next == kPastMatrix) {
                rows.complete(total, rowEnd);
                throw ImageComplete{};
            }
            o = next;
        }
        if (o >= rowEnd) {
            rowEnd = rows.complete(o, rowEnd);
        }
    };
    auto addEntry = [&](uint32_t byte) __attribute__((always_inline)) {
        const uint32_t len = t.length[oldCode];
        const uint64_t tail = len < 8 ? static_cast<uint64_t>(byte) << (8 * (len & 7)) : 0;
        t.bytes[nextCode] = t.bytes[oldCode] | tail;
        t.length[nextCode] = static_cast<uint16_t>(len + 1);
        if (!linear) {
            // Strings are walked through the table only where they are not copied.
            t.prefix[nextCode] = static_cast<uint16_t>(oldCode);
            t.suffix[nextCode] = static_cast<uint8_t>(byte);
        }
        // The previous string was written last, so it starts its length before the end.
        t.pos[nextCode] = static_cast<uint32_t>(o - len);
        ++nextCode;
    };
    auto firstByte = [&](uint32_t c) { return static_cast<uint32_t>(t.bytes[c] & 0xFF); };
    // The row the data ended in was never finished: it keeps the zeros it was made with.
    const auto finish = [&out, base, total, width0, linear](std::size_t stop) {
        if (linear) {
            const std::size_t rowStart = stop - stop % width0;
            if (rowStart < total) {
                std::memset(base + rowStart, 0, std::min(total, stop + 16) - rowStart);
            }
        } else {
            out.dropPartialRow();
        }
    };

    // A full table stays as it stands until a clear code comes (a "deferred clear", which
    // GIF89a allows): every code then names a string already in it. True when the clear code
    // came, false when the data ended.
    auto deferredClear = [&](uint32_t & code) __attribute__((always_inline)) {
        for (;;) {
            if (!readCode(code)) {
                finish(o);
                return false;
            }
            if (code == clearCode) {
                return true;
            }
            if (code == endCode) {
                finish(o);
                return false;
            }
            emit(code);
        }
    };
    auto decodeCodes = [&]() {
        uint32_t code = 0;
        if (!readCode(code)) {
            return;
        }
        if (code == endCode) {
            finish(o);
            return;
        }
        // A stream that does not start with a clear code is read as if it did.
        for (;;) {
            width = m + 1;
            mask = (1u << width) - 1;
            nextCode = endCode + 1;
            while (code == clearCode) {
                if (!readCode(code)) {
                    finish(o);
                    return;
                }
            }
            if (code == endCode) {
                throw EGifException("Bad code");
            }
            if (code >= nextCode) {
                code = 0;
            }
            emit(code);
            oldCode = code;
            for (;;) {
                if (!readCode(code)) {
                    finish(o);
                    return;
                }
                // Pixel values, table codes and the code being made (whose string is the
                // previous one plus its own first byte) alike; which of them comes next is
                // anyone's guess, so they take one branch. The new entry never is the code
                // emitted unless it is the code being made, so it can be added first.
                if (code <= nextCode && code - clearCode > 1) {
                    addEntry(firstByte(code == nextCode ? oldCode : code));
                    emit(code);
                    oldCode = code;
                    if (nextCode > mask) [[unlikely]] {
                        if (width < 12) {
                            ++width;
                            mask = (1u << width) - 1;
                        } else if (deferredClear(code)) {
                            break;
                        } else {
                            return;
                        }
                    }
                } else if (code == clearCode) {
                    break;
                } else if (code == endCode) {
                    finish(o);
                    return;
                } else {
                    throw EGifException("Bad code");
                }
            }
        }
    };
    try {
        decodeCodes();
    } catch (const ImageComplete&) {
        // The image is whole; the rest of the data is not looked at.
    }
}

}  // namespace

void DecodeLzw(TByteBuffer& data, uint8_t codeSize, bool interlaced, TByteArray2D& pixels) {
    decode(data, codeSize, interlaced, pixels.Array().Data(), pixels.Cols(), pixels.Rows());
}

void DecodeLzwDropping(TByteBuffer& data, uint8_t codeSize, bool interlaced, int32_t width,
                       int32_t height) {
    decode(data, codeSize, interlaced, nullptr, width, height);
}

std::size_t TEncodedBytes::cutBlock(std::size_t fill) {
    output_.AddBlock(pending_, TByteBuffer::kMaxBlock);
    fill -= TByteBuffer::kMaxBlock;
    std::memmove(pending_, pending_ + TByteBuffer::kMaxBlock, fill);
    return fill;
}

TByteBuffer TEncodedBytes::Finish(uint32_t code, uint8_t width) {
    PutCode(code, width);
    while (BitCount > 0) {
        pending_[fill_++] = static_cast<uint8_t>(BitBuffer);
        BitBuffer >>= 8;
        BitCount = BitCount >= 8 ? static_cast<uint8_t>(BitCount - 8) : 0;
    }
    BitBuffer = 0;
    if (fill_ >= TByteBuffer::kMaxBlock) {
        fill_ = cutBlock(fill_);
    }
    if (fill_ > 0) {
        output_.AddBlock(pending_, fill_);
        fill_ = 0;
    }
    return std::exchange(output_, TByteBuffer());
}

void TCodeTable::Init(uint8_t width) {
    CodeSize = width;
    FirstFree = NextCode = static_cast<uint16_t>((1u << (width - 1)) + 2);
    Full = false;
    slots_.fill(0);
    repeat_.fill(0);
    for (uint32_t c = 0; c < (1u << (width - 1)); ++c) {
        last_[c] = static_cast<uint8_t>(c);
    }
}

std::unique_ptr<TBigByteArray> FlattenPixels(const TByteArray2D& pixels, bool interlaced) {
    const int32_t cols = pixels.Cols();
    const int32_t rows = pixels.Rows();
    auto flat = std::make_unique<TBigByteArray>(cols * rows);
    if (cols == 0 || rows == 0) {
        return flat;
    }
    uint8_t* dst = flat->Data();
    int32_t pass = 1;
    for (int32_t row = 0, done = 0; done < rows; ++done) {
        std::memcpy(dst, pixels.RowData(row + 1), static_cast<std::size_t>(cols));
        dst += cols;
        row = interlaced ? NextInterlacedRow(row, rows, pass) : row + 1;
    }
    return flat;
}

TLzwEncoder::TLzwEncoder(uint8_t codeSize, std::size_t total)
    : minCodeSize_(codeSize), clearCode_(1u << codeSize), total_(total) {
    if (codeSize < 2 || codeSize > 8) {
        throw EGifException("Bad code Size");
    }
    table_ = std::make_unique<TCodeTable>();
    table_->Init(static_cast<uint8_t>(minCodeSize_ + 1));
}

void TLzwEncoder::restart(TEncodedBytes::Cursor& out, std::size_t at) {
    packer_.Put(out, clearCode_, table_->CodeSize);
    table_->Init(static_cast<uint8_t>(minCodeSize_ + 1));
    if (total_ > 0) {
        GifProgress(static_cast<double>(done_ + at) / static_cast<double>(total_));
    }
}

void TLzwEncoder::Put(const uint8_t* p, std::size_t n) {
    if (n == 0) {
        return;
    }
    TCodeTable& table = *table_;
    const uint8_t* q = p;
    const uint8_t* const end = p + n;
    if (!started_) {
        if (total_ > 0) {
            GifProgress(0);
        }
        packer_.PutCode(clearCode_, table.CodeSize);
        cur_ = last_ = *q++;
        started_ = true;
    }
    TEncodedBytes::Cursor out = packer_.Load();
    uint16_t cur = cur_;
    uint8_t last = last_;
    while (q != end) {
        const uint8_t b = *q++;
        if (b == last) {
            // A run: its strings need no hash.
            const uint16_t code = table.Repeat(cur);
            if (code != 0) {
                cur = code;
                continue;
            }
            packer_.Put(out, cur, table.CodeSize);
            if (table.Full) {
                restart(out, static_cast<std::size_t>(q - p));
            } else {
                table.AddRepeat(cur);
            }
        } else {
            uint32_t slot = 0;
            const uint16_t code = table.Probe(cur, b, slot);
            if (code != 0) {
                cur = code;
                last = b;
                continue;
            }
            packer_.Put(out, cur, table.CodeSize);
            if (table.Full) {
                restart(out, static_cast<std::size_t>(q - p));
            } else {
                // Nothing was added since the probe: the free slot it stopped at is the one.
                table.AddAt(slot, cur, b);
            }
        }
        // The previous string plus this byte has its code; the next string starts here.
        cur = b;
        last = b;
    }
    packer_.Store(out);
    cur_ = cur;
    last_ = last;
    done_ += n;
}

TByteBuffer TLzwEncoder::Finish() {
    if (!started_) {
        throwIndexOutOfBounds();  // there is no first pixel to write
    }
    packer_.PutCode(cur_, table_->CodeSize);
    TByteBuffer output = packer_.Finish(clearCode_ + 1, table_->CodeSize);
    if (total_ > 0) {
        GifProgress(1);
    }
    return output;
}

TByteBuffer EncodeLzw(const uint8_t* p, std::size_t n, uint8_t codeSize) {
    TLzwEncoder encoder(codeSize, n);
    if (n == 0) {
        throwIndexOutOfBounds();  // there is no first pixel to write
    }
    encoder.Put(p, n);
    return encoder.Finish();
}

}  // namespace lumaq
