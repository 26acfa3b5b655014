// The JPEG encoder on bitmaps made of arbitrary bytes: the first bytes give the size, the
// pixel format, the quality and the grey and progressive settings, the rest the palette and
// the pixels. What it writes, and what the smallest encoder writes, must decode to a picture
// of the same size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/outcome.h"
#include "imaging/bitmap.h"
#include "imaging/budget.h"
#include "imaging/jpeg.h"
#include "imaging/rdojpeg.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    setMemoryBudget(256 * kMegabyte);
    if (size < 5) {
        return "ok";
    }
    static const TPixelFormat kFormats[] = {
        TPixelFormat::pf1bit,  TPixelFormat::pf4bit,   TPixelFormat::pf8bit,
        TPixelFormat::pf15bit, TPixelFormat::pf16bit,  TPixelFormat::pf24bit,
        TPixelFormat::pf32bit, TPixelFormat::pfCustom, TPixelFormat::pfDevice};
    // Up to 256 x 256: larger pictures take the same paths, only slower.
    const int width = 1 + data[0];
    const int height = 1 + data[2];
    const TPixelFormat format = kFormats[data[3] % std::size(kFormats)];
    const int quality = data[4] % 101;
    const bool grey = (data[1] & 0x10) != 0;
    const bool progressive = (data[1] & 0x20) != 0;
    const uint8_t* rest = data + 5;
    std::size_t left = size - 5;
    try {
        TBitmap bitmap(width, height, format);
        if (bitsPerPixel(format) <= 8) {
            std::vector<TRGB> palette(std::min<std::size_t>(left / 3, 256));
            for (TRGB& c : palette) {
                c = {rest[0], rest[1], rest[2]};
                rest += 3;
                left -= 3;
            }
            bitmap.SetPalette(std::move(palette));
        }
        // The pixels repeat what is left, row after row.
        for (int y = 0; y < height && left > 0; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (std::size_t x = 0; x < bitmap.RowBytes(); ++x) {
                row[x] = rest[(static_cast<std::size_t>(y) * bitmap.RowBytes() + x) % left];
            }
        }
        const std::vector<uint8_t> encoded = encodeJpegBitmap(bitmap, quality, grey, progressive);
        TJPEGImage back;
        back.LoadFromBytes(encoded);
        if (back.Width() != width || back.Height() != height ||
            back.ProgressiveEncoding() != progressive) {
            __builtin_trap();
        }
        if (back.Bitmap().Width() != width) {
            __builtin_trap();
        }
        // The smallest encoder on the same bitmap: a file of the same size that libjpeg reads
        // without a warning.
        SmallestSettings settings;
        settings.quality = quality;
        settings.grey = grey;
        settings.threads = 1;
        TJPEGImage smallest;
        smallest.LoadFromBytes(encodeSmallest(bitmap, settings));
        if (smallest.Width() != width || smallest.Height() != height ||
            smallest.Bitmap().Width() != width || smallest.Damaged()) {
            __builtin_trap();
        }
    } catch (const Exception& e) {
        return describe(e);
    }
    return "ok";
}
