#pragma once
// Faults of the disk for a scope, without a hook in the product: while a fault is installed,
// the process's write() calls go through it. A test that links this file replaces the C
// library's write() with one that forwards to the system call when no fault is installed.

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace lumaq {

using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// The real system call, for faults that let some bytes through.
ssize_t systemWrite(int fd, const void* data, std::size_t size);

class ScopedWriteFault {
  public:
    explicit ScopedWriteFault(WriteCall replacement);
    ~ScopedWriteFault();
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

// Every write fails as on a full disk.
class FullDisk : public ScopedWriteFault {
  public:
    FullDisk();
};

// A disk that fills after `room` bytes: writes go through, a little at a time, until then.
class DiskFillingAfter : public ScopedWriteFault {
  public:
    explicit DiskFillingAfter(std::size_t room, std::size_t chunk = 2);
};

}  // namespace lumaq
