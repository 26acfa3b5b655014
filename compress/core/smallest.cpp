#include "compress/core/smallest.h"

#include <algorithm>
#include <cmath>
#include <mutex>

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
    const std::vector<uint8_t> bytes = encodeSmallestJpeg(picture, quality, false, keep);
    out.newSize = bytes.size();
    out.ratio = ratioPercent(out.newSize, fileSize);
    out.hint = compressedHint(picture.Width(), picture.Height(), out.newSize, out.ratio);
    TJPEGImage decoded;
    decoded.LoadFromBytes(std::vector<uint8_t>(bytes));
    decoded.SetGrayscale(grey);  // as the window's preview decodes it
    out.bitmap = decoded.TakeBitmap();
    return out;
}

double smallestSsimAt(const SmallestEncoder& encoder, const TBitmap& original, int quality,
                      bool grey, double rejectBelow, targets::BandLosses* losses) {
    SmallestSettings settings;
    settings.quality = quality;
    settings.grey = grey;
    settings.pixelsOnly = true;
    const int width = original.Width();
    const int height = original.Height();
    if (grey || encoder.width() != width || encoder.height() != height) {
        // A grey decoding dithers its levels, carrying each row's error into the next, so it
        // is measured whole; so is a picture the encoder was not made of (ssim() refuses it).
        return targets::ssimOf(original, encoder.encode(settings), grey);
    }
    metrics::requireSsimWindow(original);
    // Bands start on an MCU row, so their blocks are the whole file's, and carry one MCU row of
    // each neighbour: only the outer pixel row of that margin sees the chroma upsampling differ
    // from the whole file's decoding, and the SSIM window reaches 5 rows out.
    constexpr int kBlockRows = 16;
    constexpr int radius = metrics::kWindow / 2;
    static_assert(kBlockRows - 1 >= radius);
    const int threads = static_cast<int>(encoder.threads());
    const bool mayReject = rejectBelow > 0;
    const int perThread = (height + threads - 1) / threads;
    // At most 256 rows when a step may stop early, so that it can stop after a small share.
    const int bandRows = std::clamp((perThread + kBlockRows - 1) / kBlockRows * kBlockRows, 64,
                                    mayReject ? 256 : 512);
    const int count = (height + bandRows - 1) / bandRows;
    const std::vector<int> order = targets::bandOrder(count, bandRows, losses);
    std::vector<SmallestEncoder::RowBand> bands;
    for (const int band : order) {
        const int top = band * bandRows;
        const int bottom = std::min(height, top + bandRows);
        bands.push_back({std::max(0, top - kBlockRows), std::min(height, bottom + kBlockRows)});
    }
    std::vector<double> sums(static_cast<std::size_t>(height - 2 * radius), 0.0);
    const double windows = double(sums.size()) * double(width - 2 * radius);
    // As in targets::trialSsim: a margin far above the rounding of the sums, so that a stop
    // never turns away a quality that reaches rejectBelow.
    const double allowed = (1.0 - rejectBelow) * windows + 1e-7 * windows;
    std::mutex lock;
    double lost = 0;
    bool rejected = false;
    encoder.encodeBands(settings, bands, [&](std::size_t index, std::vector<uint8_t> bytes) {
        const int band = order[index];
        const int top = band * bandRows;
        const int first = std::max(top, radius);
        const int last = std::min(top + bandRows, height - radius);
        if (first >= last) {
            return true;
        }
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(std::move(bytes));
        const TBitmap decoded = jpeg.TakeBitmap();
        double* out = sums.data() + (first - radius);
        metrics::ssimRowSums(original, 0, decoded, bands[index].from, first, last, out);
        if (!mayReject && !losses) {
            return true;
        }
        double bandLost = 0;
        for (int row = 0; row < last - first; ++row) {
            bandLost += double(width - 2 * radius) - out[row];
        }
        const std::lock_guard guard(lock);
        if (losses) {
            losses->lost[static_cast<std::size_t>(band)] = bandLost;
            ++losses->measured;
        }
        lost += bandLost;
        if (mayReject && lost > allowed) {
            rejected = true;
        }
        return !rejected;
    });
    if (rejected) {
        return std::min(1.0 - lost / windows, std::nextafter(rejectBelow, 0.0));
    }
    return metrics::ssimFromRowSums(sums, width);
}

}  // namespace lumaq::preview
