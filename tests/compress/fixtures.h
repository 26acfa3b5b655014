#pragma once
// Picture files made in code for the preview and command-line tests.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace lumaq::fixtures {

// A smooth colour picture, so JPEG sizes react to the quality.
inline TBitmap photo(int width, int height) {
    TBitmap b(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
            row[3 * x + 1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1));
            row[3 * x + 2] = static_cast<uint8_t>(((x + y) * 7) & 0xFF);
        }
    }
    return b;
}

// `photo` brought to another pixel format (palette formats by the project's quantiser).
inline TBitmap photoIn(int width, int height, TPixelFormat format) {
    TBitmap b = photo(width, height);
    b.SetPixelFormat(format);
    return b;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write fixture " + path);
    }
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bitmap's colours as a binary PPM, the input of cjpeg.
inline void writePpm(const std::string& path, const TBitmap& b) {
    std::vector<uint8_t> bytes;
    const std::string head =
        "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
    bytes.assign(head.begin(), head.end());
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = b.Pixel(x, y);
            bytes.insert(bytes.end(), {c.r, c.g, c.b});
        }
    }
    writeBytes(path, bytes);
}

// Standard output of a shell command; throws when it fails.
inline std::string runTool(const std::string& command) {
    struct Closer {
        void operator()(FILE* f) const { ::pclose(f); }
    };
    std::unique_ptr<FILE, Closer> pipe(::popen(command.c_str(), "r"));
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) {
        out.append(buf, n);
    }
    const int status = ::pclose(pipe.release());
    if (status != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return out;
}

// One marker segment of a JPEG file: its code (0xE0..0xEF, 0xFE) and payload.
struct Segment {
    uint8_t code;
    std::vector<uint8_t> payload;
};

inline std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The JPEG file with `segments` inserted after its SOI and a leading JFIF APP0, in order.
inline std::vector<uint8_t> withSegments(std::vector<uint8_t> jpeg,
                                         const std::vector<Segment>& segments) {
    std::size_t at = 2;
    if (jpeg.size() > 11 && jpeg[2] == 0xFF && jpeg[3] == 0xE0 &&
        std::string(jpeg.begin() + 6, jpeg.begin() + 11) == std::string("JFIF\0", 5)) {
        at += 2 + (static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5]);
    }
    std::vector<uint8_t> insert;
    for (const Segment& s : segments) {
        const std::size_t length = s.payload.size() + 2;
        insert.insert(insert.end(), {0xFF, s.code, static_cast<uint8_t>(length >> 8),
                                     static_cast<uint8_t>(length & 0xFF)});
        insert.insert(insert.end(), s.payload.begin(), s.payload.end());
    }
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
    return jpeg;
}

// An EXIF APP1 payload holding one tag: the orientation.
inline std::vector<uint8_t> exifOrientation(uint16_t orientation) {
    std::vector<uint8_t> p = {'E',
                              'x',
                              'i',
                              'f',
                              0,
                              0,  // header
                              'M',
                              'M',
                              0,
                              42,
                              0,
                              0,
                              0,
                              8,  // big-endian TIFF
                              0,
                              1,  // one entry
                              0x01,
                              0x12,
                              0,
                              3,
                              0,
                              0,
                              0,
                              1,  // Orientation, SHORT
                              static_cast<uint8_t>(orientation >> 8),
                              static_cast<uint8_t>(orientation & 0xFF),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};  // no next IFD
    return p;
}

// An ICC profile of `size` bytes (a header a reader accepts, then noise), cut into APP2
// "ICC_PROFILE" chunks as a camera writes a big one.
inline std::vector<uint8_t> iccProfile(std::size_t size) {
    std::vector<uint8_t> icc(size);
    uint32_t x = 12345;
    for (uint8_t& b : icc) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    for (int i = 0; i < 4; ++i) {
        icc[static_cast<std::size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    const char* fields = "lcms\x04\x30\0\0mntrRGB XYZ ";
    std::copy(fields, fields + 20, icc.begin() + 4);
    std::copy_n("acsp", 4, icc.begin() + 36);
    return icc;
}
inline std::vector<Segment> iccSegments(const std::vector<uint8_t>& icc) {
    constexpr std::size_t kChunk = 65519;  // 65535 less the length and the 14-byte tag
    const std::size_t count = (icc.size() + kChunk - 1) / kChunk;
    std::vector<Segment> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> p = bytesOf(std::string("ICC_PROFILE\0", 12));
        p.push_back(static_cast<uint8_t>(i + 1));
        p.push_back(static_cast<uint8_t>(count));
        const std::size_t from = i * kChunk, to = std::min(icc.size(), from + kChunk);
        p.insert(p.end(), icc.begin() + static_cast<std::ptrdiff_t>(from),
                 icc.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back({0xE2, std::move(p)});
    }
    return out;
}

// The JFIF density of a file made by cjpeg set to `unit`, `x` by `y`.
inline void setJfifDensity(std::vector<uint8_t>& jpeg, uint8_t unit, uint16_t x, uint16_t y) {
    if (jpeg.size() < 20 || jpeg[3] != 0xE0) {
        throw std::runtime_error("no JFIF marker to change");
    }
    jpeg[13] = unit;
    jpeg[14] = static_cast<uint8_t>(x >> 8);
    jpeg[15] = static_cast<uint8_t>(x & 0xFF);
    jpeg[16] = static_cast<uint8_t>(y >> 8);
    jpeg[17] = static_cast<uint8_t>(y & 0xFF);
}

// A GIF file in which every pixel code follows a clear code, so no LZW table is ever built:
// simple to write here, and still a valid stream any decoder must read.
struct GifFrame {
    std::vector<uint8_t> indices;  // width * height palette indices
};
inline std::vector<uint8_t> gifBytes(int width, int height, const std::vector<TRGB>& palette,
                                     const std::vector<GifFrame>& frames) {
    int bits = 1;
    while ((1 << bits) < static_cast<int>(palette.size())) {
        ++bits;
    }
    const int minCodeSize = bits < 2 ? 2 : bits;
    const int codeWidth = minCodeSize + 1;
    const unsigned clear = 1u << minCodeSize;
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&out](int v) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    le16(width);
    le16(height);
    out.push_back(static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
    out.push_back(0);
    out.push_back(0);
    for (int i = 0; i < (1 << bits); ++i) {
        const TRGB c = i < static_cast<int>(palette.size()) ? palette[i] : TRGB{};
        out.insert(out.end(), {c.r, c.g, c.b});
    }
    for (const GifFrame& frame : frames) {
        out.push_back(0x2C);
        le16(0);
        le16(0);
        le16(width);
        le16(height);
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(minCodeSize));
        std::vector<uint8_t> data;
        uint32_t acc = 0;
        int accBits = 0;
        auto put = [&](unsigned code) {
            acc |= code << accBits;
            accBits += codeWidth;
            while (accBits >= 8) {
                data.push_back(static_cast<uint8_t>(acc & 0xFF));
                acc >>= 8;
                accBits -= 8;
            }
        };
        for (uint8_t index : frame.indices) {
            put(clear);
            put(index);
        }
        put(clear + 1);
        if (accBits > 0) {
            data.push_back(static_cast<uint8_t>(acc & 0xFF));
        }
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = data.size() - at < 255 ? data.size() - at : 255;
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

// A frame of one colour index.
inline GifFrame solidFrame(int width, int height, uint8_t index) {
    return GifFrame{std::vector<uint8_t>(static_cast<std::size_t>(width) * height, index)};
}

}  // namespace lumaq::fixtures
