// Loads outside bytes as a JPEG file and decodes them as colour, as 8-bit colour and as grey;
// reads the markers Save carries over and writes them into a new stream, which must read back
// the same. Only the program's own errors may come out; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/outcome.h"
#include "imaging/budget.h"
#include "imaging/jpeg.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    // Headers that promise more than this are refused by the budget, which is what is tested.
    setMemoryBudget(256 * kMegabyte);
    std::string first = "ok";
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::vector<uint8_t>(data, data + size));
        // Valid large headers within the budget only cost the fuzzer time.
        if (static_cast<uint64_t>(jpeg.Width()) * static_cast<uint64_t>(jpeg.Height()) >
            4 * 1024 * 1024) {
            return "ok";
        }
        const TPixelFormat formats[] = {TPixelFormat::pf24bit, TPixelFormat::pf8bit};
        for (bool grey : {false, true}) {
            for (TPixelFormat format : formats) {
                if (grey && format == TPixelFormat::pf24bit) {
                    continue;  // grey output is 8-bit in any case
                }
                jpeg.SetGrayscale(grey);
                jpeg.SetPixelFormat(format);
                try {
                    jpeg.Bitmap();
                } catch (const Exception& e) {
                    if (first == "ok") {
                        first = describe(e);
                    }
                }
            }
        }
        const JpegMetadata keep = readJpegMetadata(jpeg.Data());
        const TBitmap tiny(2, 2, TPixelFormat::pf24bit);
        const JpegMetadata back = readJpegMetadata(encodeJpegBitmap(tiny, 50, false, false, &keep));
        if (!(back.markers == keep.markers)) {
            __builtin_trap();
        }
    } catch (const Exception& e) {
        return describe(e);
    }
    return first;
}
