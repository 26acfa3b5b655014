#pragma once
// How close a re-encoding is to its original: PSNR over the samples and SSIM on the luma plane
// (Wang et al. 2004: an 11 x 11 Gaussian window of sigma 1.5, K1 0.01, K2 0.03, data range
// 255, averaged over the window positions wholly inside the picture). Both read the two
// pictures in place, a band of rows at a time; SSIM spreads its bands over threads.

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

// The mean structural similarity of the luma planes, Y = 0.299 R + 0.587 G + 0.114 B.
// `threads` 0 uses every processor.
double ssim(const TBitmap& original, const TBitmap& other, unsigned threads = 0);

}  // namespace lumaq::metrics
