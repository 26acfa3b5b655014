#include "settings/settingsfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "imaging/errors.h"

namespace lumaq::settingsfile {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and says whether that succeeded (a delayed write error shows here).
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

// Removes a temporary file unless it was renamed into place.
class TempName {
  public:
    explicit TempName(std::string name) : name_(std::move(name)) {}
    ~TempName() {
        if (!kept_) {
            ::unlink(name_.c_str());
        }
    }
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;
    const std::string& name() const { return name_; }
    std::string& buffer() { return name_; }
    void keep() { kept_ = true; }

  private:
    std::string name_;
    bool kept_ = false;
};

[[noreturn]] void fail(const std::string& path) {
    throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(errno));
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

// Creates the missing folders of `folder`, each with mode 0700; existing ones stay as they
// are.
void makeFolders(const std::string& folder, const std::string& forPath) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            fail(forPath);
        }
        return;
    }
    if (errno != ENOENT) {
        fail(forPath);
    }
    const std::string parent = folderOf(folder);
    if (parent != folder) {
        makeFolders(parent, forPath);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(forPath);
    }
}

// The file a write goes to: the target of a symbolic link (so a linked settings file stays
// linked), else the path itself.
std::string writeTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            fail(path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void syncFolder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());  // best effort: the rename itself already happened
    }
}

// Fills a new private temporary file beside `target` by `fill(fd)` and renames it over
// `target`.
template <class Fill>
void replaceWith(const std::string& target, const std::string& shownPath, Fill&& fill) {
    const std::string folder = folderOf(target);
    const auto slash = target.rfind('/');
    TempName temp(folder + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) +
                  ".XXXXXX");
    Fd fd(::mkostemp(temp.buffer().data(), O_CLOEXEC));
    if (fd.get() < 0) {
        fail(shownPath);
    }
    if (::fchmod(fd.get(), 0600) != 0) {
        fail(shownPath);
    }
    fill(fd.get());
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        fail(shownPath);
    }
    if (::rename(temp.name().c_str(), target.c_str()) != 0) {
        fail(shownPath);
    }
    temp.keep();
    syncFolder(folder);
}

// Keeps the current file as `copy`: a second name for the same file where the file system
// allows it, else a byte copy.
void keepCopy(const std::string& target, const std::string& copy) {
    {
        TempName temp(copy + ".XXXXXX");
        Fd reserve(::mkostemp(temp.buffer().data(), O_CLOEXEC));
        if (reserve.get() >= 0) {
            reserve.reset();
            ::unlink(temp.name().c_str());
            if (::link(target.c_str(), temp.name().c_str()) == 0 &&
                ::rename(temp.name().c_str(), copy.c_str()) == 0) {
                temp.keep();
                return;
            }
        }
    }
    Fd source(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0) {
        fail(copy);
    }
    replaceWith(copy, copy, [&](int fd) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                fail(copy);
            }
            if (n == 0) {
                break;
            }
            writeAll(fd, buffer, static_cast<std::size_t>(n), copy);
        }
    });
}

}  // namespace

std::string defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base =
        config != nullptr && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
    return base + "/quobel/lumaq2.0.conf";
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)), values_(kGroup) {}

void SettingsFile::load() {
    damaged_ = false;
    values_.parse({});
    Fd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        damaged_ = errno != ENOENT;
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        damaged_ = true;
        return;
    }
    // One byte past the limit tells the parser that more was there.
    std::string text(keyfile::kMaxFileBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            damaged_ = true;
            break;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    text.resize(size);
    values_.parse(text);
    damaged_ = damaged_ || values_.unreadable() > 0;
}

void SettingsFile::save() {
    const std::string target = writeTarget(path_);
    makeFolders(folderOf(target), path_);
    struct stat st {};
    if (damaged_ && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        keepCopy(target, target + ".bad");
    }
    const std::string bytes = values_.text();
    replaceWith(target, path_, [&](int fd) { writeAll(fd, bytes.data(), bytes.size(), path_); });
    damaged_ = false;
}

}  // namespace lumaq::settingsfile
