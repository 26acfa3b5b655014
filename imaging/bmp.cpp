/*
 * Reads and writes BMP images. Decoding first parses and validates the header, then checks the
 * length of the pixel data and the memory needed, and only then allocates the bitmap and fills it
 * by RLE expansion, mask unpacking or row copies. Encoding computes a layout with the sizes and
 * offsets, then fills one block of exactly that length, whether it becomes a vector, a file or
 * part of a stream. Header fields are put together byte by byte as little-endian, whatever the
 * host's byte order. Bitmaps are top-down in memory while files are usually bottom-up, so rows are
 * flipped in both directions.
 */
#include "imaging/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"

namespace lumaq {
namespace {

// Values of the header's compression field. The last one differs from plain bitfields by a fourth
// mask, for alpha.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kCoreHeaderSize = 12;
constexpr std::size_t kInfoHeaderSize = 40;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    // Each byte is made unsigned 32-bit before the shift; as an int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

[[noreturn]] void invalid(const std::string& why) {
    throw EInvalidGraphic("Bitmap image is not valid: " + why);
}

// Both header kinds, the 12-byte core header and the longer info headers, are read into this one
// form, so later steps need not tell them apart.
struct Header {
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // rows, always positive
    bool topDown = false;
    unsigned bits = 0;
    uint32_t compression = kBiRgb;
    uint32_t colorsUsed = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    // Where the palette begins: after the header and after any masks that follow it.
    std::size_t paletteStart = 0;
    unsigned paletteEntrySize = 4;
};

bool isKnownHeaderSize(uint32_t size) {
    return size == kCoreHeaderSize || size == kInfoHeaderSize || size == 52 || size == 56 ||
           size == 108 || size == 124;
}

// Stops at the first field it cannot accept. On return both sides are positive and within the
// limits, bit count and compression fit each other, and pixelOffset lies between paletteStart and
// n. The decoding steps rely on this without testing it again.
Header parseHeader(const uint8_t* d, std::size_t n) {
    // The four extra bytes hold the header size, which decides how much more must be present.
    if (n < kFileHeaderSize + 4) {
        invalid("the file is too short for a BMP header");
    }
    if (d[0] != 'B' || d[1] != 'M') {
        invalid("wrong signature, not a BMP file");
    }
    Header h;
    h.pixelOffset = le32(d + 10);
    h.headerSize = le32(d + 14);
    if (!isKnownHeaderSize(h.headerSize)) {
        invalid("unsupported header size " + std::to_string(h.headerSize));
    }
    if (n < kFileHeaderSize + h.headerSize) {
        invalid("the header is truncated");
    }
    const uint8_t* ih = d + kFileHeaderSize;
    unsigned planes;
    // The core header has unsigned 16-bit sides, so it cannot be top-down, and it has no
    // compression or colour count, which keep their defaults. Its palette entries are three bytes,
    // without the filler byte.
    if (h.headerSize == kCoreHeaderSize) {
        h.width = le16(ih + 4);
        h.height = le16(ih + 6);
        planes = le16(ih + 8);
        h.bits = le16(ih + 10);
        h.paletteEntrySize = 3;
    } else {
        h.width = static_cast<int32_t>(le32(ih + 4));
        h.height = static_cast<int32_t>(le32(ih + 8));
        planes = le16(ih + 12);
        h.bits = le16(ih + 14);
        h.compression = le32(ih + 16);
        h.colorsUsed = le32(ih + 32);
        // Longer headers hold the masks inside themselves. They are read whatever the compression
        // is; directFormat ignores them unless it is one of the bitfields kinds.
        if (h.headerSize >= 52) {
            h.masks = {le32(ih + 40), le32(ih + 44), le32(ih + 48), 0};
        }
        if (h.headerSize >= 56) {
            h.masks[3] = le32(ih + 52);
        }
    }
    if (h.height < 0) {
        // The field is 64-bit, so even the lowest 32-bit height can be negated without overflow.
        h.height = -h.height;
        h.topDown = true;
    }
    h.paletteStart = kFileHeaderSize + h.headerSize;
    if (planes != 1) {
        invalid("planes count is " + std::to_string(planes) + ", not 1");
    }
    if (h.width <= 0) {
        invalid("width is " + std::to_string(h.width) + ", not positive");
    }
    if (h.height == 0) {
        invalid("height is 0");
    }
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
        invalid("unsupported bit count " + std::to_string(h.bits));
    }
    const bool fits = h.compression == kBiRgb || (h.compression == kBiRle8 && h.bits == 8) ||
                      (h.compression == kBiRle4 && h.bits == 4) ||
                      ((h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) &&
                       (h.bits == 16 || h.bits == 32));
    if (!fits) {
        // Only chooses the message: a known code at the wrong depth, such as RLE4 with 8 bits, is
        // reported apart from an unknown code such as 4.
        if (h.compression <= kBiBitfields || h.compression == kBiAlphaBitfields) {
            invalid("compression " + std::to_string(h.compression) + " does not fit " +
                    std::to_string(h.bits) + " bits per pixel");
        }
        invalid("unsupported compression " + std::to_string(h.compression));
    }
    // A plain info header keeps its masks just after itself.
    if (h.headerSize == kInfoHeaderSize &&
        (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields)) {
        const std::size_t count = h.compression == kBiBitfields ? 3 : 4;
        if (n < h.paletteStart + 4 * count) {
            invalid("the colour masks are truncated");
        }
        for (std::size_t i = 0; i < count; ++i) {
            h.masks[i] = le32(d + h.paletteStart + 4 * i);
        }
        // The palette moves behind the masks: with three of them it starts at 14 + 40 + 12 = 66.
        h.paletteStart += 4 * count;
    }
    // Before any allocation: also keeps every later size product far from overflow.
    checkImageSize(h.width, h.height, "BMP");
    if (h.pixelOffset > n) {
        invalid("pixel data offset " + std::to_string(h.pixelOffset) +
                " is beyond the end of the file (" + std::to_string(n) + " bytes)");
    }
    // Also keeps the subtraction in readPalette from wrapping below zero.
    if (h.pixelOffset < h.paletteStart) {
        invalid("pixel data offset " + std::to_string(h.pixelOffset) + " lies inside the headers");
    }
    return h;
}

std::vector<TRGB> readPalette(const uint8_t* d, const Header& h) {
    const uint32_t full = 1u << h.bits;
    // A count of 0 means a full palette, and a larger count than the depth can index is cut to
    // that size.
    const uint32_t declared = h.colorsUsed == 0 ? full : std::min(h.colorsUsed, full);
    // Files that store fewer entries than declared say so by where their pixels start.
    const std::size_t room = (h.pixelOffset - h.paletteStart) / h.paletteEntrySize;
    // With 8 bits, a count of 0 and pixels starting 400 bytes after paletteStart, 256 entries are
    // declared but 400 / 4 = 100 fit, so 100 are read. No entry reaches past pixelOffset, which
    // itself lies within the file.
    const std::size_t count = std::min<std::size_t>(declared, room);
    std::vector<TRGB> palette(count);
    const uint8_t* p = d + h.paletteStart;
    for (std::size_t i = 0; i < count; ++i, p += h.paletteEntrySize) {
        palette[i] = {p[2], p[1], p[0]};
    }
    return palette;
}

TPixelFormat paletteFormat(unsigned bits) {
    // Depths other than 1 and 4 all give the 8-bit format, so callers must test for 8 bits or
    // fewer first.
    return bits == 1   ? TPixelFormat::pf1bit
           : bits == 4 ? TPixelFormat::pf4bit
                       : TPixelFormat::pf8bit;
}

// Follows the RLE codes until the end-of-bitmap code or until the position leaves the last row.
// Returns the offset just after the bytes read, counted from the start of the file and not of the
// pixel data. Pixels no run touches keep index 0, so `out` must arrive zero-filled.
std::size_t decodeRle(const uint8_t* d, std::size_t n, const Header& h, TBitmap& out) {
    const bool rle8 = h.compression == kBiRle8;
    const int64_t width = h.width, height = h.height;
    const uint8_t* p = d + h.pixelOffset;
    const uint8_t* const end = d + n;
    int64_t x = 0, y = 0;  // y counts rows in file order
    uint8_t* row = out.ScanLine(h.topDown ? 0 : static_cast<int>(height - 1));
    auto moveToRow = [&](int64_t fileRow) {
        y = fileRow;
        // Past the last row the old pointer stays in place; the main loop stops before another
        // pixel is put.
        if (y < height) {
            row = out.ScanLine(static_cast<int>(h.topDown ? y : height - 1 - y));
        }
    };
    // Pixels beyond the row's end or below the last row are dropped.
    auto put = [&](unsigned index) {
        if (x < width) {
            if (rle8) {
                row[x] = static_cast<uint8_t>(index);
            } else if (x & 1) {
                row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xF0) | index);
            } else {
                row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0F) | (index << 4));
            }
        }
        // Counts dropped pixels too, so a run that is too long does not wrap into the next row.
        // Only the end-of-line code sets x back to 0.
        ++x;
    };
    for (;;) {
        if (end - p < 2) {
            invalid("the RLE pixel data ends before the end of the bitmap");
        }
        const unsigned count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i) {
                // In RLE4 the value byte holds two alternating pixels, high nibble first: a count
                // of 5 with 0x12 gives 1, 2, 1, 2, 1, whether x is even or odd.
                put(rle8 ? value : ((i & 1) ? value & 15 : value >> 4));
            }
            continue;
        }
        // A zero count is an escape: 0 ends the line, 1 ends the bitmap, 2 is a delta, and 3 or
        // more announces that many literal pixels.
        if (value == 0) {
            x = 0;
            moveToRow(y + 1);
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (end - p < 2) {
                invalid("the RLE pixel data ends inside a delta");
            }
            // A delta moves relative to the current position and does not reset x. Rows count in
            // file order, so in a bottom-up picture it moves upwards.
            x += p[0];
            moveToRow(y + p[1]);
            p += 2;
        } else {
            // Five 4-bit pixels take (5 + 1) / 2 = 3 bytes, which are then followed by one pad
            // byte.
            const std::size_t bytes = rle8 ? value : (value + 1) / 2;
            if (static_cast<std::size_t>(end - p) < bytes) {
                invalid("the RLE pixel data ends inside an absolute run");
            }
            for (unsigned i = 0; i < value; ++i) {
                put(rle8 ? p[i] : ((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4));
            }
            p += bytes;
            // Runs are padded to 16 bits; a last pad byte may be missing.
            if ((bytes & 1) && p < end) {
                ++p;
            }
        }
        if (y >= height) {
            break;  // nothing more can land inside the bitmap
        }
    }
    return static_cast<std::size_t>(p - d);
}

struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    int bits = 0;  // width of the mask shifted down
};

// Mask 0x07E0 gives shift 5 and 6 bits. A mask with gaps counts its whole span. A zero mask keeps
// shift 0, because countr_zero would return 32, which is too far to shift a 32-bit value.
Channel channelOf(uint32_t mask) {
    Channel c{mask, 0, 0};
    if (mask != 0) {
        c.shift = static_cast<unsigned>(std::countr_zero(mask));
        c.bits = std::bit_width(mask >> c.shift);
    }
    return c;
}

// Repeats the channel's bits down to 8, as 5- and 6-bit channels widen elsewhere, so that
// full scale stays 255.
uint8_t scaleChannel(uint32_t pixel, const Channel& c) {
    // An absent channel reads as 0. Without this return the loop below would never end, since
    // `filled` would not grow.
    if (c.bits == 0) {
        return 0;
    }
    const uint32_t v = (pixel & c.mask) >> c.shift;
    // Wide channels keep their top eight bits: a 10-bit 1023 is shifted by 2 and gives 255.
    if (c.bits >= 8) {
        return static_cast<uint8_t>(v >> (c.bits - 8));
    }
    uint32_t wide = 0;
    int filled = 0;
    // A 3-bit 101 is repeated to 101101101, nine bits; dropping the one surplus bit leaves
    // 10110110, which is 182.
    while (filled < 8) {
        wide = (wide << c.bits) | v;
        filled += c.bits;
    }
    return static_cast<uint8_t>(wide >> (filled - 8));
}

// Expands each 16- or 32-bit pixel to four bytes, so `out` must have a 32-bit layout. Afterwards
// the masks are no longer needed to read the picture.
void unpackMasked(const uint8_t* src, std::size_t stride, const Header& h, TBitmap& out) {
    std::array<Channel, 4> ch;
    for (int i = 0; i < 4; ++i) {
        ch[i] = channelOf(h.masks[i]);
    }
    const unsigned bytesPerPixel = h.bits / 8;
    for (int64_t y = 0; y < h.height; ++y, src += stride) {
        uint8_t* dst = out.ScanLine(static_cast<int>(h.topDown ? y : h.height - 1 - y));
        const uint8_t* s = src;
        for (int64_t x = 0; x < h.width; ++x, s += bytesPerPixel, dst += 4) {
            const uint32_t v = bytesPerPixel == 2 ? le16(s) : le32(s);
            // Channels are numbered red, green, blue, alpha like the masks, while the bitmap
            // stores blue first.
            dst[0] = scaleChannel(v, ch[2]);
            dst[1] = scaleChannel(v, ch[1]);
            dst[2] = scaleChannel(v, ch[0]);
            dst[3] = scaleChannel(v, ch[3]);
        }
    }
}

bool masksAre(const Header& h, uint32_t r, uint32_t g, uint32_t b) {
    return h.masks[0] == r && h.masks[1] == g && h.masks[2] == b;
}

// Looks for a format whose rows match the file's, so that they can be copied as they are; other
// masks lead to pfCustom and unpackMasked. Without masks, 16 bits means the 15-bit layout. The
// alpha mask plays no part in the choice.
TPixelFormat directFormat(const Header& h) {
    const bool fields = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
    switch (h.bits) {
        case 16:
            if (!fields || masksAre(h, 0x7C00, 0x03E0, 0x001F)) {
                return TPixelFormat::pf15bit;
            }
            return masksAre(h, 0xF800, 0x07E0, 0x001F) ? TPixelFormat::pf16bit
                                                       : TPixelFormat::pfCustom;
        case 24:
            return TPixelFormat::pf24bit;
        default:
            return !fields || masksAre(h, 0xFF0000, 0x00FF00, 0x0000FF) ? TPixelFormat::pf32bit
                                                                        : TPixelFormat::pfCustom;
    }
}

// The checks of a file's pixel data before its bitmap is made.
void checkPixelData(const Header& h, TPixelFormat format, std::size_t size) {
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    // The length of RLE data cannot be told from the picture's size, so decodeRle checks its input
    // as it reads instead.
    const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
    const std::size_t stride = rowBytesFor(width, static_cast<int>(h.bits));
    // Leaves out the padding: 5 x 2 pixels at 24 bits have a stride of 16 and 15 bytes of row
    // data, so 16 + 15 = 31 bytes are enough.
    const std::size_t rowData = (static_cast<std::size_t>(width) * h.bits + 7) / 8;
    // Cannot wrap, because parseHeader refuses an offset beyond the end.
    const std::size_t have = size - h.pixelOffset;
    // The last row's padding is often left out; its pixels are not. Checked before the bitmap
    // is made: a header of a few bytes must not cost the memory of its picture.
    if (!rle && have < stride * static_cast<std::size_t>(height - 1) + rowData) {
        invalid("the pixel data is truncated (" + std::to_string(have) + " of " +
                std::to_string(stride * static_cast<std::size_t>(height)) + " bytes)");
    }
    // The bitmap beside the file's bytes, which the caller holds while this runs.
    checkMemoryBudget(
        rowBytesFor(width, bitsPerPixel(format)) * static_cast<std::size_t>(height) + size, "BMP");
}

}  // namespace

// Tells where plain 24-bit rows lie in a file without decoding them. Other formats give nullopt,
// but a header that is not valid throws, just as in decodeBmp.
std::optional<BmpRows> bmpRowsOf(const uint8_t* head, std::size_t fileSize) {
    // Every field parseHeader reads lies in the first kBmpHeadBytes; the sizes it checks are
    // the file's.
    const Header h = parseHeader(head, fileSize);
    const TPixelFormat format = h.bits <= 8 ? paletteFormat(h.bits) : directFormat(h);
    if (format != TPixelFormat::pf24bit || h.compression != kBiRgb) {
        return std::nullopt;
    }
    checkPixelData(h, format, fileSize);
    BmpRows rows;
    rows.width = static_cast<int>(h.width);
    rows.height = static_cast<int>(h.height);
    rows.topDown = h.topDown;
    rows.offset = h.pixelOffset;
    // The stride includes padding and rowData does not: a width of 5 gives 16 and 15.
    rows.stride = rowBytesFor(rows.width, 24);
    rows.rowData = static_cast<std::size_t>(rows.width) * 3;
    return rows;
}

// Builds and returns a new bitmap, so a throw at any stage leaves the caller's own bitmap alone.
// `consumed` may be null; otherwise it receives the offset just after the picture's bytes.
TBitmap decodeBmp(const uint8_t* data, std::size_t size, std::size_t* consumed) {
    const Header h = parseHeader(data, size);
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    const TPixelFormat format = h.bits <= 8 ? paletteFormat(h.bits) : directFormat(h);
    const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
    const std::size_t stride = rowBytesFor(width, static_cast<int>(h.bits));
    const std::size_t rowData = (static_cast<std::size_t>(width) * h.bits + 7) / 8;
    const std::size_t have = size - h.pixelOffset;
    checkPixelData(h, format, size);
    // Allocated only after the checks, and with the zero-filling constructor, which decodeRle
    // needs for the pixels it skips.
    TBitmap out(width, height, format);
    if (h.bits <= 8) {
        out.SetPalette(readPalette(data, h));
    }
    std::size_t used;
    if (rle) {
        used = decodeRle(data, size, h, out);
    } else {
        const uint8_t* src = data + h.pixelOffset;
        if (format == TPixelFormat::pfCustom) {
            unpackMasked(src, stride, h, out);
        } else {
            // Same row layout as the file: one copy per row, flipped when bottom-up.
            for (int y = 0; y < height; ++y, src += stride) {
                std::memcpy(out.ScanLine(h.topDown ? y : height - 1 - y), src, rowData);
            }
        }
        // Capped at what is there, since the last row's padding may be missing; otherwise
        // LoadFromStream would move its position past the end of the data.
        used = h.pixelOffset + std::min(have, stride * static_cast<std::size_t>(height));
    }
    if (consumed != nullptr) {
        *consumed = used;
    }
    return out;
}

namespace {

struct Layout {
    unsigned bits = 24;
    uint32_t compression = kBiRgb;
    std::size_t paletteCount = 0;
    uint32_t colorsUsed = 0;
    std::size_t masksSize = 0;
    std::size_t offset = 0;
    std::size_t stride = 0;
    std::size_t imageSize = 0;
    std::size_t total = 0;
};

// Settles the sizes before anything is written, so that callers can allocate `total` bytes once
// and encodeInto needs no checks of its own.
Layout layoutFor(const TBitmap& bitmap) {
    if (bitmap.Empty()) {
        throw EInvalidGraphic("Cannot save an empty bitmap as BMP");
    }
    Layout l;
    switch (bitmap.PixelFormat()) {
        case TPixelFormat::pf1bit:
            l.bits = 1;
            break;
        case TPixelFormat::pf4bit:
            l.bits = 4;
            break;
        case TPixelFormat::pf8bit:
            l.bits = 8;
            break;
        case TPixelFormat::pf15bit:
            l.bits = 16;
            break;
        case TPixelFormat::pf16bit:
            l.bits = 16;
            // Without masks a 16-bit BMP is read as 15-bit colour, so the 5-6-5 layout has to
            // state its three masks, 4 bytes each.
            l.compression = kBiBitfields;
            l.masksSize = 12;
            break;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit:
            l.bits = 24;
            break;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom:
            l.bits = 32;
            break;
    }
    if (l.bits <= 8) {
        const std::size_t full = std::size_t{1} << l.bits;
        l.paletteCount = std::min(bitmap.Palette().size(), full);
        if (l.paletteCount == 0) {
            l.paletteCount = full;  // all black, as the missing entries read
        } else if (l.paletteCount < full) {
            // Set only for a short palette; a full one leaves 0, which readPalette takes as full.
            l.colorsUsed = static_cast<uint32_t>(l.paletteCount);
        }
    }
    // A 4-bit bitmap with 10 colours has its pixels at 14 + 40 + 0 + 4 * 10 = 94.
    l.offset = kFileHeaderSize + kInfoHeaderSize + l.masksSize + 4 * l.paletteCount;
    l.stride = rowBytesFor(bitmap.Width(), static_cast<int>(l.bits));
    l.imageSize = l.stride * static_cast<std::size_t>(bitmap.Height());
    l.total = l.offset + l.imageSize;
    return l;
}

// Fills all `l.total` bytes at `d`, so `d` may be uninitialised.
void encodeInto(const TBitmap& bitmap, const Layout& l, uint8_t* d) {
    const int width = bitmap.Width(), height = bitmap.Height();
    // Zeroes everything before the pixels, so header fields not set below, the fourth byte of
    // palette entries and missing entries are 0.
    std::memset(d, 0, l.offset);
    d[0] = 'B';
    d[1] = 'M';
    put32(d + 2, static_cast<uint32_t>(l.total));
    put32(d + 10, static_cast<uint32_t>(l.offset));
    uint8_t* ih = d + kFileHeaderSize;
    put32(ih, kInfoHeaderSize);
    put32(ih + 4, static_cast<uint32_t>(width));
    // A positive height marks the rows as bottom-up, which must agree with the reversed row order
    // in the copy loop below.
    put32(ih + 8, static_cast<uint32_t>(height));
    put16(ih + 12, 1);
    put16(ih + 14, l.bits);
    put32(ih + 16, l.compression);
    put32(ih + 20, static_cast<uint32_t>(l.imageSize));
    put32(ih + 32, l.colorsUsed);
    uint8_t* p = ih + kInfoHeaderSize;
    if (l.masksSize != 0) {
        put32(p, 0xF800);
        put32(p + 4, 0x07E0);
        put32(p + 8, 0x001F);
        p += l.masksSize;
    }
    const std::vector<TRGB>& palette = bitmap.Palette();
    // The position advances for missing entries too, so that it ends exactly at the pixel offset.
    for (std::size_t i = 0; i < l.paletteCount; ++i, p += 4) {
        if (i < palette.size()) {
            p[0] = palette[i].b;
            p[1] = palette[i].g;
            p[2] = palette[i].r;
        }
    }
    const std::size_t rowData = (static_cast<std::size_t>(width) * l.bits + 7) / 8;
    for (int y = 0; y < height; ++y, p += l.stride) {
        std::memcpy(p, bitmap.ScanLine(height - 1 - y), rowData);
        // Clears the padding in the output instead of copying the bitmap's own padding bytes.
        std::memset(p + rowData, 0, l.stride - rowData);
    }
}

// The file's bytes in a buffer left uninitialised before the read: pictures are large.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    std::size_t size = 0;
};

FileBytes readFile(const std::string& path, FileIdentity* identity) {
    InputFile file(path);
    if (identity != nullptr) {
        *identity = file.identity();
    }
    // One spare byte shows whether the file grew since fstat; a BMP file says its own size,
    // so a file that outgrew the buffer is read again the slow way.
    const std::size_t capacity = static_cast<std::size_t>(file.size()) + 1;
    FileBytes out{std::make_unique_for_overwrite<uint8_t[]>(capacity), 0};
    out.size = file.readFully(out.data.get(), capacity);
    // The read ended before the spare byte, so the buffer holds the file to its end.
    if (out.size < capacity) {
        return out;
    }
    std::vector<uint8_t> all = readWholeFile(path);
    out.data = std::make_unique_for_overwrite<uint8_t[]>(all.size());
    std::memcpy(out.data.get(), all.data(), all.size());
    out.size = all.size();
    return out;
}

}  // namespace

std::vector<uint8_t> encodeBmp(const TBitmap& bitmap) {
    const Layout l = layoutFor(bitmap);
    std::vector<uint8_t> out(l.total);
    encodeInto(bitmap, l, out.data());
    return out;
}

void TBitmap::LoadFromFile(const std::string& path, FileIdentity* identity) {
    // Reading and decoding finish before the assignment, so an exception in either leaves this
    // bitmap as it was.
    const FileBytes bytes = readFile(path, identity);
    *this = decodeBmp(bytes.data.get(), bytes.size);
}

void TBitmap::LoadFromStream(TMemoryStream& stream) {
    // The picture is decoded from the current position, and its offsets count from there, not from
    // the start of the stream.
    const std::size_t start = stream.Position();
    std::size_t used = 0;
    TBitmap decoded =
        decodeBmp(stream.Memory() + std::min(start, stream.Size()), stream.Remaining(), &used);
    *this = std::move(decoded);
    // `used` is relative to `start`, so the position lands just after the picture and whatever
    // follows can be read next. After a failed decode this line is not reached and the position
    // stays.
    stream.SetPosition(start + used);
}

void TBitmap::SaveToFile(const std::string& path, const AtomicFile::Options& options) const {
    // Throws for an empty bitmap before writeFileAtomically is called, so an existing file is not
    // replaced by nothing.
    const Layout l = layoutFor(*this);
    // Zeroing can be skipped because encodeInto writes each of the `total` bytes.
    const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(l.total);
    encodeInto(*this, l, bytes.get());
    writeFileAtomically(path, bytes.get(), l.total, options);
}

void TBitmap::SaveToStream(TMemoryStream& stream) const {
    const Layout l = layoutFor(*this);
    // Encoded in place at the stream's position, as a Write of the same bytes would land.
    const std::size_t start = stream.Position();
    // Grows the stream only when it is too short; bytes after the encoded picture stay as they
    // were.
    if (stream.Size() < start + l.total) {
        stream.SetSize(start + l.total);
    }
    // Memory() is asked for after SetSize, because growing may move the buffer.
    encodeInto(*this, l, stream.Memory() + start);
    stream.SetPosition(start + l.total);
}

}  // namespace lumaq
