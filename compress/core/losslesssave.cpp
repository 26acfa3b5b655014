/*
 * Rewrites a JPEG's coefficients in memory and replaces the file only when the result is strictly
 * smaller.
 */
#include "compress/core/losslesssave.h"

#include "compress/core/preview.h"
#include "imaging/jpeglossless.h"

namespace lumaq::saving {

SaveResult saveLossless(const std::string& folder, const std::string& path,
                        const SaveOptions& options) {
    SaveSource source;
    openForSave(folder, path, options, source);
    SaveResult result;
    result.oldSize = static_cast<std::uint64_t>(source.identity.size);
    const LosslessRewrite rewrite = rewriteJpegLossless(source.jpeg.Data(), &source.keep);
    // Damage is checked before the other outcomes, so without force a damaged source throws rather
    // than returning a result.
    if (rewrite.damaged && !options.force) {
        throw EDamagedSource();
    }
    if (rewrite.incomplete) {
        result.written = false;
        result.newSize = result.oldSize;
        result.keptReason = kIncompleteScans;
        return result;
    }
    result.newSize = rewrite.bytes.size();
    result.ratio = preview::ratioPercent(result.newSize, result.oldSize);
    // An equal size also leaves the file alone; newSize and ratio still report what the rewrite
    // would have given.
    if (result.newSize >= result.oldSize) {
        result.written = false;
        return result;
    }
    result.ownerKept = writeSaved(source, rewrite.bytes, options);
    return result;
}

}  // namespace lumaq::saving
