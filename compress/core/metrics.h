#pragma once
// How close a re-encoding is to its original: PSNR over the samples and SSIM on the luma plane
// (Wang et al. 2004: an 11 x 11 Gaussian window of sigma 1.5, K1 0.01, K2 0.03, data range
// 255, averaged over the window positions wholly inside the picture). Both read the two
// pictures in place, a band of rows at a time; SSIM spreads its bands over threads.

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/errors.h"

namespace lumaq::metrics {

// Two pictures of different sizes, or one too small for the SSIM window.
class EMetricError : public Exception {
    using Exception::Exception;
};

// The window's side; SSIM needs a picture at least this wide and high.
inline constexpr int kWindow = 11;

// True when every palette entry of an 8-bit-or-less picture is grey (JPEG grey decodes so).
bool isGrey(const TBitmap& picture);

// Peak signal-to-noise ratio in dB against a peak of 255: over the grey samples when both
// pictures are grey, otherwise over the red, green and blue samples. Infinity when equal.
double psnr(const TBitmap& original, const TBitmap& other);

// Throws EMetricError for a picture narrower or lower than the SSIM window.
void requireSsimWindow(const TBitmap& picture);

// Which build of the SSIM filter runs: the fastest this processor has (8 floats at a time
// with AVX2 and FMA where present), or the portable one every processor runs. They round
// differently, far within the 1e-4 the figures promise; each gives the same figure for the
// same pictures whatever the threads.
enum class SsimBuild { Fastest, Portable };

// True when SsimBuild::Fastest is a build of its own on this processor.
bool hasFastSsimBuild();

// The mean structural similarity of the luma planes, Y = 0.299 R + 0.587 G + 0.114 B.
// `threads` 0 uses every processor.
double ssim(const TBitmap& original, const TBitmap& other, unsigned threads = 0,
            SsimBuild build = SsimBuild::Fastest);

// The SSIM map summed along each row of window centres first..last-1 into sums[0..]: `a` holds
// the picture's rows from row `aTop` on and `b` from row `bTop` on, each at least kWindow / 2
// rows beyond the band on both sides; they have the same width. A band of the work of ssim();
// a row's sum depends on its own rows only, not on the band it is measured in.
void ssimRowSums(const TBitmap& a, int aTop, const TBitmap& b, int bTop, int first, int last,
                 double* sums, SsimBuild build = SsimBuild::Fastest);

// The mean SSIM from the row sums of every row of window centres, top to bottom.
double ssimFromRowSums(const std::vector<double>& sums, int width);

}  // namespace lumaq::metrics
