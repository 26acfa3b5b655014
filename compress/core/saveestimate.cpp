/*
 * Runs Save's load and encode steps and returns the bytes, replacing no file.
 */
#include "compress/core/saveestimate.h"

#include "compress/core/preview.h"

namespace lumaq::saving {

std::vector<uint8_t> saveBytes(const std::string& folder, const std::string& path,
                               const SaveOptions& options) {
    TJPEGImage jpeg;
    FileIdentity identity;
    JpegMetadata keep;
    loadForSave(preview::resolvePath(folder, path), options.strip, identity, jpeg, keep);
    // With null for the flag, damage goes unreported and bytes are returned.
    return encodeForSave(jpeg, keep, options, nullptr);
}

}  // namespace lumaq::saving
