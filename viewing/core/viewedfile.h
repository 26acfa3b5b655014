#pragma once
// Reading the file the viewer steps to, by its extension, with the message each kind of file
// shows when it cannot be read, and the hint of the drawing surface.

#include <optional>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats.h"

namespace lumaq::viewer {

// The format a file is read as, from the table of formats by its extension (without regard to
// case); null for a file of no known format.
using ViewedFormat = const formats::PictureFormat*;
ViewedFormat viewedFormat(const std::string& name);

// The message box a file of this kind shows when it cannot be read: the format's own, or the
// general load-error text.
struct LoadMessage {
    const char* text;
    const char* caption;
};
LoadMessage loadMessage(ViewedFormat format);

// A file of a known kind could not be read. what() is the reader's own error.
class EViewedFileError : public Exception {
  public:
    EViewedFileError(ViewedFormat format, const std::string& reason)
        : Exception(reason), format_(format) {}
    ViewedFormat format() const { return format_; }

  private:
    ViewedFormat format_;
};

// The picture of the file at `path` at full size and in colour (a GIF's first image); nothing
// for a file of another kind. Throws EViewedFileError.
std::optional<TBitmap> readViewedFile(const std::string& path);

// "文件" + name + "," + width + "*" + height + ",ESC返回,-缩小,+放大,*返回,PGUP上一幅,PGDN下一幅".
std::string surfaceHint(const std::string& name, int width, int height);

// The draw's message when no drawing surface can be had.
inline constexpr const char* kSurfaceErrorText =
    "對不起，您選擇  顯示模式可能過高,\r\n如果您使用的是24位或32位真彩色,不妨选用16位增强色试试,"
    "请按ESC返回!";
inline constexpr const char* kSurfaceErrorCaption = "錯誤!";

}  // namespace lumaq::viewer
