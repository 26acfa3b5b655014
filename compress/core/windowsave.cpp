#include "compress/core/windowsave.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "compress/core/saving.h"
#include "imaging/errors.h"
#include "imaging/filetype.h"

namespace lumaq::windowsave {

void requireWritable(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    }
}

bool saveAs(const std::string& path, const TBitmap& picture) {
    const std::string type = fileTypeOf(path);
    if (type != ".jpg" && type != ".jpeg" && type != ".bmp" && type != ".gif") {
        return false;
    }
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot save an empty picture");
    }
    requireWritable(path);
    return saving::saveAs(path, picture);
}

}  // namespace lumaq::windowsave
