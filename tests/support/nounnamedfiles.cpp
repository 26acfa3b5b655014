/*
 * Defines open() and its variants for the test program, each reading its optional mode and handing
 * over to one function. That function either refuses a request for an unnamed file or makes the
 * system call, depending on a process-wide flag that NoUnnamedFiles sets and clears.
 */
#include "support/nounnamedfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace lumaq {
namespace {

// A local static is ready at its first use, even when a file is opened during static
// initialisation.
std::atomic<bool>& refusing() {
    static std::atomic<bool> on{false};
    return on;
}

int openFile(int folder, const char* path, int flags, mode_t mode) {
    // O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; testing for any would
    // also refuse plain folder opens.
    if (refusing() && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // Goes straight to the kernel, as calling openat() would come back here.
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

mode_t modeArgument(int flags, va_list args) {
    // Only these two flags come with a mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

}  // namespace

NoUnnamedFiles::NoUnnamedFiles() {
    refusing() = true;
}

NoUnnamedFiles::~NoUnnamedFiles() {
    refusing() = false;
}

}  // namespace lumaq

// Replace the C library's open() for the whole test program.
extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = lumaq::modeArgument(flags, args);
    va_end(args);
    return lumaq::openFile(AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = lumaq::modeArgument(flags, args);
    va_end(args);
    return lumaq::openFile(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = lumaq::modeArgument(flags, args);
    va_end(args);
    return lumaq::openFile(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = lumaq::modeArgument(flags, args);
    va_end(args);
    return lumaq::openFile(folder, path, flags, mode);
}
