/*
 * Allocates, moves and copies the blocks behind the 1-based byte array and the matrix laid over
 * it. Sizes pass through matrixBytes and allocate, which turn an impossible size or a failed
 * allocation into ENotEnoughMemory before any object exists. A moved-from object drops to size 0,
 * so later checked accesses throw instead of reaching a null block.
 */
#include "gif/bytearrays.h"

#include <cstring>
#include <string>
#include <utility>

namespace lumaq {

void throwIndexOutOfBounds() {
    throw EIndexOutOfBounds("Dynamic array index out of bounds");
}

namespace {

// Takes 64 bits so that a matrix size too large for int32_t is reported in full: 65536 x 65536
// gives 4294967296 bytes.
[[noreturn]] void throwNoMemory(int64_t n) {
    throw ENotEnoughMemory(
        "error in TBigByteArray.create: Not enough contiguous memory available\r\n requested "
        "memory block: " +
        std::to_string(n) + " bytes");
}

uint8_t* allocate(int32_t n, bool zeroed) {
    if (n < 0) {
        throwNoMemory(n);
    }
    // A request for 0 bytes may return null, which the test below would take for a failure.
    if (n == 0) {
        return nullptr;
    }
    // calloc: large blocks come as zero pages from the system, so the zeroing is free.
    const auto bytes = static_cast<std::size_t>(n);
    void* p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!p) {
        throwNoMemory(n);
    }
    return static_cast<uint8_t*>(p);
}

}  // namespace

// Zeroed, so rows a decoder leaves unwritten read as index 0 rather than stale memory.
TBigByteArray::TBigByteArray(int32_t n) : data_(allocate(n, true)), size_(n) {}

TBigByteArray::TBigByteArray(int32_t n, ForOverwrite) : data_(allocate(n, false)), size_(n) {}

TBigByteArray::TBigByteArray(TBigByteArray&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

TBigByteArray& TBigByteArray::operator=(TBigByteArray&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

namespace {

int32_t matrixBytes(int32_t cols, int32_t rows) {
    const int64_t n = static_cast<int64_t>(cols) * rows;
    // The signs are tested as well as the product, since -2 x -3 would pass as 6.
    if (cols < 0 || rows < 0 || n > INT32_MAX) {
        throwNoMemory(n);
    }
    return static_cast<int32_t>(n);
}

}  // namespace

TByteArray2D::TByteArray2D(int32_t cols, int32_t rows)
    : array_(matrixBytes(cols, rows)), cols_(cols), rows_(rows) {}

TByteArray2D::TByteArray2D(int32_t cols, int32_t rows, ForOverwrite)
    : array_(matrixBytes(cols, rows), ForOverwrite{}), cols_(cols), rows_(rows) {}

TByteArray2D::TByteArray2D(TByteArray2D&& other) noexcept
    : array_(std::move(other.array_)),
      cols_(std::exchange(other.cols_, 0)),
      rows_(std::exchange(other.rows_, 0)) {}

TByteArray2D& TByteArray2D::operator=(TByteArray2D&& other) noexcept {
    array_ = std::move(other.array_);
    cols_ = std::exchange(other.cols_, 0);
    rows_ = std::exchange(other.rows_, 0);
    return *this;
}

std::unique_ptr<TBigByteArray> TByteArray2D::GetRow(int32_t row) const {
    const uint8_t* src = RowData(row);
    auto copy = std::make_unique<TBigByteArray>(cols_);
    // With no columns both blocks are null, and memcpy needs valid pointers even for 0 bytes.
    if (cols_ > 0) {
        std::memcpy(copy->Data(), src, static_cast<std::size_t>(cols_));
    }
    return copy;
}

void TByteArray2D::SetRow(int32_t row, const TBigByteArray& source) {
    uint8_t* dst = RowData(row);
    // Row and size are both checked before the copy, so a failed call leaves the matrix unchanged.
    if (source.Size() != cols_) {
        throw Exception("Row doesn't have equal number of elements as Matrix row");
    }
    if (cols_ > 0) {
        std::memcpy(dst, source.Data(), static_cast<std::size_t>(cols_));
    }
}

}  // namespace lumaq
