// Feeds arbitrary bytes to the BMP reader. Only the reader's own errors may come out; any other
// exception or a sanitizer report is a bug.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/memorystream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumaq::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    lumaq::TBitmap bitmap;
    try {
        bitmap.LoadFromStream(stream);
        // Touch every row so a wrong stride or size shows up under the sanitizers.
        volatile uint8_t sink = 0;
        for (int y = 0; y < bitmap.Height(); ++y) {
            sink = sink + bitmap.ScanLine(y)[bitmap.RowBytes() - 1];
        }
        if (!bitmap.Empty()) {
            const lumaq::TRGB c = bitmap.Pixel(bitmap.Width() - 1, bitmap.Height() - 1);
            sink = sink + c.r;
        }
    } catch (const lumaq::Exception&) {
    }
    return 0;
}
