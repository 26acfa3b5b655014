#pragma once
// Fewer bytes for a JPEG file without changing a pixel: its quantised coefficients are kept as
// they are and written again with Huffman tables made for them, as a progressive file when
// that comes out smaller. Nothing is decoded to pixels or encoded again.

#include <cstdint>
#include <vector>

#include "imaging/jpeg.h"

namespace lumaq {

struct LosslessRewrite {
    std::vector<uint8_t> bytes;
    bool progressive = false;  // the smallest rewrite was a progressive one
    // libjpeg warned of damaged or missing data while reading the coefficients (see
    // TJPEGImage::Damaged); the rewrite would make the made-up part look whole.
    bool damaged = false;
    // A progressive file whose scans stop short of some coefficient's bits. Decoders smooth
    // such a picture across blocks; the rewrite is complete, so it would decode to other pixels.
    bool incomplete = false;
};

// The JPEG file `data` rewritten from its coefficients, with the markers and density of
// `keep` (none when null) after libjpeg's own JFIF or Adobe marker. Restart markers and
// arithmetic coding are not kept: the rewrite is sequential or progressive Huffman coding.
// Throws EJPEG, or ENotEnoughMemory beyond the size limits and the memory budget.
LosslessRewrite rewriteJpegLossless(const std::vector<uint8_t>& data, const JpegMetadata* keep);

}  // namespace lumaq
