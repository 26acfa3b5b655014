#include "files/core/fileprims.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>

namespace lumaq::fileprims {

ssize_t CopyIo::read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t CopyIo::write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}

int CopyIo::fsync(int fd) {
    return ::fsync(fd);
}

namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes and reports whether the close succeeded (a late write error shows here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// A temporary file beside a target, removed unless it took the target's name. Where the file
// system allows, it has no name until it is complete, so a killed copy leaves nothing behind.
class TempFile {
  public:
    // False when no file could be created in `folder`.
    bool create(const std::string& folder, const std::string& name) {
        folder_ = folder;
        name_ = name;
        // 0666 so that the umask applies as for any new file; never changed here.
        const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (unnamed >= 0) {
            fd_.reset(unnamed);
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return false;
        }
        return withFreshName([this](const std::string& path) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_.reset(fd);
            }
            return fd >= 0;
        });
    }
    ~TempFile() {
        fd_.reset();
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    int fd() const { return fd_.get(); }
    // Gives a complete unnamed file its temporary name, ready for the rename.
    bool name() {
        if (!path_.empty()) {
            return true;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        return withFreshName([&self](const std::string& path) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
    }
    bool close() { return fd_.close(); }
    const std::string& path() const { return path_; }
    void taken() { path_.clear(); }

  private:
    template <class MakeAt>
    bool withFreshName(MakeAt makeAt) {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 64; ++attempt) {
            char suffix[17];
            std::snprintf(suffix, sizeof suffix, "%016llx",
                          static_cast<unsigned long long>(random()));
            std::string path = folder_ + "/." + name_ + "." + suffix + ".part";
            if (makeAt(path)) {
                path_ = std::move(path);
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        return false;
    }

    std::string folder_;
    std::string name_;
    std::string path_;
    Fd fd_;
};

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
    Fd fd;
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

// Writes the source's bytes to a temporary file beside the destination, flushes it and
// gives it the destination's name. `keepStamp`: the copy keeps the source's mode and times
// (a move); otherwise an existing target keeps its mode and a new one gets the default.
void copyBytes(Source& source, const Destination& dest, bool keepStamp, CopyIo& io) {
    auto buffer = std::make_unique<char[]>(kCopyChunk);
    TempFile temp;
    if (!temp.create(folderPart(dest.path), namePart(dest.path))) {
        createError(dest.named);
    }
    if (keepStamp) {
        ::fchmod(temp.fd(), source.st.st_mode & 07777);
    } else if (dest.exists) {
        ::fchmod(temp.fd(), dest.st.st_mode & 07777);
        // Only the owner's own or root's copy can keep another owner; a failure is harmless.
        if (::fchown(temp.fd(), dest.st.st_uid, dest.st.st_gid) != 0) {
            errno = 0;
        }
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
        const char* p = buffer.get();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            const ssize_t put = io.write(temp.fd(), p, left);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                writeError(dest.named);
            }
            p += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    // A source cut short while it was read is not a copy of it.
    if (total < source.st.st_size) {
        openError(source.path);
    }
    if (keepStamp) {
        const struct timespec times[2] = {source.st.st_atim, source.st.st_mtim};
        ::futimens(temp.fd(), times);
    }
    if (io.fsync(temp.fd()) != 0 || !temp.name() || !temp.close()) {
        writeError(dest.named);
    }
    if (::rename(temp.path().c_str(), dest.path.c_str()) != 0) {
        writeError(dest.named);
    }
    temp.taken();
    // The new name itself reaches the disk with its folder; best effort.
    Fd folder(::open(folderPart(dest.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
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

void filecopy(const std::string& source, const std::string& target, CopyIo& io) {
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
    CopyIo io;
    filecopy(source, target, io);
}

void filemove(const std::string& source, const std::string& target, MoveMode mode, CopyIo& io) {
    const std::string t = fullPath(target);
    struct stat from {};
    struct stat to {};
    const bool sourceThere = ::stat(source.c_str(), &from) == 0;
    const bool targetThere = ::stat(t.c_str(), &to) == 0;
    if (sourceThere && targetThere && sameFile(from, to)) {
        return;
    }
    // A folder of the target's name is not a file to move onto (nor one to copy into).
    if (targetThere && S_ISDIR(to.st_mode)) {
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
    CopyIo io;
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
        done = !(targetThere && attrtest(target, faReadOnly)) &&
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
