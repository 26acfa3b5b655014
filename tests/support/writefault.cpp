/*
 * Routes the process's write() calls through one process-wide replacement function, or to the
 * kernel when none is set. A fault object installs its function on construction and clears it on
 * destruction, so only one may be alive at a time.
 */
#include "support/writefault.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace lumaq {

namespace {

WriteCall& installed() {
    static WriteCall call;
    return call;
}

}  // namespace

// Calling write() here would enter the replacement below and recurse, hence the raw system call.
ssize_t systemWrite(int fd, const void* data, std::size_t size) {
    return ::syscall(SYS_write, fd, data, size);
}

ScopedWriteFault::ScopedWriteFault(WriteCall replacement) {
    installed() = std::move(replacement);
}

ScopedWriteFault::~ScopedWriteFault() {
    installed() = nullptr;
}

FullDisk::FullDisk()
    : ScopedWriteFault([](int, const void*, std::size_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
      }) {}

// With room 5 and chunk 2, writes of 10 bytes return 2, 2, 1 and then -1 with ENOSPC.
DiskFillingAfter::DiskFillingAfter(std::size_t room, std::size_t chunk)
    : ScopedWriteFault([left = std::make_shared<std::size_t>(room), chunk](
                           int fd, const void* data, std::size_t size) -> ssize_t {
          if (*left == 0) {
              errno = ENOSPC;
              return -1;
          }
          const std::size_t n = std::min({size, chunk, *left});
          const ssize_t done = systemWrite(fd, data, n);
          if (done > 0) {
              *left -= static_cast<std::size_t>(done);
          }
          return done;
      }) {}

}  // namespace lumaq

// Replaces the C library's write() for the whole test program.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (const lumaq::WriteCall& call = lumaq::installed()) {
        return call(fd, data, size);
    }
    return lumaq::systemWrite(fd, data, size);
}
