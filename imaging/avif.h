#pragma once
// AVIF files through libavif: the primary image at 8, 10 or 12 bits, rounded to 8, alpha over
// white; written at a quality 0..100 mapped onto the AV1 quantiser, with EXIF and ICC.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats.h"

namespace lumaq::formats {

// Throws EInvalidGraphic for bad data, ENotEnoughMemory (EMemoryBudget) when the header
// promises more than the limits or the budget allow.
Picture decodeAvif(const std::vector<uint8_t>& bytes);
Picture readAvif(const std::string& file, bool* accepted);
void probeAvif(InputFile& file, Header& header);

// The encoder's speed: libavif's 0 (slowest) .. 10 (fastest).
inline constexpr int kAvifSpeed = 8;
// Quality 100 is the finest quantiser (0), quality 0 the coarsest (63).
int avifQuantizer(int quality);
std::vector<uint8_t> encodeAvif(const TBitmap& picture, int quality,
                                const Metadata* metadata = nullptr);
void writeAvif(const std::string& path, const TBitmap& picture, const WriteOptions& options);

}  // namespace lumaq::formats
