// Loads outside bytes as a JPEG file and decodes them as colour, as 8-bit colour and as grey;
// reads the markers Save carries over and writes them into a new stream, which must read back
// the same. Only the program's own errors may come out; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/errors.h"
#include "imaging/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumaq;
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::vector<uint8_t>(data, data + size));
        // Large but valid headers only cost the fuzzer time and memory; the size limit
        // itself is covered by the tests.
        if (static_cast<uint64_t>(jpeg.Width()) * static_cast<uint64_t>(jpeg.Height()) >
            1024 * 1024) {
            return 0;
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
                } catch (const Exception&) {
                }
            }
        }
        const JpegMetadata keep = readJpegMetadata(jpeg.Data());
        const TBitmap tiny(2, 2, TPixelFormat::pf24bit);
        const JpegMetadata back = readJpegMetadata(encodeJpegBitmap(tiny, 50, false, false, &keep));
        if (!(back.markers == keep.markers)) {
            __builtin_trap();
        }
    } catch (const Exception&) {
    }
    return 0;
}
