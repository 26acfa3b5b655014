#pragma once
// The GIF codec's byte containers. Both count from 1 and test every access against their
// bounds; the raw accessors are for hot loops that have checked their ranges once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/errors.h"
#include "imaging/overwrite.h"

namespace lumaq {

// "Dynamic array index out of bounds"
[[noreturn]] void throwIndexOutOfBounds();

// A 1-based array of bytes held in one contiguous block. New bytes read 0.
class TBigByteArray {
  public:
    // Throws ENotEnoughMemory when the block cannot be had (n < 0 counts as such).
    explicit TBigByteArray(int32_t n);
    TBigByteArray(int32_t n, ForOverwrite);
    ~TBigByteArray() = default;
    TBigByteArray(const TBigByteArray&) = delete;
    TBigByteArray& operator=(const TBigByteArray&) = delete;
    TBigByteArray(TBigByteArray&& other) noexcept;
    TBigByteArray& operator=(TBigByteArray&& other) noexcept;

    int32_t Size() const { return size_; }

    // 1 <= i <= Size(), else EIndexOutOfBounds.
    uint8_t Get(int32_t i) const {
        checkIndex(i);
        return data_.get()[i - 1];
    }
    void Put(int32_t i, uint8_t b) {
        checkIndex(i);
        data_.get()[i - 1] = b;
    }

    // Element 1 is Data()[0]; nullptr when Size() is 0.
    uint8_t* Data() { return data_.get(); }
    const uint8_t* Data() const { return data_.get(); }

  private:
    void checkIndex(int32_t i) const {
        if (i < 1 || i > size_) {
            throwIndexOutOfBounds();
        }
    }
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    std::unique_ptr<uint8_t, FreeDeleter> data_;
    int32_t size_ = 0;
};

// A matrix of Cols x Rows bytes laid row after row over one TBigByteArray; column c of row r
// (both 1-based) is element c + (r - 1) * Cols.
class TByteArray2D {
  public:
    // Throws ENotEnoughMemory when cols x rows bytes cannot be had (also beyond 32 bits or
    // for negative sizes).
    TByteArray2D(int32_t cols, int32_t rows);
    TByteArray2D(int32_t cols, int32_t rows, ForOverwrite);
    TByteArray2D(const TByteArray2D&) = delete;
    TByteArray2D& operator=(const TByteArray2D&) = delete;
    TByteArray2D(TByteArray2D&&) noexcept;
    TByteArray2D& operator=(TByteArray2D&&) noexcept;

    int32_t Cols() const { return cols_; }
    int32_t Rows() const { return rows_; }

    // Only the linear position is checked: a column outside 1..Cols that still falls inside
    // the matrix addresses a neighbouring row's byte.
    uint8_t Get(int32_t col, int32_t row) const { return array_.Get(linear(col, row)); }
    void Put(int32_t col, int32_t row, uint8_t b) { array_.Put(linear(col, row), b); }

    // A copy of one row (Cols bytes), owned by the caller. Row outside 1..Rows:
    // EIndexOutOfBounds.
    std::unique_ptr<TBigByteArray> GetRow(int32_t row) const;
    // Row outside 1..Rows: EIndexOutOfBounds; source.Size() != Cols: lumaq::Exception
    // "Row doesn't have equal number of elements as Matrix row".
    void SetRow(int32_t row, const TBigByteArray& source);

    // The Cols bytes of one row (1-based); row outside 1..Rows: EIndexOutOfBounds.
    uint8_t* RowData(int32_t row) {
        checkRow(row);
        return array_.Data() + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(cols_);
    }
    const uint8_t* RowData(int32_t row) const {
        checkRow(row);
        return array_.Data() + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(cols_);
    }
    // All Cols x Rows bytes, row 1 first.
    TBigByteArray& Array() { return array_; }
    const TBigByteArray& Array() const { return array_; }

  private:
    int32_t linear(int32_t col, int32_t row) const {
        const int64_t i = static_cast<int64_t>(col) + (static_cast<int64_t>(row) - 1) * cols_;
        // Positions beyond 32 bits are outside the matrix anyway.
        return (i < 1 || i > array_.Size()) ? 0 : static_cast<int32_t>(i);
    }
    void checkRow(int32_t row) const {
        if (row < 1 || row > rows_) {
            throwIndexOutOfBounds();
        }
    }

    TBigByteArray array_;
    int32_t cols_ = 0;
    int32_t rows_ = 0;
};

}  // namespace lumaq
