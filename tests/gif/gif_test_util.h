#pragma once
// Small helpers shared by the GIF codec tests: code streams written by hand, buffers of blocks.

#include <cstdint>
#include <utility>
#include <vector>

#include "gif/gifblocks.h"

namespace lumaq::test {

// Packs (code, width) pairs least significant bit first, as GIF data.
inline std::vector<uint8_t> packCodes(const std::vector<std::pair<uint32_t, int>>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    for (const auto& [code, width] : codes) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) {
        out.push_back(static_cast<uint8_t>(acc));
    }
    return out;
}

// The bytes cut into sub-blocks of at most `blockSize`.
inline TByteBuffer blocksOf(const std::vector<uint8_t>& bytes, std::size_t blockSize = 255) {
    TByteBuffer buffer;
    for (std::size_t at = 0; at < bytes.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, bytes.size() - at);
        buffer.AddBlock(bytes.data() + at, n);
    }
    return buffer;
}

inline std::vector<uint8_t> bytesOf(const TByteBuffer& buffer) {
    std::vector<uint8_t> out;
    for (int32_t i = 1; i <= buffer.BlockCount(); ++i) {
        const auto& b = buffer.GetBlock(i);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace lumaq::test
