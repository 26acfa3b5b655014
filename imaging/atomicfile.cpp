#include "imaging/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "imaging/errors.h"

namespace lumaq {
namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

AtomicFile::AtomicFile(std::string target, mode_t mode) : target_(std::move(target)) {
    std::string folder = folderOf(target_);
    std::string name =
        target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    // Rename would replace a file the user marked read-only; refuse it as an open would.
    if (::access(target_.c_str(), F_OK) == 0 &&
        ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText());
    }
    temp_ = folder + "/." + name + ".XXXXXX";
    fd_.reset(::mkstemp(temp_.data()));
    if (!fd_) {
        throw EFOpenError("Cannot create file \"" + target_ + "\". " + errnoText());
    }
    struct stat st {};
    mode_t wanted;
    if (::stat(target_.c_str(), &st) == 0) {
        wanted = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        wanted = mode & ~mask;
    }
    ::fchmod(fd_.get(), wanted);
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!committed_) {
        ::unlink(temp_.c_str());
    }
}

void AtomicFile::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            throw EWriteError("Cannot write file \"" + target_ + "\". " + errnoText());
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (::fsync(fd_.get()) != 0) {
        throw EWriteError("Cannot write file \"" + target_ + "\". " + errnoText());
    }
    // Closed here, not by the owner, because a failed close is a failed write.
    if (::close(fd_.release()) != 0) {
        throw EWriteError("Cannot write file \"" + target_ + "\". " + errnoText());
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw EWriteError("Cannot write file \"" + target_ + "\". " + errnoText());
    }
    committed_ = true;
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size, mode_t mode) {
    AtomicFile file(path, mode);
    file.write(data, size);
    file.commit();
}

}  // namespace lumaq
