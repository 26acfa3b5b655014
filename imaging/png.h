#pragma once
// PNG files through libpng: every bit depth and colour type, interlaced or not, read as 24-bit
// pictures (deeper samples rounded to 8 bits, alpha composited over white), and written
// losslessly with their EXIF (eXIf) and ICC profile (iCCP).

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats.h"

namespace lumaq::formats {

// The picture of a PNG file in memory. Throws EInvalidGraphic for bad data, ENotEnoughMemory
// (EMemoryBudget) when its header promises more than the limits or the budget allow.
Picture decodePng(const std::vector<uint8_t>& bytes);
Picture readPng(const std::string& file, bool* accepted);
void probePng(InputFile& file, Header& header);

// The PNG file of a picture: palette pictures as palette PNGs, the others as 8-bit RGB.
std::vector<uint8_t> encodePng(const TBitmap& picture, const Metadata* metadata = nullptr);
void writePng(const std::string& path, const TBitmap& picture, const WriteOptions& options);

}  // namespace lumaq::formats
