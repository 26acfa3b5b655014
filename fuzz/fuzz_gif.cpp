// Feeds arbitrary bytes to the GIF reader, then makes the bitmap of the first image and writes
// the file again. Only the codec's own errors may come out; any other exception or a sanitizer
// report is a bug.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gif/giffile.h"
#include "imaging/errors.h"
#include "imaging/memorystream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumaq::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    lumaq::TGifFile gif;
    try {
        gif.LoadFromStream(stream);
        const auto bitmap = gif.ToBitmap();
        volatile uint8_t sink = 0;
        for (int y = 0; y < bitmap->Height(); ++y) {
            sink = sink + bitmap->ScanLine(y)[bitmap->RowBytes() - 1];
        }
        lumaq::TMemoryStream out;
        gif.SaveToStream(out);
        lumaq::TGifFile again;
        again.LoadFromStream(out);
    } catch (const lumaq::Exception&) {
    }
    return 0;
}
