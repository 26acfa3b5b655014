#include "gif/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

// Where decoded pixels go: straight into the matrix's current row, or, past the last row,
// into a scratch row whose completion is the error of a row beyond the matrix.
class RowWriter {
  public:
    RowWriter(TByteArray2D& pixels, bool interlaced)
        : base_(pixels.Array().Data()),
          width_(pixels.Cols()),
          height_(pixels.Rows()),
          interlaced_(interlaced),
          scratch_(static_cast<std::size_t>(std::max(width_, 1))) {
        row_ = height_ > 0 ? base_ : scratch_.data();
    }

    // The `length` bytes of a string, ending at `end` (exclusive) in a buffer the caller owns.
    void put(const uint8_t* bytes, int32_t length) {
        if (width_ == 0) {
            // A row of no pixels cannot take one.
            throwIndexOutOfBounds();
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

    // Continues at column x (0-based) of row `row` (0-based) after the linear path.
    void seek(int32_t row, int32_t x) {
        rowIndex_ = row;
        x_ = x;
        row_ = rowIndex_ < height_
                   ? base_ + static_cast<std::size_t>(rowIndex_) * static_cast<std::size_t>(width_)
                   : scratch_.data();
    }

    // A row the data ended in was never finished: it keeps the zeros it was made with. Short
    // strings are stored eight bytes at a time, so bytes past x may hold leftovers too.
    void dropPartialRow() {
        if (x_ > 0 && rowIndex_ < height_) {
            std::memset(row_, 0, static_cast<std::size_t>(width_));
        }
    }

  private:
    void completeRow() {
        if (height_ > 200) {
            GifProgress(static_cast<double>(rowIndex_ + 1) / height_);
        }
        ProcessMessages();
        if (rowIndex_ >= height_) {
            throwIndexOutOfBounds();
        }
        rowIndex_ = interlaced_ ? NextInterlacedRow(rowIndex_, height_, pass_) : rowIndex_ + 1;
        x_ = 0;
        row_ = rowIndex_ < height_
                   ? base_ + static_cast<std::size_t>(rowIndex_) * static_cast<std::size_t>(width_)
                   : scratch_.data();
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

// The sub-blocks as one bit stream, least significant bit first. Bytes are staged into a
// small padded buffer a stretch at a time, so that a 64-bit load never reaches past it and the
// blocks are never joined into one copy.
class BitReader {
  public:
    explicit BitReader(const TByteBuffer& data) : data_(data) {
        for (int32_t i = 1; i <= data.BlockCount(); ++i) {
            left_ += static_cast<uint64_t>(data.GetBlock(i).size()) * 8;
        }
        stage();
    }

    // False when the data ends before the code does.
    bool read(uint32_t width, uint32_t& code) {
        if (left_ < width) {
            return false;
        }
        if (count_ < width) {
            refill();
        }
        code = static_cast<uint32_t>(bits_) & ((1u << width) - 1);
        bits_ >>= width;
        count_ -= width;
        left_ -= width;
        return true;
    }

  private:
    // Tops the bit buffer up to 56..63 bits. Bits above the count already hold the next
    // byte's low bits, which the next load puts there again.
    void refill() {
        if (end_ - at_ < 8) {
            stage();
        }
        bits_ |= loadLe64(at_) << count_;
        at_ += (63 - count_) >> 3;
        count_ |= 56;
    }

    // Moves the unread bytes to the front and fills up behind them from the blocks; past the
    // last block the buffer reads as zeros (left_ stops reading before they count).
    void stage() {
        const std::size_t keep = at_ < end_ ? static_cast<std::size_t>(end_ - at_) : 0;
        std::memmove(buffer_.data(), at_, keep);
        std::size_t n = keep;
        while (n < kStage && block_ <= data_.BlockCount()) {
            const TByteString& block = data_.GetBlock(block_);
            const std::size_t k = std::min(kStage - n, block.size() - offset_);
            std::memcpy(buffer_.data() + n, block.data() + offset_, k);
            n += k;
            offset_ += k;
            if (offset_ == block.size()) {
                ++block_;
                offset_ = 0;
            }
        }
        std::memset(buffer_.data() + n, 0, kPad);
        at_ = buffer_.data();
        end_ = at_ + n;
    }

    static constexpr std::size_t kStage = 2048;
    static constexpr std::size_t kPad = 8;
    const TByteBuffer& data_;
    int32_t block_ = 1;       // next block to stage from
    std::size_t offset_ = 0;  // first byte of it not yet staged
    std::array<uint8_t, kStage + kPad> buffer_;
    const uint8_t* at_ = buffer_.data();
    const uint8_t* end_ = buffer_.data();
    uint64_t bits_ = 0;
    uint32_t count_ = 0;  // valid bits in bits_
    uint64_t left_ = 0;   // bits not yet read
};

// Per code: the first bytes of its string (up to eight, the first in the lowest byte), its
// length, the code of its string less the last byte, that byte, and where the string was first
// written in the matrix.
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

}  // namespace

void DecodeLzw(TByteBuffer& data, uint8_t codeSize, bool interlaced, TByteArray2D& pixels) {
    const uint32_t m = codeSize;
    if (m < 2 || m > 9) {
        throw EGifException("Bad code Size");
    }
    const uint32_t clearCode = 1u << m;
    const uint32_t endCode = clearCode + 1;
    const uint32_t lastLiteral = clearCode - 1;

    data.StartRead();  // no block at all: the block list's index error
    BitReader bits(data);
    RowWriter out(pixels, interlaced);

    const auto table = std::make_unique<DecodeTable>();
    auto& bytes = table->bytes;
    auto& length = table->length;
    auto& prefix = table->prefix;
    auto& suffix = table->suffix;
    auto& pos = table->pos;
    for (uint32_t c = 0; c <= lastLiteral; ++c) {
        bytes[c] = c;
        length[c] = c > 255 ? kBadLiteral : 1;
    }

    // Rows that are not interlaced lie one after another in the matrix, so the string of a
    // long table code can be copied from where it was first written: it is the previous
    // code's string plus the next byte, which follow each other in the output. This holds
    // until a string runs past the matrix; from there on strings are walked through the table.
    uint8_t* const base = pixels.Array().Data();
    const std::size_t width0 = static_cast<std::size_t>(pixels.Cols());
    const std::size_t total = width0 * static_cast<std::size_t>(pixels.Rows());
    const int32_t height = pixels.Rows();
    bool linear = !interlaced && total > 0;
    std::size_t o = 0;            // next position in the matrix
    std::size_t rowEnd = width0;  // end of the row being filled
    int32_t rowIndex = 0;
    uint32_t curPos = 0;  // where the current code's string was written
    uint32_t oldPos = 0;  // where the previous code's string was written

    uint32_t width = m + 1;
    uint32_t nextCode = endCode + 1;
    uint32_t maxCode = 1u << width;
    uint32_t oldCode = 0;
    bool overflow = false;

    auto emitWalked = [&](uint32_t c) {
        const int32_t len = length[c];
        if (len == kBadLiteral) {
            throw ERangeError();
        }
        if (len <= 8 && out.room() >= 8) {
            storeLe64(out.cursor(), bytes[c]);
            out.advance(len);
            return;
        }
        const bool direct = out.room() >= len;
        uint8_t* p = (direct ? out.cursor() : table->stack.data()) + len - 1;
        while (c > lastLiteral) {
            *p-- = suffix[c];
            c = prefix[c];
        }
        *p = static_cast<uint8_t>(c);
        if (direct) {
            out.advance(len);
        } else {
            out.put(table->stack.data(), len);
        }
    };
    auto completeRows = [&] {
        while (o >= rowEnd) {
            if (height > 200) {
                GifProgress(static_cast<double>(rowIndex + 1) / height);
            }
            ProcessMessages();
            ++rowIndex;
            rowEnd += width0;
        }
    };
    // Strings too long for one word, near the end of the matrix, or not to be written there.
    auto emitLinearSlow = [&](uint32_t c) {
        const std::size_t len = length[c];
        if (len == kBadLiteral) {
            throw ERangeError();
        }
        if (o + len > total) {
            linear = false;
            out.seek(static_cast<int32_t>(o / width0), static_cast<int32_t>(o % width0));
            emitWalked(c);
            return;
        }
        uint8_t* d = base + o;
        if (len <= 8) {
            uint8_t word[8];
            storeLe64(word, bytes[c]);
            std::memcpy(d, word, len);
        } else {
            // Only a code made just now from the previous string reaches into itself, and its
            // last byte is its first.
            const uint8_t* s = base + pos[c];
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
        }
        curPos = static_cast<uint32_t>(o);
        o += len;
        completeRows();
    };
    auto emit = [&](uint32_t c) {
        if (!linear) {
            emitWalked(c);
            return;
        }
        const uint32_t len = length[c];
        if (len <= 8 && o + 8 <= total) {
            // One store; bytes past len are written again by the strings that follow.
            storeLe64(base + o, bytes[c]);
            curPos = static_cast<uint32_t>(o);
            o += len;
            if (o >= rowEnd) {
                completeRows();
            }
            return;
        }
        emitLinearSlow(c);
    };
    auto addEntry = [&](uint32_t byte) {
        const uint32_t len = length[oldCode];
        const uint64_t tail = len < 8 ? static_cast<uint64_t>(byte) << (8 * (len & 7)) : 0;
        bytes[nextCode] = bytes[oldCode] | tail;
        length[nextCode] = static_cast<uint16_t>(len + 1);
        prefix[nextCode] = static_cast<uint16_t>(oldCode);
        suffix[nextCode] = static_cast<uint8_t>(byte);
        pos[nextCode] = oldPos;
        ++nextCode;
        if (nextCode >= maxCode) {
            if (width == 12) {
                overflow = true;
            } else {
                maxCode <<= 1;
                ++width;
            }
        }
    };
    auto firstByte = [&](uint32_t c) { return static_cast<uint32_t>(bytes[c] & 0xFF); };
    // The row the data ended in was never finished: it keeps the zeros it was made with.
    auto finish = [&] {
        if (linear) {
            const std::size_t rowStart = o - o % width0;
            if (rowStart < total) {
                std::memset(base + rowStart, 0, std::min(total, o + 16) - rowStart);
            }
        } else {
            out.dropPartialRow();
        }
    };

    uint32_t code = 0;
    if (!bits.read(width, code)) {
        return;
    }
    // A stream that does not start with a clear code is read as if it did.
    bool restart = true;
    while (code != endCode) {
        if (code == clearCode || restart) {
            restart = false;
            width = m + 1;
            nextCode = endCode + 1;
            maxCode = 1u << width;
            while (code == clearCode) {
                if (!bits.read(width, code)) {
                    finish();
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
        } else if (code < nextCode) {
            emit(code);
            addEntry(firstByte(code));
        } else if (code == nextCode) {
            addEntry(firstByte(oldCode));
            emit(code);
        } else {
            throw EGifException("Bad code");
        }
        oldCode = code;
        oldPos = curPos;
        if (!bits.read(width, code)) {
            finish();
            return;
        }
        // A full table must be cleared next. An end code there is accepted: our own encoder
        // writes it when the last string takes code 4095.
        if (overflow && code != clearCode && code != endCode) {
            throw EGifException("Code size overflow");
        }
        overflow = false;
    }
    finish();
}

TByteBuffer TEncodedBytes::Finish(uint32_t code, uint8_t width) {
    PutCode(code, width);
    while (BitCount >= 8) {
        bytes_.push_back(static_cast<uint8_t>(BitBuffer));
        BitBuffer >>= 8;
        BitCount = static_cast<uint8_t>(BitCount - 8);
    }
    if (BitCount > 0) {
        bytes_.push_back(static_cast<uint8_t>(BitBuffer));
        BitBuffer = 0;
        BitCount = 0;
    }
    TByteBuffer output;
    for (std::size_t at = 0; at < bytes_.size(); at += TByteBuffer::kMaxBlock) {
        const std::size_t n = std::min(TByteBuffer::kMaxBlock, bytes_.size() - at);
        output.AddBlock(bytes_.data() + at, n);
    }
    bytes_.clear();
    return output;
}

void TCodeTable::Init(uint8_t width) {
    CodeSize = width;
    FirstFree = NextCode = static_cast<uint16_t>((1u << (width - 1)) + 2);
    Full = false;
    slots_.fill(0);
    latest_.fill(0);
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

TByteBuffer EncodeLzw(const uint8_t* p, std::size_t n, uint8_t codeSize) {
    if (codeSize < 2 || codeSize > 8) {
        throw EGifException("Bad code Size");
    }
    if (n == 0) {
        throwIndexOutOfBounds();  // there is no first pixel to write
    }
    const uint8_t m = codeSize;
    const uint32_t clearCode = 1u << m;
    const uint32_t endCode = clearCode + 1;

    auto table = std::make_unique<TCodeTable>();
    table->Init(static_cast<uint8_t>(m + 1));
    TEncodedBytes packer;

    packer.PutCode(clearCode, table->CodeSize);
    packer.PutCode(p[0], table->CodeSize);
    uint16_t prev = p[0];
    std::size_t i = 1;
    GifProgress(0);
    while (i < n) {
        const uint8_t b = p[i++];
        // The previous string plus this byte gets its code before this string is matched,
        // so the match can already use it.
        table->Add(prev, b);
        uint16_t cur = b;
        while (i < n && table->Find(cur, p[i])) {
            ++i;
        }
        packer.PutCode(cur, table->CodeSize);
        prev = cur;
        if (table->Full && i < n) {
            packer.PutCode(clearCode, table->CodeSize);
            table->Init(static_cast<uint8_t>(m + 1));
            packer.PutCode(p[i], table->CodeSize);
            prev = p[i];
            ++i;
            GifProgress(static_cast<double>(i + 1) / static_cast<double>(n));
        }
    }
    TByteBuffer output = packer.Finish(endCode, table->CodeSize);
    GifProgress(1);
    return output;
}

}  // namespace lumaq
