/*
 * Turns the start arguments into either a text to print or a plan of what to show. plan makes each
 * path absolute, asks the file system what it is, and sorts it into the selection, the bad paths
 * or those lying elsewhere; the first usable path fixes the folder for the rest. earlyAnswer looks
 * only at the argument texts and touches no files.
 */
#include "app/core/startargs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace lumaq::startargs {

namespace {

namespace fs = std::filesystem;

enum class Kind { Bad, File, Folder };

// stat follows symbolic links, so a link counts as what it points to and a dangling one is Bad. A
// folder needs both read and search permission; devices, sockets and pipes are Bad even when
// readable.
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
    // With the working folder /home/pics, "../b.jpg" becomes /home/b.jpg.
    return (p.is_absolute() ? p : fs::path(workingFolder) / p).lexically_normal();
}

}  // namespace

StartRequest plan(const std::vector<std::string>& paths, const std::string& workingFolder) {
    StartRequest r;
    for (const std::string& given : paths) {
        // Joined to the working folder, an empty path would name that folder itself and be taken
        // as a request to show it.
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
        // Given "a.jpg", "/pics/b.jpg" and "/tmp" with working folder /pics, the first sets the
        // folder to /pics, the second joins the names, and the existing, readable /tmp goes to
        // elsewhere. A folder equal to the chosen one adds nothing.
        if (r.folder.empty()) {
            r.folder = folder.string();
        } else if (folder.string() != r.folder) {
            r.elsewhere.push_back(given);
            continue;
        }
        if (kind == Kind::File) {
            const std::string name = path.filename().string();
            // Compared after normalising, so "a.jpg" and "./a.jpg" select one entry.
            if (std::find(r.names.begin(), r.names.end(), name) == r.names.end()) {
                r.names.push_back(name);
            }
        }
    }
    return r;
}

std::optional<std::string> earlyAnswer(const std::vector<std::string>& args) {
    // The first matching option decides, so "-v --help" prints the version; arguments that match
    // nothing are passed over here.
    for (const std::string& a : args) {
        if (a == "--") {
            break;
        }
        if (a == "--version" || a == "-v") {
            return std::string("Lumaq " LUMAQ_VERSION "\n");
        }
        if (a == "--help" || a == "-h" || a == "--help-all") {
            return std::string(
                "Usage: lumaq [OPTION]... [PATH]...\n"
                "Shows a picture beside the same picture re-encoded as JPEG at the quality you\n"
                "choose, with both sizes and the ratio; saves it, compresses many files in one\n"
                "run, and converts between JPEG, GIF and BMP.\n"
                "\n"
                "With a folder as PATH the program shows that folder; with picture files, their\n"
                "folder with the files selected and the first one previewed. Paths that do not\n"
                "exist get the load-error message. Without PATH it starts in its usual start\n"
                "folder.\n"
                "\n"
                "Options:\n"
                "  -h, --help     show this help and end\n"
                "  -v, --version  show the version and end\n"
                "\n"
                "The same work from scripts, without a window: lumaq-cli(1).\n");
        }
    }
    return std::nullopt;
}

}  // namespace lumaq::startargs
