// Feeds arbitrary bytes to the BMP reader. Only the reader's own errors may come out; any other
// exception or a sanitizer report is a bug.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/outcome.h"
#include "imaging/bitmap.h"
#include "imaging/budget.h"
#include "imaging/memorystream.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    setMemoryBudget(256 * kMegabyte);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TBitmap bitmap;
    try {
        bitmap.LoadFromStream(stream);
        // Touch every row so a wrong stride or size shows up under the sanitizers.
        volatile uint8_t sink = 0;
        for (int y = 0; y < bitmap.Height(); ++y) {
            sink = sink + bitmap.ScanLine(y)[bitmap.RowBytes() - 1];
        }
        if (!bitmap.Empty()) {
            const TRGB c = bitmap.Pixel(bitmap.Width() - 1, bitmap.Height() - 1);
            sink = sink + c.r;
        }
    } catch (const Exception& e) {
        return describe(e);
    }
    return "ok";
}
