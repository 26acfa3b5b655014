// Feeds arbitrary bytes to the GIF reader, then makes the bitmap of the first image and writes
// the file again. Only the codec's own errors may come out; any other exception or a sanitizer
// report is a bug.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/outcome.h"
#include "gif/giffile.h"
#include "imaging/budget.h"
#include "imaging/memorystream.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    // Large headers meet the budget, not the fuzzer's memory limit.
    setMemoryBudget(256 * kMegabyte);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TGifFile gif;
    try {
        // Alternate between the two ways of reading, on the input's last byte.
        const bool firstOnly = size > 0 && (data[size - 1] & 1) != 0;
        gif.LoadFromStream(stream, firstOnly ? TGifRead::FirstImage : TGifRead::AllImages);
        const auto bitmap = gif.ToBitmap();
        volatile uint8_t sink = 0;
        for (int y = 0; y < bitmap->Height(); ++y) {
            sink = sink + bitmap->ScanLine(y)[bitmap->RowBytes() - 1];
        }
        if (!firstOnly) {
            TMemoryStream out;
            gif.SaveToStream(out);
            TGifFile again;
            again.LoadFromStream(out);
        }
    } catch (const Exception& e) {
        return describe(e);
    }
    return "ok";
}
