#include "viewing/core/viewedfile.h"

#include <exception>
#include <memory>

#include "gif/giffile.h"
#include "imaging/filetype.h"
#include "imaging/jpeg.h"

namespace lumaq::viewer {

namespace {

TBitmap readGif(const std::string& path) {
    TGifFile gif;
    gif.LoadFromFile(path);
    if (gif.SubImages.empty()) {
        throw Exception("GIF file holds no image");
    }
    gif.SubImages.resize(1);
    std::unique_ptr<TBitmap> first = gif.ToBitmap();
    return std::move(*first);
}

TBitmap read(const std::string& path, ViewedFormat format) {
    switch (format) {
        case ViewedFormat::Jpeg: {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(path);
            return jpeg.TakeBitmap();
        }
        case ViewedFormat::Bmp: {
            TBitmap bitmap;
            bitmap.LoadFromFile(path);
            return bitmap;
        }
        case ViewedFormat::Gif:
            return readGif(path);
        case ViewedFormat::Other:
            break;
    }
    return {};
}

}  // namespace

ViewedFormat viewedFormat(const std::string& name) {
    const std::string type = fileTypeOf(name);
    if (type == ".jpg" || type == ".jpeg") {
        return ViewedFormat::Jpeg;
    }
    if (type == ".bmp") {
        return ViewedFormat::Bmp;
    }
    if (type == ".gif") {
        return ViewedFormat::Gif;
    }
    return ViewedFormat::Other;
}

LoadMessage loadMessage(ViewedFormat format) {
    switch (format) {
        case ViewedFormat::Jpeg:
            return {"錯誤的JPG文件格式！", "錯誤"};
        case ViewedFormat::Bmp:
            return {"錯誤的BMP文件格式！", "錯誤"};
        case ViewedFormat::Gif:
        case ViewedFormat::Other:
            break;
    }
    return {"文件格式不对哟！", "錯誤！"};
}

std::optional<TBitmap> readViewedFile(const std::string& path) {
    const ViewedFormat format = viewedFormat(path);
    if (format == ViewedFormat::Other) {
        return std::nullopt;
    }
    try {
        return read(path, format);
    } catch (const std::exception& e) {
        throw EViewedFileError(format, e.what());
    }
}

std::string surfaceHint(const std::string& name, int width, int height) {
    return "文件" + name + "," + std::to_string(width) + "*" + std::to_string(height) +
           ",ESC返回,-缩小,+放大,*返回,PGUP上一幅,PGDN下一幅";
}

}  // namespace lumaq::viewer
