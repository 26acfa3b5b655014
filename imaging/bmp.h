#pragma once
// The BMP reader and writer behind TBitmap's LoadFrom*/SaveTo*, on plain byte buffers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"

namespace lumaq {

// Decodes the BMP file that starts at `data`. `consumed` receives how many bytes it used.
// Throws EInvalidGraphic on malformed bytes and ENotEnoughMemory beyond the size limits.
TBitmap decodeBmp(const uint8_t* data, std::size_t size, std::size_t* consumed = nullptr);

// An uncompressed BMP file of the bitmap in its own pixel format. Throws EInvalidGraphic for
// an empty bitmap, which no BMP file can hold.
std::vector<uint8_t> encodeBmp(const TBitmap& bitmap);

}  // namespace lumaq
