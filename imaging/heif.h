#pragma once
// HEIC and other HEIF files through libheif: the primary image at 8, 10 or 12 bits, rounded to
// 8, alpha over white, turned as the file's own transforms say. Read only; EXIF and ICC go along.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats.h"

namespace lumaq::formats {

// Throws EInvalidGraphic for bad data, ENotEnoughMemory (EMemoryBudget) when the header
// promises more than the limits or the budget allow.
Picture decodeHeif(const std::vector<uint8_t>& bytes);
// The pixels of every picture libheif would hold to decode the primary image (its coded
// images, grid and overlay canvases, and its alpha), summed, as the file's boxes state them.
// Throws ENotEnoughMemory for a canvas beyond the size limits, EInvalidGraphic for boxes that
// cannot be read.
std::uint64_t heifDecodingPixels(const std::vector<uint8_t>& bytes);
Picture readHeif(const std::string& file, bool* accepted);
void probeHeif(InputFile& file, Header& header);

}  // namespace lumaq::formats
