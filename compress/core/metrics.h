#pragma once
// How close a re-encoding is to its original: PSNR over the samples and SSIM on the luma plane
// (Wang et al. 2004: an 11 x 11 Gaussian window of sigma 1.5, K1 0.01, K2 0.03, data range
// 255, averaged over the window positions wholly inside the picture). Both read the two
// pictures in place, a band of rows at a time; SSIM spreads its bands over threads.

#include <cstdint>
#include <optional>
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

// What SSIM computes of the original alone, the same against every re-encoding: the windowed
// mean of its luma at every window centre, row by row. Measuring many re-encodings of one
// original with it gives the same figures to the last bit, with a quarter less filtering.
struct SsimSource {
    int width = 0;
    int height = 0;
    std::vector<double> means;  // (height - 10) rows of (width - 10)
};

// The bytes of an SsimSource for a picture of that size.
std::uint64_t ssimSourceBytes(int width, int height);

// The cached statistics of `original` on `threads` threads (0: every processor); nothing when
// they and the picture would not fit in the memory budget together.
std::optional<SsimSource> ssimSource(const TBitmap& original, unsigned threads = 0);

// Throws EMetricError when `source` (may be null) was made from a picture of another size.
void requireSource(const TBitmap& original, const SsimSource* source);

// The mean structural similarity of the luma planes, Y = 0.299 R + 0.587 G + 0.114 B.
// `threads` 0 uses every processor. `source`, when given, is ssimSource(original).
double ssim(const TBitmap& original, const TBitmap& other, unsigned threads = 0,
            const SsimSource* source = nullptr);

// The SSIM map summed along each row of window centres first..last-1 into sums[0..]: `a` holds
// the picture's rows from row `aTop` on and `b` from row `bTop` on, each at least kWindow / 2
// rows beyond the band on both sides; they have the same width. A band of the work of ssim().
// `source`, when given, is the ssimSource() of the whole picture `a` is a band of (aTop 0).
void ssimRowSums(const TBitmap& a, int aTop, const TBitmap& b, int bTop, int first, int last,
                 double* sums, const SsimSource* source = nullptr);

// The mean SSIM from the row sums of every row of window centres, top to bottom.
double ssimFromRowSums(const std::vector<double>& sums, int width);

}  // namespace lumaq::metrics
