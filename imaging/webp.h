#pragma once
// WebP files through libwebp: lossy, lossless, with alpha (composited over white), and the
// first frame of an animation; written lossy at a quality or lossless, with EXIF and ICC.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats.h"

namespace lumaq::formats {

// Throws EInvalidGraphic for bad data, ENotEnoughMemory (EMemoryBudget) when the header
// promises more than the limits or the budget allow.
Picture decodeWebp(const std::vector<uint8_t>& bytes);
Picture readWebp(const std::string& file, bool* accepted);
void probeWebp(InputFile& file, Header& header);

// Lossy at `quality` (0..100), or lossless, with the metadata's EXIF and ICC chunks.
std::vector<uint8_t> encodeWebp(const TBitmap& picture, int quality, bool lossless,
                                const Metadata* metadata = nullptr);
void writeWebp(const std::string& path, const TBitmap& picture, const WriteOptions& options);

}  // namespace lumaq::formats
