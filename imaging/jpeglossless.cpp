/*
 * Reads a JPEG's quantised coefficients under the error guard and passes them on to be written
 * again, without going through pixels. The header is read first, so that size and memory can be
 * checked before libjpeg allocates arrays for the whole picture. One Decompressor lives through
 * the whole rewrite, because it owns both the coefficient arrays and the parameters the writer
 * copies. A guarded read that returns false has left its error in that object, from which the
 * caller raises it.
 */
#include "imaging/jpeglossless.h"

#include "imaging/budget.h"
#include "imaging/jpegguard.h"
#include "imaging/jpegscans.h"
#include "imaging/limits.h"

namespace lumaq {
namespace {

using jpegguard::Decompressor;

bool guardedReadHeader(Decompressor& d, const std::vector<uint8_t>& data) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    // Creation can raise a libjpeg error too, so it also has to come after setjmp.
    d.create();
    jpeg_mem_src(&d.cinfo, data.data(), data.size());
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

bool guardedReadCoefficients(Decompressor& d, jvirt_barray_ptr** out) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    *out = jpeg_read_coefficients(&d.cinfo);
    return true;
}

// The coefficient arrays libjpeg holds for the whole picture, in whole MCUs.
std::uint64_t coefficientBytes(j_decompress_ptr c) {
    std::uint64_t bytes = 0;
    for (int i = 0; i < c->num_components; ++i) {
        const jpeg_component_info& comp = c->comp_info[i];
        // Widened to 64 bits before multiplying, so the byte count of a huge picture does not
        // wrap. A component 5 blocks wide and 3 high with factors of 2 counts as 6 by 4, or 24
        // blocks.
        const std::uint64_t h = static_cast<std::uint64_t>(comp.h_samp_factor);
        const std::uint64_t v = static_cast<std::uint64_t>(comp.v_samp_factor);
        bytes += (comp.width_in_blocks + h - 1) / h * h *
                 ((comp.height_in_blocks + v - 1) / v * v) * sizeof(JBLOCK);
    }
    return bytes;
}

// True when some coefficient of some component is not fully sent by the scans read.
bool scansIncomplete(j_decompress_ptr c) {
    if (!c->progressive_mode || c->coef_bits == nullptr) {
        return false;
    }
    for (int i = 0; i < c->num_components; ++i) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            // libjpeg keeps -1 here for a coefficient no scan has sent, and otherwise the number
            // of low bits still missing; only 0 means complete.
            if (c->coef_bits[i][k] != 0) {
                return true;
            }
        }
    }
    return false;
}

void copySource(j_compress_ptr cinfo, const void* context) {
    jpeg_copy_critical_parameters(static_cast<j_decompress_ptr>(const_cast<void*>(context)), cinfo);
}

}  // namespace

LosslessRewrite rewriteJpegLossless(const std::vector<uint8_t>& data, const JpegMetadata* keep) {
    Decompressor d;
    if (!guardedReadHeader(d, data)) {
        d.raise();
    }
    checkImageSize(d.cinfo.image_width, d.cinfo.image_height, "JPEG");
    // The source's coefficients, and the candidates' bytes (each at most about the source's).
    checkMemoryBudget(coefficientBytes(&d.cinfo) + 3 * data.size() + kMegabyte, "JPEG");
    jvirt_barray_ptr* coefficients = nullptr;
    if (!guardedReadCoefficients(d, &coefficients)) {
        d.raise();
    }
    LosslessRewrite out;
    // Read only now, since the warnings are noted while the coefficients are being read.
    out.damaged = d.err.damaged;
    out.incomplete = scansIncomplete(&d.cinfo);
    jpegscans::Written w = jpegscans::writeSmallest(copySource, &d.cinfo, coefficients, keep);
    out.bytes = std::move(w.bytes);
    out.progressive = w.progressive;
    return out;
}

}  // namespace lumaq
