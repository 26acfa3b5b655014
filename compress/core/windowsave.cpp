/*
 * Uses the table of formats to settle what may be written where, before any byte is: a save goes
 * on to saving::saveAs only when its path has a writable format.
 */
#include "compress/core/windowsave.h"

#include <vector>

#include "compress/core/saving.h"
#include "imaging/errors.h"
#include "imaging/formats.h"

namespace lumaq::windowsave {

bool saveAs(const std::string& path, const TBitmap& picture) {
    const formats::PictureFormat* format = formats::byPath(path);
    if (!format || !format->write || !format->saveAsFilter) {
        return false;
    }
    // Tested after the extension, so an unknown one returns false even for an empty picture.
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot save an empty picture");
    }
    return saving::saveAs(path, picture);
}

std::string unwrittenText(const std::string& path) {
    std::vector<std::string> written;
    for (const formats::PictureFormat* format : formats::saveAsFormats()) {
        if (format->write) {
            written.push_back(format->extensions.front());
        }
    }
    std::string list;
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Entries a, b, c join as a、b或c; a lone entry gets no separator, as i == 0 is tested
        // first.
        list += (i == 0 ? "" : i + 1 == written.size() ? "或" : "、") + written[i];
    }
    return "沒有保存文件" + path + "：只能保存為" + list + "文件！";
}

bool savesOver(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const formats::PictureFormat* format = formats::byPath(path);
    return !format || format->id == formats::FormatId::Jpeg;
}

}  // namespace lumaq::windowsave
