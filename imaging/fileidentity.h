#pragma once
// What a file was when it was read: a write over it is abandoned when it is no longer so.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace lumaq {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    // An edit that keeps the size and puts the modification time back still moves this.
    timespec ctime{};

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Take it from fstat on the descriptor the bytes are read from, never from the path: a path
// looked at apart from the read can name another file by then.
inline FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

}  // namespace lumaq
