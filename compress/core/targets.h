#pragma once
// Choosing the quality by the picture instead of by the number: the lowest quality whose
// re-encoding still looks the same (an SSIM target), or the highest whose stream fits a size.
// Both bisect over 1..100 with at most 7 encodes, reusing the one decoded original.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "compress/core/metrics.h"
#include "imaging/bitmap.h"

namespace lumaq::targets {

// Encodes the original at a quality into the stream that would be written (metadata included).
// With an estimate, a search may run it on a thread of its own beside a measure.
using Encoder = std::function<std::vector<uint8_t>(int quality)>;
// The SSIM of the original's re-encoding at a quality; for a quality that misses the target,
// any figure below the target will do (a step may stop as soon as it cannot reach it).
using Measure = std::function<double(int quality)>;

struct Choice {
    int quality = 0;
    std::vector<uint8_t> stream;
    double ssim = 0;  // for an SSIM target; 0 for a size target
    int encodes = 0;  // how many qualities were measured
};

// A cheap figure near a quality's SSIM, from a sample of the picture. It only steers a search;
// the choice rests on exact figures alone.
using Estimate = std::function<double(int quality)>;

// The lowest quality whose SSIM reaches `target`, tried by `measure`, with its stream from
// `encode`; nothing when even quality 100 misses it. Without `estimate`, bisection: 7 steps.
// With it, the estimates (cached, about seven) say where the target is crossed, and exact
// steps there find a quality that reaches it whose next lower quality does not; while the
// estimates are near, two steps. SSIM is not quite monotone in quality, so where a lower
// quality reaches the target again either search may stop above it, not always at the same
// boundary; where the figures are monotone both give the one answer.
// With `encodeEarly` as well, a quality the estimates say is the choice is encoded beside its
// own step, not only beside the step below it: for machines with processors to spare, as a
// guess that misses costs a whole encode.
std::optional<Choice> lowestQualityForSsim(double target, const Measure& measure,
                                           const Encoder& encode, const Estimate& estimate = {},
                                           bool encodeEarly = false);

// An estimate of trialSsim(original, quality, grey) from a twelfth of the picture: cells of
// 32 rows spread over it (in colour a twelfth of the width each, in grey whole rows), each
// encoded and decoded on its own with its neighbouring block columns, and the windows of its
// inner 20 rows measured, which see the whole file's pixels (in grey, but for the decoder's
// dithering, which starts afresh in each cell); so in colour the estimate misses only by what
// the rest of the picture holds. On a picture too short for a sample to pay (below 768
// rows; samplePays), trialSsim's own figure.
bool samplePays(int height);
// The height of a sample's cells: two MCU rows, of which the windows of the inner
// kSampleRows - kWindow - 1 are measured.
inline constexpr int kSampleRows = 32;
// Of a cell whose top is `top`, the window centres measured are the rows [top +
// kSampleSkip, top + kSampleSkip + kSampleMeasured): their windows reach neither edge row,
// the only rows that decode otherwise than in the whole file (the chroma upsampling sees no
// row beyond).
inline constexpr int kSampleSkip = metrics::kWindow / 2 + 1;
inline constexpr int kSampleMeasured = kSampleRows - 2 * kSampleSkip;
// The tops of a sample of whole rows: the middle band of kSampleRows in every twelve.
std::vector<int> sampleBandTops(int height);
double sampledSsim(const TBitmap& original, int quality, bool grey, unsigned threads = 0);

// The highest quality whose stream holds at most `maxBytes`; nothing when quality 1 is larger.
std::optional<Choice> highestQualityWithin(std::uint64_t maxBytes, const Encoder& encode);

// The SSIM of a stream against the original it was encoded from. `grey` decodes it as grey.
double ssimOf(const TBitmap& original, const std::vector<uint8_t>& stream, bool grey);

// What the steps of one search learn of the picture: how much SSIM each band of rows lost at
// the last step that measured it. A step handed it measures the bands that lost most first,
// so a step that misses its target stops sooner; its figure is the same in any order.
struct BandLosses {
    int bandRows = 0;          // the bands the losses are of
    std::vector<double> lost;  // by band, top to bottom; below 0 where never measured
    std::size_t measured = 0;  // the bands the last step measured
};

// The order in which a step measures `bands` bands of `bandRows` rows: spread over the
// picture (every fourth first), so the rows measured early are a fair sample of it; with
// `losses`, those that lost most at the steps before first (one never measured counts as the
// mean). Resets `losses` when its bands are not these, and its count of bands measured.
std::vector<int> bandOrder(int bands, int bandRows, BandLosses* losses);

// The encoder's tallest block row (4:2:0 colour). Bands start on a multiple of it, so their
// blocks are the whole picture's, and carry one block row of each neighbour: the decoder's
// upsampling blends each chroma row with the next, so only the outer pixel row of that margin
// differs from the whole picture's decoding, and the SSIM window reaches 5 rows out.
inline constexpr int kBlockRows = 16;

// The rows of a band when a step of a picture `height` rows high runs on `threads` threads.
int bandRowsFor(int height, unsigned threads, bool mayReject);

// The sums of one step measured in bands on several threads, and whether it may stop: with
// `rejectBelow` above 0, once the windows measured so far have lost more SSIM than reaching
// `rejectBelow` allows, even were every other window's SSIM 1. `losses`, when given, learns
// each band's loss.
class BandTally {
  public:
    BandTally(int width, int height, double rejectBelow, BandLosses* losses);
    // Where the sums of the row of window centres `row` (and those below it) go.
    double* rowSums(int row) { return sums_.data() + (row - metrics::kWindow / 2); }
    // Counts band `band`'s rows of centres [first, last), once their sums are in; false once
    // the step cannot reach rejectBelow.
    bool add(int band, int first, int last);
    bool stopped() const { return rejected_.load(std::memory_order_relaxed); }
    // The exact SSIM, or when stopped a bound above the exact one and below rejectBelow.
    double figure() const;

  private:
    int width_;
    double rejectBelow_;
    BandLosses* losses_;
    std::vector<double> sums_;
    double windows_ = 0;
    double allowed_ = 0;
    std::mutex lock_;
    double lost_ = 0;
    std::atomic<bool> rejected_ = false;
};

// ssimOf(original, encodeJpegBitmap(original, quality, grey, progressive), grey), the same
// number to the last bit, for either `progressive` (it changes the order of the coefficients,
// not their values). In colour, without the whole re-encoding: bands of rows are encoded and
// decoded on `threads` threads (0: every processor), each with the rows of its neighbours that
// the decoder's upsampling and the SSIM window reach. In grey, the whole picture in turn.
// With `rejectBelow` above 0, colour bands are taken spread over the picture (or those that
// lost most first, by `losses`) and the step stops once the rows measured so far leave it no
// way to reach `rejectBelow`, even were every other window's SSIM 1; it then returns that
// bound, which is below `rejectBelow`. A figure at or above `rejectBelow` is the exact one.
// `losses`, when given, is read for the order and updated with this step's bands.
double trialSsim(const TBitmap& original, int quality, bool grey, unsigned threads = 0,
                 double rejectBelow = 0, BandLosses* losses = nullptr);

}  // namespace lumaq::targets
