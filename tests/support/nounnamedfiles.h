#pragma once
// A file system without unnamed temporary files, for a scope: while it is installed, the
// process's open() and openat() calls asking for O_TMPFILE fail as they do on such a file system. A
// test that links this file replaces the C library's open() and openat() with one that forwards to
// the system call otherwise.

namespace lumaq {

class NoUnnamedFiles {
  public:
    NoUnnamedFiles();
    ~NoUnnamedFiles();
    NoUnnamedFiles(const NoUnnamedFiles&) = delete;
    NoUnnamedFiles& operator=(const NoUnnamedFiles&) = delete;
};

}  // namespace lumaq
