#pragma once
// The shared run of the fuzz targets for the readers that hand back a whole picture.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/outcome.h"
#include "imaging/budget.h"
#include "imaging/formats.h"
#include "imaging/metadata.h"

namespace lumaq::fuzz {

using PictureDecoder = formats::Picture (*)(const std::vector<uint8_t>& bytes);

// Decodes the input and reads all of the result. Only the reader's own errors may come out;
// any other exception or a sanitizer report is a bug.
inline std::string pictureOutcome(PictureDecoder decode, const uint8_t* data, std::size_t size) {
    setMemoryBudget(256 * kMegabyte);
    try {
        const formats::Picture p = decode(std::vector<uint8_t>(data, data + size));
        // Touch every row so a wrong stride or size shows up under the sanitizers.
        volatile uint8_t sink = 0;
        for (int y = 0; y < p.bitmap.Height(); ++y) {
            sink = sink + p.bitmap.ScanLine(y)[p.bitmap.RowBytes() - 1];
        }
        for (uint8_t b : p.metadata.exif) {
            sink = sink + b;
        }
        sink = sink + static_cast<uint8_t>(formats::exifOrientation(p.metadata.exif));
    } catch (const Exception& e) {
        return describe(e);
    }
    return "ok";
}

}  // namespace lumaq::fuzz
