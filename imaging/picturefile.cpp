#include "imaging/picturefile.h"

#include <map>
#include <mutex>

#include "imaging/filetype.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"

namespace lumaq {
namespace {

struct Format {
    std::string description;
    PictureReader reader;
};

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Format>& registry() {
    static std::map<std::string, Format> r;
    return r;
}

std::string key(const std::string& extension) {
    std::string k = extension.starts_with('.') ? extension.substr(1) : extension;
    for (char& c : k) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return k;
}

}  // namespace

void registerPictureFormat(const std::string& extension, const std::string& description,
                           PictureReader reader) {
    std::lock_guard lock(registryMutex());
    registry()[key(extension)] = Format{description, std::move(reader)};
}

void unregisterPictureFormat(const std::string& extension) {
    std::lock_guard lock(registryMutex());
    registry().erase(key(extension));
}

std::string pictureFormatDescription(const std::string& extension) {
    std::lock_guard lock(registryMutex());
    const auto it = registry().find(key(extension));
    return it == registry().end() ? std::string() : it->second.description;
}

TBitmap loadPicture(const std::string& path) {
    const std::string ext = fileTypeOf(path);
    PictureReader reader;
    {
        std::lock_guard lock(registryMutex());
        const auto it = registry().find(key(ext));
        if (it != registry().end()) {
            reader = it->second.reader;
        }
    }
    TBitmap bitmap;
    if (reader) {
        TMemoryStream stream;
        stream.LoadFromFile(path);
        reader(stream, bitmap);
    } else if (ext == ".bmp") {
        bitmap.LoadFromFile(path);
    } else {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        bitmap.Assign(jpeg);
    }
    return bitmap;
}

}  // namespace lumaq
