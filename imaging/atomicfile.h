#pragma once
// Writing a file without ever leaving a shortened one: the bytes go to a temporary file in
// the target's folder, are flushed to disk, and then replace the target by rename.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "imaging/uniquefd.h"

namespace lumaq {

class AtomicFile {
  public:
    // Creates the temporary file beside `target`. A new file gets `mode` (less the umask);
    // an existing target keeps its own permission bits. Throws EFOpenError, also for an
    // existing target the user may not write.
    explicit AtomicFile(std::string target, mode_t mode = 0666);
    ~AtomicFile();  // removes the temporary file unless commit() succeeded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Throws EWriteError on a short or failed write (a full disk, say).
    void write(const void* data, std::size_t size);
    // Flushes and renames over the target. Throws EWriteError; the target is then unchanged.
    void commit();

    const std::string& target() const { return target_; }

  private:
    std::string target_;
    std::string temp_;
    UniqueFd fd_;
    bool committed_ = false;
};

// The whole content at once.
void writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                         mode_t mode = 0666);

}  // namespace lumaq
