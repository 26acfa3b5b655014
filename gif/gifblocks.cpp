/*
 * Holds byte data as a list of finished blocks plus one open block, and reads it back through a
 * cached pointer into the list. The open block's bytes cannot be read until they move into the
 * list; size_ counts both parts, so Flush leaves it alone.
 */
#include "gif/gifblocks.h"

#include <utility>

namespace lumaq {

void TByteBuffer::AddBlock(TByteString block) {
    // Counted before the move empties the block.
    size_ += static_cast<int32_t>(block.size());
    blocks_.push_back(std::move(block));
}

void TByteBuffer::AddBlock(const uint8_t* data, std::size_t length) {
    AddBlock(TByteString(data, data + length));
}

void TByteBuffer::Flush() {
    blocks_.push_back(std::move(current_));
    // A moved-from vector has no promised content, so the open block is made anew.
    current_ = TByteString();
}

void TByteBuffer::Clear() {
    *this = TByteBuffer();
}

void TByteBuffer::RemoveLast() {
    if (size_ == 0) {
        throw EListError::indexOutOfBounds(-1);
    }
    // Take completed blocks back until one holds a byte (empty ones come from Flush).
    while (current_.empty()) {
        // size_ above zero means some block holds a byte, so the list cannot run out here.
        current_ = std::move(blocks_.back());
        blocks_.pop_back();
        // The block being read may just have left the list.
        readBlock_ = readPos_ = readBlockSize_ = 0;
        readData_ = nullptr;
    }
    current_.pop_back();
    --size_;
}

uint8_t TByteBuffer::FirstByte() const {
    const TByteString& block = blocks_.empty() ? current_ : blocks_.back();
    if (block.empty()) {
        throw EListError::indexOutOfBounds(0);
    }
    return block.front();
}

uint8_t TByteBuffer::LastByte() const {
    if (current_.empty()) {
        throw EListError::indexOutOfBounds(-1);
    }
    return current_.back();
}

void TByteBuffer::StartRead() {
    if (blocks_.empty()) {
        throw EListError::indexOutOfBounds(0);
    }
    readBlock_ = 0;
    readData_ = blocks_[0].data();
    readBlockSize_ = blocks_[0].size();
    readPos_ = 0;
}

uint8_t TByteBuffer::readNextBlock() {
    // Without StartRead, reading begins at block 1; empty blocks hold nothing to read.
    std::size_t next = readData_ ? readBlock_ + 1 : 0;
    while (next < blocks_.size() && blocks_[next].empty()) {
        ++next;
    }
    if (next >= blocks_.size()) {
        throw EListError::indexOutOfBounds(static_cast<long>(next));
    }
    readBlock_ = next;
    readData_ = blocks_[next].data();
    readBlockSize_ = blocks_[next].size();
    // Byte 0 is returned here, so the next ReadByte starts at position 1.
    readPos_ = 1;
    return readData_[0];
}

const TByteString& TByteBuffer::GetBlock(int32_t i) const {
    // Block 1 is list index 0, so i = 0 reports index -1.
    if (i < 1 || static_cast<std::size_t>(i) > blocks_.size()) {
        throw EListError::indexOutOfBounds(static_cast<long>(i) - 1);
    }
    return blocks_[static_cast<std::size_t>(i) - 1];
}

}  // namespace lumaq
