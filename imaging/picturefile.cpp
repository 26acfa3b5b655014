/*
 * Holds a process-wide table from file extension to picture reader, filled and queried at run
 * time. Each operation takes the same mutex and normalises the extension, so ".GIF" and "gif"
 * reach one entry.
 */
#include "imaging/picturefile.h"

#include <map>
#include <mutex>

namespace lumaq {
namespace {

struct Format {
    std::string description;
    PictureReader reader;
};

std::mutex& registryMutex() {
    // Built on the first call, so a registration made during another file's static initialisation
    // works in any order.
    static std::mutex m;
    return m;
}
std::map<std::string, Format>& registry() {
    static std::map<std::string, Format> r;
    return r;
}

std::string key(const std::string& extension) {
    std::string k = extension.starts_with('.') ? extension.substr(1) : extension;
    // Lowers ASCII letters alone, so the key doesn't depend on the locale.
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

PictureReader registeredPictureReader(const std::string& extension) {
    std::lock_guard lock(registryMutex());
    const auto it = registry().find(key(extension));
    // Returned as a copy, so the caller can run it without the lock and a later unregistration
    // doesn't take it away.
    return it == registry().end() ? PictureReader() : it->second.reader;
}

}  // namespace lumaq
