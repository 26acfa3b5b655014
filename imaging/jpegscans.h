#pragma once
// Writing quantised DCT coefficients as a JPEG file: libjpeg's coefficient interface with
// Huffman tables made for the picture, trying a few scan scripts and keeping the smallest.
// Internal to imaging/: the lossless rewrite and the rate-distortion encoder share it.

#include <cstdint>
#include <vector>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "imaging/jpeg.h"

namespace lumaq::jpegscans {

// Sets a fresh compress object's parameters (size, components, sampling, quantisation
// tables) before the coefficients are written. Runs inside the guard: it may raise libjpeg
// errors, never a C++ exception.
using Setup = void (*)(j_compress_ptr cinfo, const void* context);

struct Written {
    std::vector<uint8_t> bytes;
    bool progressive = false;
};

// The smallest of the sequential file and a few progressive ones of `coefficients` (one
// array per component, as `setup` lays them out), each with optimal Huffman tables, with the
// markers and density of `keep` when given. `progressive` false tries the sequential file
// only. The scripts are written on up to `threads` threads (0: one a script). Throws EJPEG.
Written writeSmallest(Setup setup, const void* context, jvirt_barray_ptr* coefficients,
                      const JpegMetadata* keep, bool progressive = true, unsigned threads = 0);

// The sequential file of `coefficients` with libjpeg's standard Huffman tables and no markers:
// one pass, for a measure that only decodes it. Throws EJPEG.
std::vector<uint8_t> writeQuick(Setup setup, const void* context, jvirt_barray_ptr* coefficients);

}  // namespace lumaq::jpegscans
