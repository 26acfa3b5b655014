/*
 * Expands the names given into the files to work on, and makes the folders their results need.
 * expand() lends a Walk its result list and the caller's error list, and folder() fills both as it
 * recurses. The `below` path recorded with each source has the form makeFoldersFor() takes to
 * rebuild the same tree under another root. Below the starting folder both look at entries with
 * lstat, so a link is seen as a link.
 */
#include "cli/walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "imaging/errors.h"

namespace lumaq::cli {
namespace {

namespace fs = std::filesystem;

// expand() fills this by position, so the order of the members matters. The references must
// outlive the walk.
struct Walk {
    const std::function<bool(const std::string&)>& takes;
    bool skipping = false;
    dev_t skipDevice = 0;
    ino_t skipInode = 0;
    std::vector<std::string>& errors;
    std::vector<Source>& out;

    // `dir` is the path to open, `below` the same place seen from the named folder, empty at the
    // top. For photos/a/b.jpg with photos named, `below` ends up as a/b.jpg.
    void folder(const fs::path& dir, const fs::path& below) {
        std::vector<fs::directory_entry> entries;
        std::error_code error;
        // The error_code forms report a failure instead of throwing. Reading the whole list first
        // also closes this folder before any subfolder is opened.
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(*it);
        }
        // A failure partway drops the entries already read; the walk goes on with the folders
        // beside this one.
        if (error) {
            errors.push_back(dir.string() + ": " + error.message());
            return;
        }
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename() < b.path().filename();
        });
        for (const fs::directory_entry& e : entries) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) != 0) {
                continue;  // gone since it was listed
            }
            const fs::path name = below / e.path().filename();
            if (S_ISDIR(st.st_mode)) {
                // Compared by device and inode because one folder can be reached by several paths.
                if (!(skipping && st.st_dev == skipDevice && st.st_ino == skipInode)) {
                    folder(e.path(), name);
                }
            } else if (S_ISREG(st.st_mode) && takes(e.path().string())) {
                out.push_back({e.path().string(), name.string()});
            }
        }
    }
};

}  // namespace

std::vector<Source> expand(const std::vector<std::string>& names, bool recursive,
                           const std::function<bool(const std::string&)>& takes,
                           const std::string& skip, std::vector<std::string>& errors) {
    std::vector<Source> out;
    Walk walk{takes, false, 0, 0, errors, out};
    struct stat skipped {};
    // stat follows links, so an output folder named through a link still matches. One that does
    // not exist yet leaves nothing to skip.
    if (!skip.empty() && ::stat(skip.c_str(), &skipped) == 0) {
        walk.skipping = true;
        walk.skipDevice = skipped.st_dev;
        walk.skipInode = skipped.st_ino;
    }
    for (const std::string& name : names) {
        struct stat st {};
        // A folder named by the user is entered even through a link: they named it.
        if (recursive && name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk.folder(name, fs::path());
            continue;
        }
        // A name that cannot be found is passed on too, and one given twice is listed twice.
        out.push_back({name, fs::path(name).filename().string()});
    }
    return out;
}

std::string makeFoldersFor(const std::string& root, const std::string& below) {
    std::error_code error;
    fs::create_directories(root, error);
    if (error || !fs::is_directory(root)) {
        throw EWriteError("Cannot make the folder " + root, error ? error.value() : ENOTDIR);
    }
    fs::path at = root;
    // For a/b/c.jpg this is a/b; for a bare file name it is empty and the loop makes nothing.
    const fs::path parent = fs::path(below).parent_path();
    for (const fs::path& part : parent) {
        if (part.empty() || part == "." || part == "..") {
            throw EWriteError("Cannot make a folder named " + part.string() + " in " + at.string(),
                              EINVAL);
        }
        at /= part;
        if (::mkdir(at.c_str(), 0777) != 0) {
            // Saved at once, since the lstat below can overwrite errno. EEXIST is the usual case
            // for the second file of a folder.
            const int e = errno;
            struct stat st {};
            // What is there already must be a folder itself, not a link to one.
            if (e != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                throw EWriteError("Cannot make the folder " + at.string() +
                                      (e == EEXIST ? ": something else is in the way" : ""),
                                  e == EEXIST ? ENOTDIR : e);
            }
        }
    }
    return (fs::path(root) / below).string();
}

}  // namespace lumaq::cli
