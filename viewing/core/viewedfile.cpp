/*
 * Chooses a reader by the file's name, reads the picture and turns it upright by its Exif
 * orientation. An unknown kind yields nothing, while a failed read throws with the format
 * attached, from which loadMessage can take the text to show.
 */
#include "viewing/core/viewedfile.h"

#include <exception>

#include "imaging/orientation.h"

namespace lumaq::viewer {

ViewedFormat viewedFormat(const std::string& name) {
    return formats::byPath(name);
}

LoadMessage loadMessage(ViewedFormat format) {
    if (format) {
        return {format->viewerError, format->viewerErrorCaption};
    }
    return {"文件格式不对哟！", "錯誤！"};
}

std::optional<TBitmap> readViewedFile(const std::string& path) {
    const ViewedFormat format = viewedFormat(path);
    if (!format) {
        return std::nullopt;
    }
    try {
        bool accepted = false;
        formats::Picture read = format->read(path, &accepted);  // a GIF's first image
        const int orientation = formats::exifOrientation(read.metadata.exif);
        // Orientation 1 is already upright, so the bitmap is moved out without a turn.
        if (orientation == 1) {
            return std::move(read.bitmap);
        }
        return formats::upright(read.bitmap, orientation);
    } catch (const std::exception& e) {
        throw EViewedFileError(format, e.what());
    }
}

std::string surfaceHint(const std::string& name, int width, int height) {
    return "文件" + name + "," + std::to_string(width) + "*" + std::to_string(height) +
           ",ESC返回,-缩小,+放大,*返回,PGUP上一幅,PGDN下一幅";
}

}  // namespace lumaq::viewer
