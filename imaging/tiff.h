#pragma once
// TIFF files through libtiff: the first page, 8- or 16-bit RGB, grey or palette (and whatever
// else libtiff turns into RGBA), deeper samples rounded to 8 bits, alpha over white. Read
// only; the ICC profile goes along.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats.h"

namespace lumaq::formats {

// Throws EInvalidGraphic for bad data, ENotEnoughMemory (EMemoryBudget) when the header
// promises more than the limits or the budget allow.
Picture decodeTiff(const std::vector<uint8_t>& bytes);
Picture readTiff(const std::string& file, bool* accepted);
void probeTiff(InputFile& file, Header& header);

}  // namespace lumaq::formats
