/*
 * Takes paths apart and joins them as plain text, without looking at the disk. fileTypeOf searches
 * only what fileNamePart returns, so a dot in a folder name does not count: "/a.b/c" has no type.
 */
#include "imaging/filetype.h"

namespace lumaq {

std::string_view fileNamePart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string fileTypeOf(std::string_view path) {
    const std::string_view name = fileNamePart(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    // The dot stays in the result: "x.JPG" gives ".jpg".
    std::string ext(name.substr(dot));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext;
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

}  // namespace lumaq
