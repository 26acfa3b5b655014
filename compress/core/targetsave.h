#pragma once
// Save by a target instead of a quality: the lowest quality whose re-encoding reaches an SSIM,
// or the highest whose file fits a size. The file is kept as Save keeps it (its markers unless
// stripped, its links, owner and mode), and never written over when damaged or changed.

#include <cstdint>
#include <string>

#include "compress/core/saving.h"

namespace lumaq::saving {

struct QualityTarget {
    enum class Kind { Ssim, MaxSize };
    Kind kind = Kind::Ssim;
    double ssim = 0;             // Kind::Ssim: the least SSIM the re-encoding must reach
    std::uint64_t maxBytes = 0;  // Kind::MaxSize: the most bytes the file may hold
    unsigned threads = 0;        // Kind::Ssim: threads for each measure; 0 every processor
};

struct TargetResult {
    enum class Outcome {
        Written,
        KeptWithinSize,   // the file already fits
        KeptUnreachable,  // the SSIM is not reached at 100, or nothing fits at 1
        KeptLarger,       // the chosen re-encoding is larger than the file
    };
    Outcome outcome = Outcome::Written;
    int quality = 0;    // the chosen quality; 0 when none was chosen
    double ssim = 0;    // of the chosen (SSIM target) or best tried re-encoding
    int encodes = 0;    // the qualities tried
    int estimates = 0;  // the qualities estimated from a sample of the rows
    SaveResult save;    // sizes; newSize is the chosen stream's
};

// `options.quality` is not used; `options.keepLarger` is implied. A box that shrinks the picture
// is applied before the search, which then measures SSIM against the fitted picture; a file
// within the size is kept only when the box changes nothing. `options.optimize` changes
// the bytes, not the pixels, so the qualities tried and the SSIM reached are the same.
// Throws as saveFile does.
TargetResult saveToTarget(const std::string& folder, const std::string& path,
                          const SaveOptions& options, const QualityTarget& target);

}  // namespace lumaq::saving
