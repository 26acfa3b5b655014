#pragma once
// The file primitives of the file commands: copying a file by its bytes, moving a file, and
// testing a path's attributes. They raise errors and show nothing.
//
// A copy never leaves a half-written file: it is written by the one atomic writer
// (imaging/atomicfile.h), whose seam FileIo also does the copy's reads. A failure leaves the
// old target as it was and removes the temporary file.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "imaging/atomicfile.h"
#include "imaging/errors.h"

namespace lumaq::fileprims {

// Attribute bits, as the file commands test them.
inline constexpr unsigned faReadOnly = 1;
inline constexpr unsigned faDirectory = 16;

// A source that cannot be opened or read raises lumaq::EFOpenError ("不能打開文件" + source).

// The target could not be created ("不能建立文件" + target).
class EFCreateError : public Exception {
  public:
    using Exception::Exception;
};

// The target could not be written in full (a full disk) or could not take its name.
class EFWriteError : public Exception {
  public:
    using Exception::Exception;
};

// A read-only file whose rename failed.
class EFCantMove : public Exception {
  public:
    using Exception::Exception;
};

// The bytes copied at a time.
inline constexpr std::size_t kCopyChunk = 8192;

// True when every bit of `bits` is set for `path`. Read-only: the file carries no write
// permission at all, or the user may not write it. A path that does not exist has none.
bool attrtest(const std::string& path, unsigned bits);

// Copies the bytes of the regular file `source` to `target`, a file (created or replaced)
// or an existing folder (the copy goes in under the source's name). Throws EFOpenError for a
// source that cannot be opened or read (also a folder, FIFO or device), EFCreateError for a
// target that cannot be created (also the source itself, or a read-only file), EFWriteError
// when the bytes cannot all be written.
void filecopy(const std::string& source, const std::string& target);

enum class MoveMode {
    // An existing target stays; the file is copied over it instead and the source stays.
    KeepTarget,
    // The moved file takes the place of an existing target once it is complete.
    ReplaceTarget,
};

// Moves the file `source` to the path `target`. Across file systems the bytes are copied
// and flushed before the source is removed. Moving a file onto itself leaves it untouched.
// Throws EFCantMove, or what filecopy throws.
void filemove(const std::string& source, const std::string& target,
              MoveMode mode = MoveMode::KeepTarget);

// Renames `source` to `target` on one file system, in one step. KeepTarget refuses an
// existing target; ReplaceTarget replaces it, unless it is marked read-only. A file renamed
// onto itself stays as it is. Throws EFCantMove.
void renamefile(const std::string& source, const std::string& target, MoveMode mode);

// Copies with `io` doing the reads, writes and flushes.
void filecopy(const std::string& source, const std::string& target, FileIo& io);
void filemove(const std::string& source, const std::string& target, MoveMode mode, FileIo& io);

}  // namespace lumaq::fileprims
