#include "compress/core/losslesssave.h"

#include "compress/core/preview.h"
#include "imaging/jpeglossless.h"

namespace lumaq::saving {

SaveResult saveLossless(const std::string& folder, const std::string& path,
                        const SaveOptions& options) {
    if (!saveTakes(path, options)) {
        throw Exception("Save writes JPEG files only");
    }
    const std::string file = preview::resolvePath(folder, path);
    SaveResult result;
    TJPEGImage jpeg;
    FileIdentity identity;
    JpegMetadata keep;
    loadForSave(file, options.strip, identity, jpeg, keep);
    result.oldSize = static_cast<std::uint64_t>(identity.size);
    const LosslessRewrite rewrite = rewriteJpegLossless(jpeg.Data(), &keep);
    if (rewrite.damaged && !options.force) {
        throw EDamagedSource();
    }
    result.newSize = rewrite.bytes.size();
    result.ratio = preview::ratioPercent(result.newSize, result.oldSize);
    if (result.newSize >= result.oldSize) {
        result.written = false;
        return result;
    }
    AtomicFile::Options write;
    write.expected = identity;
    write.keepTime = options.keepTime;
    AtomicFile out(file, write);
    out.write(rewrite.bytes.data(), rewrite.bytes.size());
    out.commit();
    result.ownerKept = out.ownerKept();
    return result;
}

}  // namespace lumaq::saving
