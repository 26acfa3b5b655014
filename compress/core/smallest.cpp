/*
 * Encodes a picture with the smallest encoder and measures how close the decoded JPEG stays to the
 * original. One path makes the finished file, or a preview with its size and ratio. The other
 * takes a SmallestEncoder already made of the picture, quantises it at a quality and computes
 * SSIM, either over the picture in bands or over sampled bands only. Bands are encoded and decoded
 * separately, so the measuring callbacks must map each one back to its rows in the original.
 */
#include "compress/core/smallest.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "compress/core/metrics.h"
#include "compress/core/targets.h"

namespace lumaq::preview {

std::vector<uint8_t> encodeSmallestJpeg(const TBitmap& picture, int quality, bool grey,
                                        const JpegMetadata* keep) {
    SmallestSettings settings;
    settings.quality = quality;
    settings.grey = grey;
    settings.keep = keep;
    std::vector<uint8_t> bytes = encodeSmallest(picture, settings);
    if (bytes.empty()) {
        // An empty picture has no JPEG form; writing nothing over a file would lose it.
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    return bytes;
}

Compressed compressSmallest(const TBitmap& picture, int quality, bool grey, std::uint64_t fileSize,
                            const JpegMetadata* keep) {
    Compressed out;
    // Encoded in colour even when grey is asked: grey only changes the decoding below, so newSize
    // and ratio are those of the colour file.
    const std::vector<uint8_t> bytes = encodeSmallestJpeg(picture, quality, false, keep);
    out.newSize = bytes.size();
    // The fraction is dropped: 300 bytes against a fileSize of 901 give 33.
    out.ratio = ratioPercent(out.newSize, fileSize);
    out.hint = compressedHint(picture.Width(), picture.Height(), out.newSize, out.ratio);
    TJPEGImage decoded;
    decoded.LoadFromBytes(std::vector<uint8_t>(bytes));
    decoded.SetGrayscale(grey);  // as the window's preview decodes it
    out.bitmap = decoded.TakeBitmap();
    return out;
}

// Quantises for one quality and leaves the measuring to smallestSsimOf; a caller that already
// holds levels can call that directly.
double smallestSsimAt(const SmallestEncoder& encoder, const TBitmap& original, int quality,
                      bool grey, double rejectBelow, targets::BandLosses* losses) {
    SmallestSettings settings;
    settings.quality = quality;
    settings.grey = grey;
    return smallestSsimOf(encoder, encoder.quantise(settings), original, grey, rejectBelow, losses);
}

double smallestSsimOf(const SmallestEncoder& encoder, const SmallestLevels& levels,
                      const TBitmap& original, bool grey, double rejectBelow,
                      targets::BandLosses* losses) {
    const int width = original.Width();
    const int height = original.Height();
    if (grey || encoder.width() != width || encoder.height() != height) {
        // A grey decoding dithers its levels, carrying each row's error into the next, so it
        // is measured whole; so is a picture the encoder was not made of (ssim() refuses it).
        SmallestSettings settings;
        settings.quality = levels.quality();
        settings.grey = grey;
        settings.pixelsOnly = true;
        // rejectBelow and losses play no part on this path.
        return targets::ssimOf(original, encoder.write(levels, settings), grey);
    }
    metrics::requireSsimWindow(original);
    // Bands as in targets::trialSsim: each with one MCU row of each neighbour, so that its
    // inner rows decode as the whole file's.
    constexpr int radius = metrics::kWindow / 2;
    const int bandRows = targets::bandRowsFor(height, encoder.threads(), rejectBelow > 0);
    // Rounded up so that a short last band counts: 100 rows in bands of 48 make 3, the last
    // holding rows 96 to 99.
    const int count = (height + bandRows - 1) / bandRows;
    const std::vector<int> order = targets::bandOrder(count, bandRows, losses);
    // Filled in the sequence of order, so one index finds both a band's number in order and its
    // widened rows in bands.
    std::vector<SmallestEncoder::RowBand> bands;
    for (const int band : order) {
        const int top = band * bandRows;
        const int bottom = std::min(height, top + bandRows);
        bands.push_back({std::max(0, top - targets::kBlockRows),
                         std::min(height, bottom + targets::kBlockRows)});
    }
    targets::BandTally tally(width, height, rejectBelow, losses);
    encoder.encodeBands(levels, bands, [&](std::size_t index, std::vector<uint8_t> bytes) {
        const int band = order[index];
        const int top = band * bandRows;
        // Only rows whose window fits inside the picture's height are measured. A short last band
        // may have none: with rows 96 to 99 of 100 and a radius of 5, first is 96 and last 95, so
        // nothing is added to the tally.
        const int first = std::max(top, radius);
        const int last = std::min(top + bandRows, height - radius);
        if (first >= last) {
            return true;
        }
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::move(bytes));
        const TBitmap decoded = jpeg.TakeBitmap();
        // Row 0 of decoded is picture row bands[index].from, not top, because of the neighbour
        // rows; passing it keeps both pictures aligned.
        metrics::ssimRowSums(original, 0, decoded, bands[index].from, first, last,
                             tally.rowSums(first));
        // The row sums must be filled in before the band is added.
        return tally.add(band, first, last);
    });
    return tally.figure();
}

double smallestSampledSsim(const SmallestEncoder& encoder, const TBitmap& original, int quality,
                           bool grey) {
    const int width = original.Width();
    const int height = original.Height();
    metrics::requireSsimWindow(original);
    // A size mismatch also goes this way, since smallestSsimOf then measures the whole picture.
    if (!targets::samplePays(height) || encoder.width() != width || encoder.height() != height) {
        return smallestSsimAt(encoder, original, quality, grey);
    }
    SmallestSettings settings;
    settings.quality = quality;
    settings.grey = grey;
    settings.pixelsOnly = true;
    constexpr int radius = metrics::kWindow / 2;
    // As targets::sampledSsim measures its cells.
    constexpr int rows = targets::kSampleMeasured;
    const std::vector<int> tops = targets::sampleBandTops(height);
    std::vector<SmallestEncoder::RowBand> bands;
    for (const int top : tops) {
        bands.push_back({top, top + targets::kSampleRows});
    }
    // One slot for each measured row. Each band writes only its own stretch, from index * rows, so
    // the total does not depend on the order in which bands arrive.
    std::vector<double> sums(tops.size() * rows, 0.0);
    encoder.sampleBands(settings, bands, [&](std::size_t index, std::vector<uint8_t> bytes) {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::move(bytes));
        if (grey) {
            jpeg.SetPixelFormat(TPixelFormat::pf8bit);
        }
        const TBitmap decoded = jpeg.TakeBitmap();
        const int top = tops[index];
        // Measuring starts kSampleSkip rows below the band's top, away from the edge where it was
        // cut.
        metrics::ssimRowSums(original, 0, decoded, top, top + targets::kSampleSkip,
                             top + targets::kSampleSkip + rows, sums.data() + index * rows);
        return true;
    });
    // Mean over all windows: each row has width - 2 * radius centres, so 40 row sums at width 1000
    // and radius 5 are divided by 40 * 990 = 39600.
    return std::accumulate(sums.begin(), sums.end(), 0.0) /
           (double(sums.size()) * double(width - 2 * radius));
}

}  // namespace lumaq::preview
