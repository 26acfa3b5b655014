// Feeds arbitrary bytes to the HEIF reader. Only the reader's own errors may come out; any other
// exception or a sanitizer report is a bug.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/outcome.h"
#include "imaging/budget.h"
#include "imaging/heif.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    setMemoryBudget(256 * kMegabyte);
    try {
        const formats::Picture p = formats::decodeHeif(std::vector<uint8_t>(data, data + size));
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
