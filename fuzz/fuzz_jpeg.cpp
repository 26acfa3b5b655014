// Loads outside bytes as a JPEG file and decodes them as colour, as 8-bit colour and as grey;
// reads the markers Save carries over and writes them into a new stream, which must read back
// the same; encodes the picture with the smallest encoder and rewrites the file losslessly,
// both of which must decode cleanly. Only the program's own errors may come out; anything else is a
// finding.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/outcome.h"
#include "imaging/budget.h"
#include "imaging/jpeg.h"
#include "imaging/jpeglossless.h"
#include "imaging/rdojpeg.h"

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
        // The project's own writers over what libjpeg read: the rate-distortion encoder's file
        // and the lossless rewrite must decode cleanly, the rewrite to the very same pixels.
        if (first == "ok") {
            jpeg.SetGrayscale(false);
            jpeg.SetPixelFormat(TPixelFormat::pf24bit);
            const TBitmap& picture = jpeg.Bitmap();
            SmallestSettings settings;
            settings.quality = size > 0 ? 1 + data[size - 1] % 100 : 75;
            settings.grey = size > 1 && (data[size - 2] & 1) != 0;
            settings.threads = 1;
            TJPEGImage encoded;
            encoded.LoadFromBytes(encodeSmallest(picture, settings));
            if (encoded.Bitmap().Width() != picture.Width() ||
                encoded.Bitmap().Height() != picture.Height() || encoded.Damaged()) {
                __builtin_trap();
            }
            const LosslessRewrite rewrite = rewriteJpegLossless(jpeg.Data(), nullptr);
            // A progressive file cut between scans is refused by the save, so it need not match.
            if (!jpeg.Damaged() && !rewrite.damaged && !rewrite.incomplete) {
                TJPEGImage again;
                again.LoadFromBytes(rewrite.bytes);
                const TBitmap& same = again.Bitmap();
                if (again.Damaged() || same.Width() != picture.Width() ||
                    same.Height() != picture.Height()) {
                    __builtin_trap();
                }
                // A grey file decodes to 8-bit grey levels, any other to 24-bit pixels.
                const std::size_t row = std::size_t(picture.Width()) *
                                        (picture.PixelFormat() == TPixelFormat::pf8bit ? 1 : 3);
                if (same.PixelFormat() != picture.PixelFormat()) {
                    __builtin_trap();
                }
                for (int y = 0; y < picture.Height(); ++y) {
                    if (std::memcmp(same.ScanLine(y), picture.ScanLine(y), row) != 0) {
                        __builtin_trap();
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
