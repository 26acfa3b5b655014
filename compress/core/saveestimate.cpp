#include "compress/core/saveestimate.h"

#include "compress/core/preview.h"
#include "compress/core/smallest.h"

namespace lumaq::saving {

std::vector<uint8_t> saveBytes(const std::string& folder, const std::string& path,
                               const SaveOptions& options) {
    TJPEGImage jpeg;
    FileIdentity identity;
    JpegMetadata keep;
    loadForSave(preview::resolvePath(folder, path), options.strip, identity, jpeg, keep);
    if (options.smallest) {
        return preview::encodeSmallestJpeg(jpeg.Bitmap(), options.quality, options.grey, &keep);
    }
    return transcodeJpeg(jpeg.Data(), options.quality, options.grey, jpeg.ProgressiveEncoding(),
                         &keep, nullptr, options.optimize);
}

}  // namespace lumaq::saving
