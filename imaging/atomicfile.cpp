#include "imaging/atomicfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace lumaq {
namespace {

AtomicFile::ReplaceHook& replaceHook() {
    static AtomicFile::ReplaceHook hook;
    return hook;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// The path with every symbolic link of its last part followed, so the file a link points to
// is the one replaced. A dangling link gives the path it points to: the file is created there.
std::string followLinks(const std::string& target) {
    std::string path = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<std::size_t>(n) >= text.size()) {
            const int error = n < 0 ? errno : ENAMETOOLONG;
            throw EFOpenError("Cannot create file \"" + target + "\". " + errnoText(error));
        }
        const std::string link(text.data(), static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    throw EFOpenError("Cannot create file \"" + target + "\". " + errnoText(ELOOP));
}

// ".lumaq-" and six random letters or digits: short enough beside a name of 255 bytes, and
// the same pattern for every temporary file the program makes.
std::string temporaryName(const std::string& folder) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Only a clash with an existing name can follow, and O_EXCL catches it.
        const auto seed = static_cast<unsigned long>(::getpid()) ^
                          static_cast<unsigned long>(::time(nullptr)) ^
                          reinterpret_cast<unsigned long>(&random);
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
        }
    }
    std::string name = folder + "/.lumaq-";
    for (unsigned char r : random) {
        name += kLetters[r % (sizeof kLetters - 1)];
    }
    return name;
}

// linkat names an O_TMPFILE file through /proc.
bool unnamedAvailable() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

void syncFolder(const std::string& folder) {
    // Best effort: the rename is already done, and a folder that cannot be opened for reading
    // still holds the new entry.
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

}  // namespace

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    return id;
}

FileIdentity identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw EFOpenError("Cannot open file \"" + path + "\". " + errnoText(errno));
    }
    return identityOf(st);
}

void AtomicFile::setBeforeReplaceHookForTesting(ReplaceHook hook) {
    replaceHook() = std::move(hook);
}

AtomicFile::AtomicFile(std::string target, mode_t mode)
    : AtomicFile(std::move(target), [&] {
          Options o;
          o.mode = mode;
          return o;
      }()) {}

AtomicFile::AtomicFile(std::string target, const Options& options)
    : target_(std::move(target)), options_(options) {
    file_ = followLinks(target_);
    folder_ = folderOf(file_);
    exists_ = ::stat(file_.c_str(), &existing_) == 0;
    // A rename would replace a file the user marked read-only; refuse it as an open would.
    if (exists_ && ::faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0) {
        throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText(errno));
    }
    inPlace_ = exists_ && S_ISREG(existing_.st_mode) && existing_.st_nlink > 1;
    // The kernel applies the umask to the mode of a created file; it is never changed here,
    // since other threads may be creating files at the same moment.
    if (unnamedAvailable()) {
        fd_.reset(::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, options_.mode));
        anonymous_ = static_cast<bool>(fd_);
    }
    for (int tries = 0; !fd_ && tries < 100; ++tries) {
        const std::string name = temporaryName(folder_);
        fd_.reset(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, options_.mode));
        if (fd_) {
            temp_ = name;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!fd_) {
        throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText(errno));
    }
    try {
        keepOwnerAndMode();
    } catch (...) {
        fd_.reset();
        if (!temp_.empty()) {
            ::unlink(temp_.c_str());
        }
        throw;
    }
}

void AtomicFile::keepOwnerAndMode() {
    if (!exists_ || inPlace_) {
        return;  // a copied-over target keeps its own inode, owner and mode
    }
    struct stat mine {};
    if (::fstat(fd_.get(), &mine) != 0) {
        throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText(errno));
    }
    if (mine.st_uid != existing_.st_uid || mine.st_gid != existing_.st_gid) {
        // Another user's file: only root may give it back its owner, but a member of its
        // group may still keep the group.
        if (::fchown(fd_.get(), existing_.st_uid, existing_.st_gid) != 0) {
            if (errno != EPERM) {
                throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText(errno));
            }
            if (::fchown(fd_.get(), static_cast<uid_t>(-1), existing_.st_gid) != 0) {
                // Not a member of the file's group either: the new file keeps the writer's.
            }
        }
        if (::fstat(fd_.get(), &mine) != 0) {
            throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText(errno));
        }
        ownerKept_ = mine.st_uid == existing_.st_uid && mine.st_gid == existing_.st_gid;
    }
    mode_t wanted = existing_.st_mode & 07777;
    if (!ownerKept_) {
        wanted &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // never set-id for another owner
    }
    // After fchown, which clears the set-id bits.
    if (::fchmod(fd_.get(), wanted) != 0) {
        throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText(errno));
    }
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

void AtomicFile::fail(const char* what) const {
    throw EWriteError(std::string(what) + " \"" + target_ + "\". " + errnoText(errno));
}

void AtomicFile::writeAll(int fd, const unsigned char* p, std::size_t size) const {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            fail("Cannot write file");
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::write(const void* data, std::size_t size) {
    writeAll(fd_.get(), static_cast<const unsigned char*>(data), size);
}

void AtomicFile::commit() {
    const timespec times[2] = {existing_.st_atim, existing_.st_mtim};
    if (options_.keepTime && exists_ && !inPlace_ && ::futimens(fd_.get(), times) != 0) {
        fail("Cannot write file");
    }
    if (::fsync(fd_.get()) != 0) {
        fail("Cannot write file");
    }
    if (replaceHook()) {
        replaceHook()(file_);
    }
    if (options_.expected) {
        struct stat now {};
        if (::stat(file_.c_str(), &now) != 0 || !(identityOf(now) == *options_.expected)) {
            throw ESourceChanged();
        }
    }
    if (inPlace_) {
        copyOverTarget();
    } else {
        linkAndRename();
    }
    committed_ = true;
    syncFolder(folder_);
}

// The other links see the new bytes. Up to here the target is untouched; a crash during the
// copy can leave it part new, part old.
void AtomicFile::copyOverTarget() {
    struct stat done {};
    if (::fstat(fd_.get(), &done) != 0) {
        fail("Cannot write file");
    }
    UniqueFd target(::open(file_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!target) {
        fail("Cannot write file");
    }
    const int out = target.get();
    // Replaced since it was looked at: the other links are no longer this file's.
    struct stat opened {};
    if (::fstat(out, &opened) != 0 || opened.st_dev != existing_.st_dev ||
        opened.st_ino != existing_.st_ino) {
        throw ESourceChanged();
    }
    // A full disk shows here, before a byte of the target is changed. File systems without
    // fallocate take their chance with the copy.
    if (::fallocate(out, 0, 0, done.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        fail("Cannot write file");
    }
    std::vector<unsigned char> buffer(1 << 20);
    off_t at = 0;
    while (at < done.st_size) {
        const ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("Cannot write file");
        }
        if (::lseek(out, at, SEEK_SET) < 0) {
            fail("Cannot write file");
        }
        writeAll(out, buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    if (::ftruncate(out, done.st_size) != 0) {
        fail("Cannot write file");
    }
    const timespec times[2] = {existing_.st_atim, existing_.st_mtim};
    if (options_.keepTime && ::futimens(out, times) != 0) {
        fail("Cannot write file");
    }
    struct stat st {};
    if (::fsync(out) != 0 || ::fstat(out, &st) != 0) {
        fail("Cannot write file");
    }
    // Closed here, not by the owner, because a failed close is a failed write.
    if (::close(target.release()) != 0) {
        fail("Cannot write file");
    }
    written_ = identityOf(st);
}

void AtomicFile::linkAndRename() {
    if (anonymous_) {
        // A name only now that the bytes are complete, and only until the rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int tries = 0; temp_.empty() && tries < 100; ++tries) {
            const std::string name = temporaryName(folder_);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_ = name;
            } else if (errno != EEXIST) {
                fail("Cannot write file");
            }
        }
        if (temp_.empty()) {
            fail("Cannot write file");
        }
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        fail("Cannot write file");
    }
    if (::close(fd_.release()) != 0) {
        fail("Cannot write file");
    }
    if (::rename(temp_.c_str(), file_.c_str()) != 0) {
        fail("Cannot write file");
    }
    written_ = identityOf(st);
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size, mode_t mode) {
    AtomicFile file(path, mode);
    file.write(data, size);
    file.commit();
}

}  // namespace lumaq
