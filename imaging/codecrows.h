#pragma once
// Row conversions the readers of the table of formats share.

#include <cstdint>

namespace lumaq::formats {

// Straight (not premultiplied) RGBA over white, rounded: what a JPEG of the picture shows.
inline uint8_t overWhite(unsigned channel, unsigned alpha) {
    return static_cast<uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
}

// `width` RGBA (or BGRA when `bgra`) pixels into BGR, composited over white.
inline void rgbaRowToBgr(const uint8_t* in, uint8_t* out, int width, bool bgra = false) {
    const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = overWhite(in[b], in[3]);
        out[1] = overWhite(in[1], in[3]);
        out[2] = overWhite(in[r], in[3]);
    }
}

// `width` RGB pixels into BGR.
inline void rgbRowToBgr(const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

}  // namespace lumaq::formats
