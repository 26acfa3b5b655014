#pragma once
// Block-structured byte data of the GIF codec.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/errors.h"

namespace lumaq {

using TByteString = std::vector<uint8_t>;

// A byte sequence kept as blocks of at most 255 bytes, the size of a GIF data sub-block.
// Filled either byte by byte (AddByte: every completed block holds 255 bytes, the rest waits
// in the current block until Flush) or block by block as read from a file (AddBlock). Read
// back byte by byte (StartRead, ReadByte) or per block (BlockCount, GetBlock). Block numbers
// count from 1; block-list errors are EListError "List index out of bounds (%d)" with the
// 0-based list index.
class TByteBuffer {
  public:
    static constexpr std::size_t kMaxBlock = 255;

    TByteBuffer() = default;
    TByteBuffer(const TByteBuffer&) = delete;
    TByteBuffer& operator=(const TByteBuffer&) = delete;
    TByteBuffer(TByteBuffer&&) noexcept = default;
    TByteBuffer& operator=(TByteBuffer&&) noexcept = default;

    // Total bytes held, completed blocks and current block together.
    int32_t Size() const { return size_; }

    void AddByte(uint8_t b) {
        if (current_.size() == kMaxBlock) {
            blocks_.push_back(std::move(current_));
            current_.clear();
            current_.reserve(kMaxBlock);
        }
        current_.push_back(b);
        ++size_;
    }
    // Appends a completed block as it stands.
    void AddBlock(TByteString block);
    void AddBlock(const uint8_t* data, std::size_t length);
    // Moves the current block, whatever its length, to the end of the block list.
    void Flush();
    // Back to the state of a new buffer.
    void Clear();
    // Deletes the last byte added; when the current block is empty, the last completed block
    // becomes the current one first. On an empty buffer: EListError.
    void RemoveLast();
    // The first byte of the last completed block, or of the current block when there is no
    // completed block. The encoder reads it after Clear and one AddByte.
    uint8_t FirstByte() const;
    // The last byte of the current block: after AddByte, the byte added last.
    uint8_t LastByte() const;

    // Reading goes over the completed blocks only. StartRead with no block: EListError (0).
    void StartRead();
    // The next byte; past the last block: EListError, and the read position stays put, so the
    // decoder can take the error as the end of the data.
    uint8_t ReadByte() {
        if (readPos_ < readBlockSize_) {
            return readData_[readPos_++];
        }
        return readNextBlock();
    }

    int32_t BlockCount() const { return static_cast<int32_t>(blocks_.size()); }
    // Block i, 1-based.
    const TByteString& GetBlock(int32_t i) const;

  private:
    uint8_t readNextBlock();

    std::vector<TByteString> blocks_;
    TByteString current_;
    int32_t size_ = 0;
    // Reading state: 0-based block and position, and a view of that block.
    std::size_t readBlock_ = 0;
    std::size_t readPos_ = 0;
    std::size_t readBlockSize_ = 0;
    const uint8_t* readData_ = nullptr;
};

// ---- Extension blocks, code table and encoded bytes of the LZW coder go below this line. ----

}  // namespace lumaq
