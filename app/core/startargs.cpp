#include "app/core/startargs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace lumaq::startargs {

namespace {

namespace fs = std::filesystem;

enum class Kind { Bad, File, Folder };

Kind kindOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Kind::Bad;
    }
    if (S_ISDIR(st.st_mode)) {
        return ::access(path.c_str(), R_OK | X_OK) == 0 ? Kind::Folder : Kind::Bad;
    }
    if (S_ISREG(st.st_mode)) {
        return ::access(path.c_str(), R_OK) == 0 ? Kind::File : Kind::Bad;
    }
    return Kind::Bad;
}

// Absolute and without "." and ".." parts, worked out on the text so links stay links. A
// trailing "/" is kept: "a.jpg/" names no file.
fs::path absoluteOf(const std::string& path, const std::string& workingFolder) {
    const fs::path p(path);
    return (p.is_absolute() ? p : fs::path(workingFolder) / p).lexically_normal();
}

}  // namespace

StartRequest plan(const std::vector<std::string>& paths, const std::string& workingFolder) {
    StartRequest r;
    for (const std::string& given : paths) {
        if (given.empty()) {
            r.bad.push_back(given);
            continue;
        }
        const fs::path path = absoluteOf(given, workingFolder);
        const Kind kind = kindOf(path.string());
        if (kind == Kind::Bad) {
            r.bad.push_back(given);
            continue;
        }
        // A folder "x/" normalises to "x/" with an empty name; drop that slash.
        const fs::path folder = kind == Kind::Folder
                                    ? (path.has_filename() ? path : path.parent_path())
                                    : path.parent_path();
        if (r.folder.empty()) {
            r.folder = folder.string();
        } else if (folder.string() != r.folder) {
            r.elsewhere.push_back(given);
            continue;
        }
        if (kind == Kind::File) {
            const std::string name = path.filename().string();
            if (std::find(r.names.begin(), r.names.end(), name) == r.names.end()) {
                r.names.push_back(name);
            }
        }
    }
    return r;
}

}  // namespace lumaq::startargs
