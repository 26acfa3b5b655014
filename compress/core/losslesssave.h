#pragma once
// Save without re-encoding: the file's own coefficients written again in fewer bytes, so not
// one pixel changes. The file is kept as Save keeps it (its markers unless stripped, its links,
// owner and mode), never written over when damaged (unless forced) or changed, and never
// replaced by a rewrite that is not smaller or would decode differently.

#include <string>

#include "compress/core/saving.h"

namespace lumaq::saving {

inline constexpr const char* kIncompleteScans =
    "its progressive scans are incomplete, and a rewrite would change its pixels";

// `options.quality`, `options.grey`, `options.optimize` and `options.keepLarger` are not used:
// a rewrite that is not smaller leaves the file as it is (written false), even when forced, and
// so does a progressive file whose scans stop short (keptReason kIncompleteScans).
// Throws as saveFile does.
SaveResult saveLossless(const std::string& folder, const std::string& path,
                        const SaveOptions& options);

}  // namespace lumaq::saving
