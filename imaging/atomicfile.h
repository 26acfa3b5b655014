#pragma once
// Writing over a user's file without losing anything of it. The bytes go to a temporary file
// in the target's folder and are flushed before anything of the target changes. A symbolic
// link is followed, so the file it points to is replaced and the link stays. Owner, group and
// mode are kept where the process may set them; a new file gets its mode less the umask, which
// is never touched. A file with several hard links keeps its inode: the finished bytes are
// copied over its contents. The temporary file has no name until it is complete where the file
// system allows (O_TMPFILE), so a killed process leaves nothing behind.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "imaging/errors.h"
#include "imaging/uniquefd.h"

namespace lumaq {

// What a file was when it was read; a write over it is abandoned when it is no longer so.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};
FileIdentity identityOf(const struct stat& st);
// Follows symbolic links. Throws EFOpenError.
FileIdentity identityOf(const std::string& path);

inline constexpr const char* kSourceChangedText = "changed while being compressed: left as it is";

// The file changed between being read and being replaced; nothing was written over it.
class ESourceChanged : public EWriteError {
  public:
    ESourceChanged() : EWriteError(kSourceChangedText) {}
};

class AtomicFile {
  public:
    struct Options {
        mode_t mode = 0666;  // of a new file, less the umask
        // The target as it was read; commit() throws ESourceChanged when it differs.
        std::optional<FileIdentity> expected;
        bool keepTime = false;  // an existing target keeps its access and modification times
    };

    // Opens the temporary file beside the file `target` names. Throws EFOpenError, also for
    // an existing target the user may not write.
    explicit AtomicFile(std::string target, mode_t mode = 0666);
    AtomicFile(std::string target, const Options& options);
    ~AtomicFile();  // drops the temporary file unless commit() succeeded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Throws EWriteError on a short or failed write (a full disk, say).
    void write(const void* data, std::size_t size);
    // Flushes and replaces the target. Throws EWriteError (ESourceChanged among them); the
    // target is then unchanged.
    void commit();

    const std::string& target() const { return target_; }
    // The file written: the target with its symbolic links followed.
    const std::string& file() const { return file_; }
    // False when an existing target's owner or group could not be given to the new file.
    bool ownerKept() const { return ownerKept_; }
    // The file as commit() left it, for a later write's `expected`.
    const FileIdentity& written() const { return written_; }

    // Tests run this in commit(), after the bytes are flushed and before the target is checked
    // and replaced, to change the file at that moment; nullptr removes it.
    using ReplaceHook = std::function<void(const std::string& file)>;
    static void setBeforeReplaceHookForTesting(ReplaceHook hook);

  private:
    void keepOwnerAndMode();
    void writeAll(int fd, const unsigned char* p, std::size_t size) const;
    void copyOverTarget();
    void linkAndRename();
    [[noreturn]] void fail(const char* what) const;

    std::string target_;
    std::string file_;
    std::string folder_;
    std::string temp_;  // the temporary file's name once it has one
    UniqueFd fd_;
    bool anonymous_ = false;  // O_TMPFILE: no name until commit
    bool inPlace_ = false;    // several hard links: copy over the target's contents
    bool ownerKept_ = true;
    bool committed_ = false;
    Options options_;
    struct stat existing_ {};
    bool exists_ = false;
    FileIdentity written_;
};

// The whole content at once.
void writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                         mode_t mode = 0666);

}  // namespace lumaq
