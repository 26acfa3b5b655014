/*
 * Does the pixel-level work of the bitmap: packing and unpacking single pixels in each row layout,
 * resizing, converting between formats, and two simple drawing operations. Rows are addressed
 * through the stride in rowBytes_, so size, format, stride and storage have to change together.
 * Single pixels are read and written by a pair of switches over the format that must agree on the
 * layout; conversions and drawing fall back on that pair when no byte or index copy applies.
 * Converting a picture that has pixels builds a second bitmap and assigns it at the end, so the
 * source stays readable meanwhile.
 */
#include "imaging/bitmap.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "imaging/errors.h"
#include "imaging/limits.h"
#include "imaging/quantize.h"

namespace lumaq {

const char* pixelFormatName(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pfDevice:
            return "pfDevice";
        case TPixelFormat::pf1bit:
            return "pf1bit";
        case TPixelFormat::pf4bit:
            return "pf4bit";
        case TPixelFormat::pf8bit:
            return "pf8bit";
        case TPixelFormat::pf15bit:
            return "pf15bit";
        case TPixelFormat::pf16bit:
            return "pf16bit";
        case TPixelFormat::pf24bit:
            return "pf24bit";
        case TPixelFormat::pf32bit:
            return "pf32bit";
        case TPixelFormat::pfCustom:
            return "pfCustom";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "pf?";
}

std::ostream& operator<<(std::ostream& out, TPixelFormat format) {
    return out << pixelFormatName(format);
}

std::ostream& operator<<(std::ostream& out, const TRGB& colour) {
    // The braces widen each uint8_t to int; streamed as it is, it would print as a character.
    return out << "rgb(" << int{colour.r} << ',' << int{colour.g} << ',' << int{colour.b} << ')';
}

// Gives the storage width, not the colour depth: a 15-bit pixel fills a 16-bit word, and a device
// bitmap is laid out as 24 bits. Strides come from this, so the answer must match the byte steps
// in Pixel and setPixelRGB.
int bitsPerPixel(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit:
            return 1;
        case TPixelFormat::pf4bit:
            return 4;
        case TPixelFormat::pf8bit:
            return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            return 16;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit:
            return 24;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom:
            return 32;
    }
    return 24;
}

std::size_t rowBytesFor(int width, int bits) {
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31)
    // / 32 = 4 words, so 16 bytes. A negative width would wrap to a huge size_t, so it has to be
    // rejected beforehand.
    return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

void checkImageSize(int64_t width, int64_t height, const char* what) {
    // The order matters: negative sides are turned away before the casts to unsigned, and both
    // sides are bounded before they are multiplied. A zero side passes, so empty bitmaps are
    // allowed.
    if (width < 0 || height < 0 || width > kMaxImageDimension || height > kMaxImageDimension ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxImagePixels) {
        throw ENotEnoughMemory(std::string(what) + ": picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels is larger than the limit of " +
                               std::to_string(kMaxImagePixels) + " pixels");
    }
}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : format_(format) {
    // The format must already be set, as the stride depends on it. The old size is 0 x 0 here, so
    // SetSize copies nothing and leaves all pixels zero.
    SetSize(width, height);
}

TBitmap::TBitmap(int width, int height, TPixelFormat format, ForOverwrite) : format_(format) {
    checkImageSize(width, height, "Bitmap");
    rowBytes_ = rowBytesFor(width, bitsPerPixel(format));
    // Without a fill value, resize uses the allocator's argument-free construct, which leaves the
    // bytes uninitialised. The caller has to write each pixel before reading it.
    pixels_.resize(rowBytes_ * static_cast<std::size_t>(height));
    // Only the padding: a writer fills the pixels, and nothing may read stale bytes.
    const std::size_t used = (static_cast<std::size_t>(width) * bitsPerPixel(format) + 7) / 8;
    // For 5 pixels of 24 bits, 15 of the 16 row bytes are used, so one byte per row is cleared.
    for (int y = 0; y < height; ++y) {
        std::memset(pixels_.data() + static_cast<std::size_t>(y) * rowBytes_ + used, 0,
                    rowBytes_ - used);
    }
    width_ = width;
    height_ = height;
}

void TBitmap::SetSize(int width, int height) {
    checkImageSize(width, height, "Bitmap");
    const std::size_t stride = rowBytesFor(width, bitsPerPixel(format_));
    // The explicit 0 is needed with this allocator, whose default construction does not clear the
    // bytes.
    TPixelStorage pixels(stride * static_cast<std::size_t>(height), 0);
    // Keep the overlapping part, as a resize of a canvas does.
    const int rows = std::min(height, height_);
    const std::size_t bytes = std::min(stride, rowBytes_);
    for (int y = 0; y < rows; ++y) {
        std::memcpy(pixels.data() + y * stride, ScanLine(y), bytes);
    }
    // The members change only after the loop, because ScanLine still needs the old storage and
    // stride there. A failed allocation above also leaves the bitmap as it was.
    pixels_ = std::move(pixels);
    rowBytes_ = stride;
    width_ = width;
    height_ = height;
}

static TRGB paletteColor(const std::vector<TRGB>& palette, unsigned index) {
    // Bounds the index, because the pixel data may hold indices beyond the end of a short palette.
    return index < palette.size() ? palette[index] : TRGB{};
}

// Does no range check: x and y must lie inside the bitmap.
TRGB TBitmap::Pixel(int x, int y) const {
    const uint8_t* row = ScanLine(y);
    switch (format_) {
        case TPixelFormat::pf1bit:
            // Bit 7 is the leftmost pixel: x = 10 reads row[1] with a shift of 7 - 2 = 5.
            return paletteColor(palette_, (row[x >> 3] >> (7 - (x & 7))) & 1);
        case TPixelFormat::pf4bit:
            // An even x is the high nibble: x = 5 reads the low nibble of row[2].
            return paletteColor(palette_, (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
        case TPixelFormat::pf8bit:
            return paletteColor(palette_, row[x]);
        case TPixelFormat::pf15bit: {
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
            // The top bits are repeated in the low ones, so 31 becomes 248 | 7 = 255 and 0 stays
            // 0; a plain shift would stop at 248.
            return {static_cast<uint8_t>((r << 3) | (r >> 2)),
                    static_cast<uint8_t>((g << 3) | (g >> 2)),
                    static_cast<uint8_t>((b << 3) | (b >> 2))};
        }
        case TPixelFormat::pf16bit: {
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            // Green has six bits here, so 63 becomes 252 | 3 = 255.
            return {static_cast<uint8_t>((r << 3) | (r >> 2)),
                    static_cast<uint8_t>((g << 2) | (g >> 4)),
                    static_cast<uint8_t>((b << 3) | (b >> 2))};
        }
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit:
            return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom:
            return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    }
    return {};
}

// Counterpart of Pixel for the same layouts, also without a range check. Reading the pixel back
// may give another colour: palette formats store the entry nearestIndex picks, and 15 and 16 bits
// drop the low bits.
void TBitmap::setPixelRGB(int x, int y, TRGB c) {
    uint8_t* row = ScanLine(y);
    switch (format_) {
        case TPixelFormat::pf1bit: {
            const int bit = 7 - (x & 7);
            const unsigned i = static_cast<unsigned>(nearestIndex(palette_, c)) & 1;
            // Clears the pixel's own bit before setting it, so its seven neighbours in the byte
            // survive. For x = 10 the bit is 5 and the mask cleared is 0x20.
            row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1 << bit)) | (i << bit));
            break;
        }
        case TPixelFormat::pf4bit: {
            const int shift = (x & 1) ? 0 : 4;
            const unsigned i = static_cast<unsigned>(nearestIndex(palette_, c)) & 15;
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(15 << shift)) | (i << shift));
            break;
        }
        case TPixelFormat::pf8bit:
            row[x] = static_cast<uint8_t>(nearestIndex(palette_, c));
            break;
        case TPixelFormat::pf15bit: {
            // Keeps the top five bits: 200 is stored as 25, which Pixel widens to 206. Values that
            // came from a 5-bit channel survive the round trip unchanged.
            const unsigned v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
            row[2 * x] = static_cast<uint8_t>(v);
            row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case TPixelFormat::pf16bit: {
            const unsigned v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
            row[2 * x] = static_cast<uint8_t>(v);
            row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit:
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
            break;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom:
            row[4 * x] = c.b;
            row[4 * x + 1] = c.g;
            row[4 * x + 2] = c.r;
            // The fourth byte is reset, so alpha held there does not survive a write through this
            // method.
            row[4 * x + 3] = 0;
            break;
    }
}

static bool isPaletteFormat(TPixelFormat f) {
    return f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == format_) {
        return;
    }
    if (Empty()) {
        // There are no pixels to convert, but one side may still be non-zero, so stride and
        // storage must follow the new format.
        format_ = format;
        rowBytes_ = rowBytesFor(width_, bitsPerPixel(format));
        pixels_.assign(rowBytes_ * static_cast<std::size_t>(height_), 0);
        if (!isPaletteFormat(format)) {
            palette_.clear();
        }
        return;
    }
    if (isPaletteFormat(format)) {
        const int maxColors = 1 << bitsPerPixel(format);
        // Only a strictly wider target can take the indices as they are. Going from 8 to 4 bits
        // may need fewer colours, so it falls through to the quantiser.
        if (isPaletteFormat(format_) && bitsPerPixel(format_) < bitsPerPixel(format)) {
            // Widening indices keeps every colour exactly.
            TBitmap out(width_, height_, format);
            out.palette_ = palette_;
            for (int y = 0; y < height_; ++y) {
                const uint8_t* src = ScanLine(y);
                uint8_t* dst = out.ScanLine(y);
                for (int x = 0; x < width_; ++x) {
                    // The source has 1 or 4 bits here, being narrower than a target of at most 8,
                    // so two cases are enough.
                    unsigned i = format_ == TPixelFormat::pf1bit
                                     ? (src[x >> 3] >> (7 - (x & 7))) & 1
                                     : (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
                    if (format == TPixelFormat::pf8bit) {
                        dst[x] = static_cast<uint8_t>(i);
                    } else {
                        // Or-ing is enough because the constructor used for `out` zeroes its
                        // pixels.
                        dst[x >> 1] |= static_cast<uint8_t>(i << ((x & 1) ? 0 : 4));
                    }
                }
            }
            *this = std::move(out);
            return;
        }
        *this = mapToPalette(*this, medianCutPalette(*this, maxColors), format);
        return;
    }
    TBitmap out(width_, height_, format);
    // With equal formats already returned, this is the device and 24-bit pair. They share one
    // layout, so the storage is copied whole and only the format differs.
    if (bitsPerPixel(format) == 24 && bitsPerPixel(format_) == 24) {
        out.pixels_ = pixels_;
    } else if (format == TPixelFormat::pf24bit || format == TPixelFormat::pfDevice) {
        for (int y = 0; y < height_; ++y) {
            uint8_t* dst = out.ScanLine(y);
            if (format_ == TPixelFormat::pf32bit || format_ == TPixelFormat::pfCustom) {
                const uint8_t* src = ScanLine(y);
                for (int x = 0; x < width_; ++x, src += 4, dst += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
            } else {
                for (int x = 0; x < width_; ++x, dst += 3) {
                    const TRGB c = Pixel(x, y);
                    dst[0] = c.b;
                    dst[1] = c.g;
                    dst[2] = c.r;
                }
            }
        }
    } else {
        // Left for 15-bit, 16-bit, 32-bit and custom targets. Going through setPixelRGB means the
        // fourth byte becomes 0, even between the 32-bit and custom formats.
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                out.setPixelRGB(x, y, Pixel(x, y));
            }
        }
    }
    *this = std::move(out);
}

void TBitmap::FillRect(const TRect& rect, TColor color) {
    // A rectangle wholly outside the bitmap ends up with left >= right or top >= bottom, and the
    // loops do nothing.
    const int left = std::max(rect.left, 0), right = std::min(rect.right, width_);
    const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, height_);
    const TRGB c{static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                 static_cast<uint8_t>((color >> 16) & 0xFF)};
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            setPixelRGB(x, y, c);
        }
    }
}

void TBitmap::StretchDraw(const TRect& dest, const TBitmap& source) {
    const int dw = dest.width(), dh = dest.height();
    if (dw <= 0 || dh <= 0 || source.Empty()) {
        return;
    }
    // Equal direct-colour layouts allow raw copies, which also carry the fourth byte of 32-bit
    // pixels. Palette formats are left out because the same index may mean different colours in
    // the two bitmaps.
    const bool sameLayout = source.format_ == format_ && !isPaletteFormat(format_);
    const int bytesPerPixel = bitsPerPixel(format_) / 8;
    for (int y = std::max(dest.top, 0); y < std::min(dest.bottom, height_); ++y) {
        // Measured from dest.top even when rows above the bitmap are skipped, so clipping does not
        // shift the picture. Scaling 100 rows into 50, offset 10 reads row 20 and the last, 49,
        // reads row 98. The product is 64-bit so that it cannot overflow int.
        const int sy = static_cast<int>(static_cast<int64_t>(y - dest.top) * source.height_ / dh);
        for (int x = std::max(dest.left, 0); x < std::min(dest.right, width_); ++x) {
            const int sx =
                static_cast<int>(static_cast<int64_t>(x - dest.left) * source.width_ / dw);
            if (sameLayout) {
                std::memcpy(ScanLine(y) + x * bytesPerPixel,
                            source.ScanLine(sy) + sx * bytesPerPixel, bytesPerPixel);
            } else {
                setPixelRGB(x, y, source.Pixel(sx, sy));
            }
        }
    }
}

}  // namespace lumaq
