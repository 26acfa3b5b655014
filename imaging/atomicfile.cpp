#include "imaging/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace lumaq {

int FileIo::openat(int folder, const char* path, int flags, mode_t mode) {
    return ::openat(folder, path, flags, mode);
}

ssize_t FileIo::read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t FileIo::write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}

int FileIo::fsync(int fd) {
    return ::fsync(fd);
}

int FileIo::rename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int FileIo::link(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return ::linkat(fromFolder, from, toFolder, to, flags);
}

int FileIo::fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
}

void FileIo::beforeReplace(const std::string&) {}

namespace {

FileIo& systemIo() {
    static FileIo io;
    return io;
}

std::atomic<FileIo*>& installedIo() {
    static std::atomic<FileIo*> io{nullptr};
    return io;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

[[noreturn]] void cannotCreate(const std::string& target, int error) {
    throw EFOpenError("Cannot create file \"" + target + "\". " + errnoText(error), error);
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
        if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) {
            cannotCreate(target, n < 0 ? errno : ENAMETOOLONG);
        }
        const std::string link(text.data(), static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    cannotCreate(target, ELOOP);
}

constexpr const char kTempPrefix[] = ".lumaq-";

// ".lumaq-" and six random letters or digits: short enough beside a name of 255 bytes, and
// the same pattern for every temporary file the program makes.
std::string temporaryName() {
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
    std::string name = kTempPrefix;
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

// Root passes every access check; a file nobody may write is still not to be replaced. A
// file system mounted read-only is not the file's mark, and fails as the write would.
void checkWritable(int dir, const std::string& name, const struct stat& st,
                   const std::string& target) {
    if ((st.st_mode & 0222) == 0) {
        throw EReadOnlyTarget();
    }
    if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES || errno == EPERM) {
            throw EReadOnlyTarget();
        }
        cannotCreate(target, errno);
    }
}

bool sameContent(const struct stat& a, const struct stat& b) {
    return identityOf(a) == identityOf(b);
}

// Once per folder and process: the folder's stale temporaries go before the first write.
bool firstWriteIn(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        return false;
    }
    static std::mutex m;
    static std::set<std::pair<dev_t, ino_t>> seen;
    static pid_t owner = 0;
    const std::lock_guard lock(m);
    if (owner != ::getpid()) {
        seen.clear();  // a forked child is a run of its own
        owner = ::getpid();
    }
    return seen.insert({st.st_dev, st.st_ino}).second;
}

std::size_t removeStaleIn(int dir) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return 0;  // a folder that cannot be listed keeps what it has
    }
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(entries)) {
        if (std::strncmp(e->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0) {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(entries);
    std::size_t removed = 0;
    for (const std::string& name : names) {
        struct stat seen {};
        if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() || seen.st_nlink != 1) {
            continue;  // only our own plain files: never a link, a folder or another's file
        }
        const UniqueFd fd(
            ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != seen.st_ino ||
            opened.st_dev != seen.st_dev) {
            continue;
        }
        // A living writer holds its lock; a killed one's went with it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        struct stat again {};
        if (::fstatat(dir, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            again.st_ino == opened.st_ino && again.st_dev == opened.st_dev &&
            ::unlinkat(dir, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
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

FileIo& fileIo() {
    FileIo* installed = installedIo().load();
    return installed != nullptr ? *installed : systemIo();
}

ScopedFileIo::ScopedFileIo(FileIo& io) : previous_(installedIo().exchange(&io)) {}

ScopedFileIo::~ScopedFileIo() {
    installedIo().store(previous_);
}

std::size_t removeStaleTemporaries(const std::string& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir ? removeStaleIn(dir.get()) : 0;
}

AtomicFile::AtomicFile(std::string target, mode_t mode)
    : AtomicFile(std::move(target), [&] {
          Options o;
          o.mode = mode;
          return o;
      }()) {}

AtomicFile::AtomicFile(std::string target, const Options& options)
    : target_(std::move(target)),
      io_(options.io != nullptr ? options.io : &fileIo()),
      options_(options) {
    // A derived name is never followed: the file is made in the folder the name is in.
    file_ = options_.target == Target::Named ? followLinks(target_) : target_;
    folder_ = folderOf(file_);
    name_ = nameOf(file_);
    if (name_.empty() || name_ == "." || name_ == "..") {
        cannotCreate(target_, EISDIR);
    }
    dir_.reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) {
        cannotCreate(target_, errno);
    }
    checkExisting();
    openTemporary();
    if (firstWriteIn(dir_.get())) {
        removeStaleIn(dir_.get());
    }
    try {
        keepOwnerAndMode();
    } catch (...) {
        fd_.reset();
        if (!temp_.empty()) {
            ::unlinkat(dir_.get(), temp_.c_str(), 0);
        }
        throw;
    }
}

// What stands at the name decides whether it may be replaced; nothing is opened for it.
void AtomicFile::checkExisting() {
    const int follow = options_.target == Target::Named ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(dir_.get(), name_.c_str(), &existing_, follow) != 0) {
        if (errno != ENOENT) {
            cannotCreate(target_, errno);
        }
        return;
    }
    exists_ = true;
    if (S_ISLNK(existing_.st_mode)) {
        throw ELinkAtTarget();
    }
    if (!S_ISREG(existing_.st_mode)) {
        throw ENotRegularFile("Cannot create file \"" + target_ + "\". Not a regular file");
    }
    if (options_.target == Target::Derived && !options_.replace) {
        throw ETargetExists();
    }
    checkWritable(dir_.get(), name_, existing_, target_);
    // A derived name's other hard links are not what the user asked to change.
    inPlace_ = options_.target == Target::Named && existing_.st_nlink > 1;
}

void AtomicFile::openTemporary() {
    // The kernel applies the umask to the mode of a created file; it is never changed here,
    // since other threads may be creating files at the same moment.
    if (unnamedAvailable()) {
        fd_.reset(io_->openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, options_.mode));
        anonymous_ = static_cast<bool>(fd_);
    }
    for (int tries = 0; !fd_ && tries < 100; ++tries) {
        const std::string name = temporaryName();
        fd_.reset(io_->openat(dir_.get(), name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options_.mode));
        if (!fd_) {
            if (errno != EEXIST) {
                break;
            }
            continue;
        }
        // Held until the writer ends, so no other writer takes the file for a dead one's. One
        // that opened it before the lock removes it: then take another.
        struct stat mine {};
        struct stat named {};
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_.get(), &mine) != 0 ||
            mine.st_nlink == 0 ||
            ::fstatat(dir_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_ino != mine.st_ino) {
            fd_.reset();
            errno = EEXIST;
            continue;
        }
        temp_ = name;
    }
    if (!fd_) {
        cannotCreate(target_, errno);
    }
    if (anonymous_) {
        // Taken before the file has a name, so it is held from the moment it is seen.
        ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    }
}

void AtomicFile::keepOwnerAndMode() {
    if (inPlace_) {
        return;  // a copied-over target keeps its own inode, owner and mode
    }
    if (options_.exactMode) {
        if (::fchmod(fd_.get(), *options_.exactMode) != 0) {
            cannotCreate(target_, errno);
        }
        return;
    }
    if (!exists_) {
        return;
    }
    struct stat mine {};
    if (::fstat(fd_.get(), &mine) != 0) {
        cannotCreate(target_, errno);
    }
    if (mine.st_uid != existing_.st_uid || mine.st_gid != existing_.st_gid) {
        // Another user's file: only root may give it back its owner, but a member of its
        // group may still keep the group.
        if (io_->fchown(fd_.get(), existing_.st_uid, existing_.st_gid) != 0) {
            if (errno != EPERM) {
                cannotCreate(target_, errno);
            }
            if (io_->fchown(fd_.get(), static_cast<uid_t>(-1), existing_.st_gid) != 0) {
                // Not a member of the file's group either: the new file keeps the writer's.
            }
        }
        if (::fstat(fd_.get(), &mine) != 0) {
            cannotCreate(target_, errno);
        }
        ownerKept_ = mine.st_uid == existing_.st_uid && mine.st_gid == existing_.st_gid;
    }
    mode_t wanted = existing_.st_mode & 07777;
    if (!ownerKept_) {
        wanted &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // never set-id for another owner
    }
    // After fchown, which clears the set-id bits.
    if (::fchmod(fd_.get(), wanted) != 0) {
        cannotCreate(target_, errno);
    }
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!committed_ && !temp_.empty()) {
        ::unlinkat(dir_.get(), temp_.c_str(), 0);
    }
}

void AtomicFile::fail(const char* what) const {
    const int error = errno;
    throw EWriteError(std::string(what) + " \"" + target_ + "\". " + errnoText(error), error);
}

void AtomicFile::writeAll(int fd, const unsigned char* p, std::size_t size) const {
    while (size > 0) {
        const ssize_t n = io_->write(fd, p, size);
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
    if (!inPlace_) {
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (options_.keepTime && exists_) {
            times[0] = existing_.st_atim;
            times[1] = existing_.st_mtim;
        }
        if (options_.atime) {
            times[0] = *options_.atime;
        }
        if (options_.mtime) {
            times[1] = *options_.mtime;
        }
        if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) &&
            ::futimens(fd_.get(), times) != 0) {
            fail("Cannot write file");
        }
    }
    if (io_->fsync(fd_.get()) != 0) {
        fail("Cannot write file");
    }
    io_->beforeReplace(file_);
    checkBeforeReplace();
    if (inPlace_) {
        copyOverTarget();
    } else if (exists_) {
        linkAndRename();
    } else {
        createNew();
    }
    committed_ = true;
    syncFolder(folder_);
}

// The name is looked up again: it must lead to the same file, unchanged since it was first
// seen and since it was read, or to nothing where there was nothing.
void AtomicFile::checkBeforeReplace() {
    if (options_.target == Target::Named && followLinks(target_) != file_) {
        throw ESourceChanged();
    }
    struct stat now {};
    const bool there = ::fstatat(dir_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT) {
        fail("Cannot write file");
    }
    if (there && S_ISLNK(now.st_mode)) {
        if (options_.target == Target::Derived) {
            throw ELinkAtTarget();
        }
        throw ESourceChanged();
    }
    if (there != exists_ || (there && !sameContent(now, existing_))) {
        throw ESourceChanged();
    }
    if (options_.expected && (!there || !(identityOf(now) == *options_.expected))) {
        throw ESourceChanged();
    }
}

// The other links see the new bytes. Up to here the target is untouched; a crash during the
// copy can leave it part new, part old.
void AtomicFile::copyOverTarget() {
    struct stat done {};
    if (::fstat(fd_.get(), &done) != 0) {
        fail("Cannot write file");
    }
    UniqueFd target(::openat(dir_.get(), name_.c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!target) {
        fail("Cannot write file");
    }
    const int out = target.get();
    // Replaced since it was looked at: the other links are no longer this file's.
    struct stat opened {};
    if (::fstat(out, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != existing_.st_dev || opened.st_ino != existing_.st_ino) {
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
    if (io_->fsync(out) != 0 || ::fstat(out, &st) != 0) {
        fail("Cannot write file");
    }
    // Closed here, not by the owner, because a failed close is a failed write.
    if (::close(target.release()) != 0) {
        fail("Cannot write file");
    }
    written_ = identityOf(st);
}

// An existing file is replaced by rename, which never follows a link at the name.
void AtomicFile::linkAndRename() {
    if (anonymous_) {
        // A name only now that the bytes are complete, and only until the rename.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int tries = 0; temp_.empty() && tries < 100; ++tries) {
            const std::string name = temporaryName();
            if (io_->link(AT_FDCWD, self.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                temp_ = name;
            } else if (errno != EEXIST) {
                fail("Cannot write file");
            }
        }
        if (temp_.empty()) {
            fail("Cannot write file");
        }
    }
    if (io_->rename(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str(), 0) != 0) {
        fail("Cannot write file");
    }
    temp_.clear();
    tookName();
}

// A new file takes its name only where nothing stands: never through a link that appeared,
// never over a file made meanwhile.
void AtomicFile::createNew() {
    int made;
    if (anonymous_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        made = io_->link(AT_FDCWD, self.c_str(), dir_.get(), name_.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        made = io_->rename(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str(), RENAME_NOREPLACE);
        if (made != 0 && errno == EINVAL) {
            // A file system without the flag: a hard link never replaces what stands there.
            made = io_->link(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str(), 0);
            if (made == 0) {
                ::unlinkat(dir_.get(), temp_.c_str(), 0);
            }
        }
        if (made == 0) {
            temp_.clear();
        }
    }
    if (made != 0) {
        if (errno == EEXIST) {
            struct stat now {};
            if (options_.target == Target::Named) {
                throw ESourceChanged();
            }
            if (::fstatat(dir_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(now.st_mode)) {
                throw ELinkAtTarget();
            }
            throw ETargetExists();
        }
        fail("Cannot write file");
    }
    tookName();
}

// What the file is now it has its name (the rename and the link move its change time); the
// bytes were flushed before, and the lock is held until here.
void AtomicFile::tookName() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) {
        written_ = identityOf(st);
    }
    fd_.reset();
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size, mode_t mode) {
    AtomicFile file(path, mode);
    file.write(data, size);
    file.commit();
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                         const AtomicFile::Options& options) {
    AtomicFile file(path, options);
    file.write(data, size);
    file.commit();
}

}  // namespace lumaq
