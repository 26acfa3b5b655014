#pragma once
// The BMP reader and writer behind TBitmap's LoadFrom*/SaveTo*, on plain byte buffers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/bitmap.h"

namespace lumaq {

// Decodes the BMP file that starts at `data`. `consumed` receives how many bytes it used.
// Throws EInvalidGraphic on malformed bytes and ENotEnoughMemory beyond the size limits.
TBitmap decodeBmp(const uint8_t* data, std::size_t size, std::size_t* consumed = nullptr);

// Where the rows of an uncompressed 24-bit BMP file lie.
struct BmpRows {
    int width = 0;
    int height = 0;
    bool topDown = false;
    std::size_t offset = 0;   // of the first row in the file
    std::size_t stride = 0;   // from one row to the next in the file
    std::size_t rowData = 0;  // the pixels of a row, without its padding
};
// The first bytes a file needs for bmpRowsOf: every header and mask field lies within them.
inline constexpr std::size_t kBmpHeadBytes = 512;
// The rows of the BMP file of `fileSize` bytes that starts with `head` (min(fileSize,
// kBmpHeadBytes) bytes of it), when it is uncompressed 24-bit. Checked as decodeBmp checks the
// whole file before it makes its bitmap, with the same errors and the same memory budget.
// Nothing for a file of another kind, which decodeBmp reads.
std::optional<BmpRows> bmpRowsOf(const uint8_t* head, std::size_t fileSize);

// An uncompressed BMP file of the bitmap in its own pixel format. Throws EInvalidGraphic for
// an empty bitmap, which no BMP file can hold.
std::vector<uint8_t> encodeBmp(const TBitmap& bitmap);

}  // namespace lumaq
