#include "compress/core/windowsave.h"

#include "compress/core/saving.h"
#include "imaging/errors.h"
#include "imaging/filetype.h"

namespace lumaq::windowsave {

bool saveAs(const std::string& path, const TBitmap& picture) {
    const std::string type = fileTypeOf(path);
    if (type != ".jpg" && type != ".jpeg" && type != ".bmp" && type != ".gif") {
        return false;
    }
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot save an empty picture");
    }
    return saving::saveAs(path, picture);
}

}  // namespace lumaq::windowsave
