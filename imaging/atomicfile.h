#pragma once
// The one writer of every file the program writes over or creates for the user: pictures
// (Save, Save As, conversion, the batch run, lumaq-cli), the file copy and move, and the
// settings file.
//
// Which target kind to ask for:
//
//   A file the user named (Save's file, save's FILE, the name typed in Save As, a copy's or
//   move's target, the settings file): Target::Named, the default. Symbolic links are
//   followed on purpose: the file at their end is replaced, or created where a link dangles.
//
//       writeFileAtomically(path, bytes, size);
//
//   A file the program named for the user (a conversion's output, anything derived from a
//   source's name or an output folder): Target::Derived. It is created only as a new regular
//   file in its folder and never through a link: a symbolic link at the name, dangling or
//   not, is refused (ELinkAtTarget) and stays as it is. An existing regular file there is
//   replaced only when `replace` is set (--overwrite, the user's yes), else ETargetExists.
//
//       AtomicFile::Options o;
//       o.target = AtomicFile::Target::Derived;
//       o.replace = overwrite;
//       writeFileAtomically(path, bytes, size, o);
//
// For both: the bytes go to a temporary file in the target's folder (unnamed with O_TMPFILE
// where the file system has it; else ".lumaq-XXXXXX", held under an exclusive flock for the
// writer's life, so that a later writer in that folder removes it once nobody holds it). It is
// flushed before the target changes and renamed over it; a failure leaves the target as it
// was and removes the temporary file. Only regular files are replaced (ENotRegularFile), a
// file without write permission never is, for root neither (EReadOnlyTarget), and a target
// that is no longer what was seen, or what `expected` says was read, is left as it is
// (ESourceChanged). Owner, group and mode are kept where the process may set them; a new file
// gets its mode less the umask, which is never touched. A named file with several hard links
// keeps its inode: the finished bytes are copied over its contents.
//
// Every system call that can fail a write goes through one seam, FileIo, which tests replace.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <optional>
#include <string>

#include "imaging/errors.h"
#include "imaging/fileidentity.h"
#include "imaging/uniquefd.h"

namespace lumaq {

// The system calls of reading a source and of writing a file. Tests derive from it to fail
// one call or watch the order of all; the default forwards to the system.
class FileIo {
  public:
    virtual ~FileIo() = default;
    virtual int openat(int folder, const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    virtual ssize_t write(int fd, const void* buffer, std::size_t size);
    virtual int fsync(int fd);
    // renameat2; flags 0 or RENAME_NOREPLACE.
    virtual int rename(int fromFolder, const char* from, int toFolder, const char* to,
                       unsigned flags);
    virtual int link(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    // Called after the bytes are flushed and before the target is checked and replaced; a
    // test changes the file `file` here.
    virtual void beforeReplace(const std::string& file);
};

// The seam in use: the system's, unless a test installed another.
FileIo& fileIo();

// Puts `io` in the place of the system's for its scope, for the whole process.
class ScopedFileIo {
  public:
    explicit ScopedFileIo(FileIo& io);
    ~ScopedFileIo();
    ScopedFileIo(const ScopedFileIo&) = delete;
    ScopedFileIo& operator=(const ScopedFileIo&) = delete;

  private:
    FileIo* previous_;
};

// Reasons a target is left as it is. what() is the whole reason; the caller names the file.
class ETargetRefused : public EWriteError {
  public:
    using EWriteError::EWriteError;
};

inline constexpr const char* kSourceChangedText = "changed while being compressed: left as it is";
inline constexpr const char* kReadOnlyText = "read-only: left as it is";
inline constexpr const char* kLinkAtTargetText = "a link stands at the target: left as it is";
inline constexpr const char* kTargetExistsText = "exists: left as it is";

// The file changed between being read and being replaced; nothing was written over it.
class ESourceChanged : public ETargetRefused {
  public:
    ESourceChanged() : ETargetRefused(kSourceChangedText) {}
};
// The target has no write permission (for root too) or the user may not write it.
class EReadOnlyTarget : public ETargetRefused {
  public:
    EReadOnlyTarget() : ETargetRefused(kReadOnlyText) {}
};
// A symbolic link stands where a derived target is to be created.
class ELinkAtTarget : public ETargetRefused {
  public:
    ELinkAtTarget() : ETargetRefused(kLinkAtTargetText) {}
};
// A derived target exists and was not to be replaced.
class ETargetExists : public ETargetRefused {
  public:
    ETargetExists() : ETargetRefused(kTargetExistsText) {}
};

class AtomicFile {
  public:
    enum class Target { Named, Derived };

    struct Options {
        Target target = Target::Named;
        // Derived only: an existing regular file at the name may be replaced.
        bool replace = false;
        mode_t mode = 0666;  // of a new file, less the umask
        // The file gets exactly this mode, whatever it had and whatever the umask (the
        // settings file's 0600, a moved file's own).
        std::optional<mode_t> exactMode;
        // The target as it was read; commit() throws ESourceChanged when it differs.
        std::optional<FileIdentity> expected;
        bool keepTime = false;  // an existing target keeps its access and modification times
        // The new file's access and modification times (a moved file's own).
        std::optional<timespec> atime, mtime;
        // The seam for this write; fileIo() when unset.
        FileIo* io = nullptr;
    };

    // Opens the temporary file beside the file `target` names. Throws EFOpenError when it
    // cannot be made, and the refusals above when the target may not be replaced.
    explicit AtomicFile(std::string target, mode_t mode = 0666);
    AtomicFile(std::string target, const Options& options);
    ~AtomicFile();  // drops the temporary file unless commit() succeeded
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Throws EWriteError on a short or failed write (a full disk, say).
    void write(const void* data, std::size_t size);
    // Flushes and replaces the target. Throws EWriteError (the refusals among them); the
    // target is then unchanged.
    void commit();

    const std::string& target() const { return target_; }
    // The file written: for a named target, the target with its symbolic links followed.
    const std::string& file() const { return file_; }
    // False when an existing target's owner or group could not be given to the new file.
    bool ownerKept() const { return ownerKept_; }
    // The file as commit() left it, for a later write's `expected`.
    const FileIdentity& written() const { return written_; }

  private:
    void checkExisting();
    void openTemporary();
    void keepOwnerAndMode();
    void writeAll(int fd, const unsigned char* p, std::size_t size) const;
    void checkBeforeReplace();
    void copyOverTarget();
    void linkAndRename();
    void createNew();
    void tookName();
    [[noreturn]] void fail(const char* what) const;

    std::string target_;
    std::string file_;
    std::string folder_;
    std::string name_;  // the file's name in folder_
    std::string temp_;  // the temporary file's name in folder_ once it has one
    UniqueFd dir_;      // folder_, so every step acts on the folder first looked at
    UniqueFd fd_;
    FileIo* io_;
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
void writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                         const AtomicFile::Options& options);

// Removes the writers' temporary files (".lumaq-*") in `folder` that no living writer holds.
// Each writer does this once per folder and process; returns how many went.
std::size_t removeStaleTemporaries(const std::string& folder);

}  // namespace lumaq
