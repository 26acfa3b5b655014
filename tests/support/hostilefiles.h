#pragma once
// Small files that promise large pictures, made in code for the tests and the benchmark of
// hostile input: a few bytes each, with headers of the declared size and as little data as the
// format lets them have.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg.h"

namespace lumaq::hostile {

using Bytes = std::vector<uint8_t>;

// Byte by byte: GCC's bounds warnings misread an insert at the end of a vector.
inline void append(Bytes& b, std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) {
        b.push_back(x);
    }
}

inline void putLe16(Bytes& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(Bytes& b, std::size_t at, uint32_t v) {
    putLe16(b, at, v & 0xFFFF);
    putLe16(b, at + 2, v >> 16);
}

// Where the first marker 0xFF `code` starts.
inline std::size_t findMarker(const Bytes& file, uint8_t code) {
    for (std::size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == code) {
            return i;
        }
    }
    throw std::runtime_error("marker not found");
}

// A progressive JPEG of 16 x 16 pixels whose frame header says `width` x `height`: every scan
// ends long before the blocks it promises.
inline Bytes progressiveJpegHeader(uint16_t width, uint16_t height, bool grey = false) {
    TBitmap tiny(16, 16, TPixelFormat::pf24bit);
    Bytes file = encodeJpegBitmap(tiny, 75, grey, true);
    const std::size_t sof = findMarker(file, 0xC2);
    file[sof + 5] = static_cast<uint8_t>(height >> 8);
    file[sof + 6] = static_cast<uint8_t>(height);
    file[sof + 7] = static_cast<uint8_t>(width >> 8);
    file[sof + 8] = static_cast<uint8_t>(width);
    return file;
}

// The same, grey, with its last scan repeated until the file holds `scans` scans: each one
// walks every block of the picture.
inline Bytes jpegWithScans(uint16_t width, uint16_t height, int scans) {
    Bytes file = progressiveJpegHeader(width, height, true);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            starts.push_back(i);
        }
    }
    const std::size_t eoi = file.size() - 2;
    const Bytes last(file.begin() + static_cast<long>(starts.back()),
                     file.begin() + static_cast<long>(eoi));
    Bytes out(file.begin(), file.begin() + static_cast<long>(eoi));
    for (int i = static_cast<int>(starts.size()); i < scans; ++i) {
        out.insert(out.end(), last.begin(), last.end());
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// GIF89a with a 2-colour global table; images appended by the functions below.
inline Bytes gifStart(uint16_t width, uint16_t height) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    putLe16(b, 6, width);
    putLe16(b, 8, height);
    return b;
}

inline void appendDescriptor(Bytes& b, uint16_t width, uint16_t height) {
    const std::size_t at = b.size();
    append(b, {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    putLe16(b, at + 5, width);
    putLe16(b, at + 7, height);
}

// An image of `width` x `height` whose data is a clear code and one pixel.
inline void appendTinyImage(Bytes& b, uint16_t width, uint16_t height) {
    appendDescriptor(b, width, height);
    append(b, {2, 2, 0x44, 0x01, 0});  // clear, pixel 1 (codes 4, 1, 3 bits each)
}

// An image of one colour that fills all its pixels with as few codes as LZW allows: strings
// that grow by one pixel each until the table is full, then the longest string again and
// again (a "deferred clear").
inline void appendFilledImage(Bytes& b, uint16_t width, uint16_t height) {
    appendDescriptor(b, width, height);
    b.push_back(2);  // minimum code size
    Bytes data;
    uint64_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t code, int w) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += w;
        while (bits >= 8) {
            data.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    const uint64_t total = static_cast<uint64_t>(width) * height;
    int w = 3;
    put(4, w);
    put(1, w);
    uint64_t done = 1;
    uint32_t next = 6;
    for (uint32_t code = 6; done < total; ++code) {
        const uint32_t c = std::min<uint32_t>(code, 4095);
        put(c, w);
        done += c - 4;  // code c stands for c - 4 pixels of colour 1
        if (next < 4096) {
            ++next;
            if (next >= (1u << w) && w < 12) {
                ++w;
            }
        }
    }
    put(5, w);
    if (bits > 0) {
        data.push_back(static_cast<uint8_t>(acc));
    }
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<long>(at),
                 data.begin() + static_cast<long>(at + n));
    }
    b.push_back(0);
}

// A BMP header of `width` x `height` at `bits` bits: RLE8 with nothing but the end of the
// bitmap, or uncompressed with no pixels at all.
inline Bytes bmpHeader(int32_t width, int32_t height, int bits, bool rle) {
    const uint32_t palette = bits <= 8 ? 4u << bits : 0;
    Bytes b(54 + palette, 0);
    b[0] = 'B';
    b[1] = 'M';
    putLe32(b, 10, 54 + palette);
    putLe32(b, 14, 40);
    putLe32(b, 18, static_cast<uint32_t>(width));
    putLe32(b, 22, static_cast<uint32_t>(height));
    putLe16(b, 26, 1);
    putLe16(b, 28, static_cast<uint32_t>(bits));
    putLe32(b, 30, rle ? 1 : 0);
    if (rle) {
        append(b, {0, 1});  // end of bitmap
    }
    putLe32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

}  // namespace lumaq::hostile
