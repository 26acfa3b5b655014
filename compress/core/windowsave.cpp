#include "compress/core/windowsave.h"

#include "compress/core/saving.h"
#include "imaging/errors.h"
#include "imaging/formats.h"

namespace lumaq::windowsave {

bool saveAs(const std::string& path, const TBitmap& picture) {
    const formats::PictureFormat* format = formats::byPath(path);
    if (!format || !format->write || !format->saveAsFilter) {
        return false;
    }
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot save an empty picture");
    }
    return saving::saveAs(path, picture);
}

}  // namespace lumaq::windowsave
