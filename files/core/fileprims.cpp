#include "files/core/fileprims.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "imaging/atomicfile.h"
#include "imaging/uniquefd.h"

namespace lumaq::fileprims {

namespace {

std::string fullPath(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        return path;
    }
    std::string folder = cwd.get();
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}

std::string namePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void openError(const std::string& source) {
    throw EFOpenError("不能打開文件" + source);
}

[[noreturn]] void createError(const std::string& target) {
    throw EFCreateError("不能建立文件" + target);
}

[[noreturn]] void writeError(const std::string& target) {
    throw EFWriteError("不能寫入文件" + target);
}

struct Source {
    std::string path;
    UniqueFd fd;
    struct stat st {};
};

// Opens a regular file for reading. Anything else (a folder, a FIFO, a device) is refused
// before it is opened, and the open itself never waits for a writer.
void openSource(Source& source) {
    if (::stat(source.path.c_str(), &source.st) != 0 || !S_ISREG(source.st.st_mode)) {
        openError(source.path);
    }
    const int fd = ::open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        openError(source.path);
    }
    source.fd.reset(fd);
    struct stat opened {};
    // The path may have changed into something else between the two looks.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, source.st)) {
        openError(source.path);
    }
    source.st = opened;
}

struct Destination {
    std::string named;  // the target as the caller named it, for messages
    std::string path;   // where the bytes go: a symbolic link's own target
    bool exists = false;
    struct stat st {};
};

// Resolves the target, refusing the source itself, a folder or other non-file, and a file
// marked read-only. Touches nothing.
Destination checkTarget(const std::string& target, const Source& source, bool refuseReadOnly) {
    Destination dest;
    dest.named = target;
    dest.path = target;
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr),
                                                         &std::free);
        if (real) {
            dest.path = real.get();
        }
    }
    if (::stat(dest.path.c_str(), &dest.st) == 0) {
        dest.exists = true;
        if (sameFile(dest.st, source.st) || !S_ISREG(dest.st.st_mode) ||
            (refuseReadOnly && attrtest(dest.path, faReadOnly))) {
            createError(target);
        }
    } else if (errno != ENOENT) {
        createError(target);
    }
    return dest;
}

// Writes the source's bytes through the one writer, which flushes them to a temporary file
// beside the destination and gives it the destination's name. `keepStamp`: the copy keeps the
// source's mode and times (a move); otherwise an existing target keeps its mode and owner and
// a new one gets the default.
void copyBytes(Source& source, const Destination& dest, bool keepStamp, FileIo& io) {
    auto buffer = std::make_unique<char[]>(kCopyChunk);
    AtomicFile::Options options;
    options.io = &io;
    if (keepStamp) {
        options.exactMode = source.st.st_mode & 07777;
        options.atime = source.st.st_atim;
        options.mtime = source.st.st_mtim;
    }
    std::optional<AtomicFile> out;
    try {
        out.emplace(dest.named, options);
    } catch (const std::exception&) {
        createError(dest.named);
    }
    off_t total = 0;
    for (;;) {
        const ssize_t got = io.read(source.fd.get(), buffer.get(), kCopyChunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            openError(source.path);
        }
        if (got == 0) {
            break;
        }
        total += got;
        try {
            out->write(buffer.get(), static_cast<std::size_t>(got));
        } catch (const std::exception&) {
            writeError(dest.named);
        }
    }
    // A source cut short while it was read is not a copy of it.
    if (total < source.st.st_size) {
        openError(source.path);
    }
    try {
        out->commit();
    } catch (const std::exception&) {
        writeError(dest.named);
    }
}

}  // namespace

bool attrtest(const std::string& path, unsigned bits) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    unsigned attrs = 0;
    if (S_ISDIR(st.st_mode)) {
        attrs |= faDirectory;
    }
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        attrs |= faReadOnly;
    }
    return (attrs & bits) == bits;
}

void filecopy(const std::string& source, const std::string& target, FileIo& io) {
    std::string t = fullPath(target);
    if (attrtest(t, faDirectory)) {
        t += (t.back() == '/' ? "" : "/") + namePart(source);
    }
    Source src;
    src.path = source;
    openSource(src);
    const Destination dest = checkTarget(t, src, true);
    copyBytes(src, dest, false, io);
}

void filecopy(const std::string& source, const std::string& target) {
    FileIo io;
    filecopy(source, target, io);
}

void filemove(const std::string& source, const std::string& target, MoveMode mode, FileIo& io) {
    const std::string t = fullPath(target);
    struct stat from {};
    struct stat to {};
    const bool sourceThere = ::stat(source.c_str(), &from) == 0;
    const bool targetThere = ::stat(t.c_str(), &to) == 0;
    if (sourceThere && targetThere && sameFile(from, to)) {
        return;
    }
    // A folder of the target's name is not a file to move onto (nor one to copy into), and a
    // pipe or a device is never replaced.
    if (targetThere && !S_ISREG(to.st_mode)) {
        createError(t);
    }
    if (mode == MoveMode::ReplaceTarget && targetThere && attrtest(t, faReadOnly)) {
        createError(t);
    }
    int moved;
    if (mode == MoveMode::ReplaceTarget) {
        moved = ::rename(source.c_str(), t.c_str());
    } else {
        moved = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat any {};
            if (::lstat(t.c_str(), &any) == 0) {
                errno = EEXIST;
            } else {
                moved = ::rename(source.c_str(), t.c_str());
            }
        }
    }
    if (moved == 0) {
        return;
    }
    const int why = errno;
    if (why == EXDEV && !(mode == MoveMode::KeepTarget && targetThere)) {
        // The source can go only when its folder lets it; check before anything is copied.
        if (::faccessat(AT_FDCWD, folderPart(source).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            throw EFCantMove("Cannot move file " + source);
        }
        Source src;
        src.path = source;
        openSource(src);
        const Destination dest = checkTarget(t, src, true);
        copyBytes(src, dest, true, io);
        if (::unlink(source.c_str()) != 0) {
            throw EFCantMove("Cannot move file " + source);
        }
        return;
    }
    if (attrtest(source, faReadOnly)) {
        throw EFCantMove("Cannot move file " + source);
    }
    filecopy(source, t, io);
}

void filemove(const std::string& source, const std::string& target, MoveMode mode) {
    FileIo io;
    filemove(source, target, mode, io);
}

void renamefile(const std::string& source, const std::string& target, MoveMode mode) {
    struct stat from {};
    struct stat to {};
    const bool targetThere = ::stat(target.c_str(), &to) == 0;
    if (::stat(source.c_str(), &from) == 0 && targetThere && sameFile(from, to)) {
        // Two names of one file: a name that differs in letter case only on a disk that
        // ignores case takes the new spelling; hard links stay as they are. A symbolic link
        // to the file is not the file's own name and stays too.
        struct stat fromLink {};
        struct stat toLink {};
        if (::lstat(source.c_str(), &fromLink) == 0 && ::lstat(target.c_str(), &toLink) == 0 &&
            sameFile(fromLink, toLink)) {
            ::rename(source.c_str(), target.c_str());
        }
        return;
    }
    bool done;
    if (mode == MoveMode::ReplaceTarget) {
        done = !(targetThere && (attrtest(target, faReadOnly) || !S_ISREG(to.st_mode))) &&
               ::rename(source.c_str(), target.c_str()) == 0;
    } else {
        done =
            ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
        if (!done && (errno == EINVAL || errno == ENOSYS)) {
            struct stat any {};
            done =
                ::lstat(target.c_str(), &any) != 0 && ::rename(source.c_str(), target.c_str()) == 0;
        }
    }
    if (!done) {
        throw EFCantMove("Cannot move file " + source);
    }
}

}  // namespace lumaq::fileprims
