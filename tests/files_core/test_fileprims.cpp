// The file primitives against real folders, and their faults on small file systems mounted
// for the test (a full disk, a read-only one, a second device) or by failing system calls.

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "files/core/fileprims.h"
#include "fixtures/files.h"
#include "support/tempdir.h"

namespace lumaq::fileprims {
namespace {

namespace fs = std::filesystem;
using fixtures::namesIn;
using Bytes = std::vector<char>;

// The bytes depend only on size and seed, so a failed comparison can be repeated. At the same
// index two different seeds used here never give the same byte, which keeps source and old target
// apart. The i / 251 term breaks the 256-byte cycle of i * 131: without it each 8192-byte chunk
// would equal the next, and a lost or swapped chunk would go unseen. With seed 3, byte 0 is 21,
// byte 1 is 152 and byte 251 is 135.
Bytes pattern(std::size_t size, int seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] =
            static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 251) & 0xff);
    }
    return bytes;
}

// An ASSERT here leaves only this helper: the test goes on after a failed write, with the failure
// recorded.
void put(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A path that cannot be opened gives an empty vector, the same as an empty file, so callers that
// care must first check that the file is there.
Bytes get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every byte of the file, and nothing more.
void expectBytes(const std::string& path, const Bytes& expected) {
    // Checked before the file is opened, since a missing file would read as empty and a pipe would
    // block. The check follows links, so a link to a regular file passes.
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    const Bytes actual = get(path);
    ASSERT_EQ(actual.size(), expected.size()) << path;
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not thousands of bytes.
    EXPECT_TRUE(actual == expected) << path << " differs";
}

// Follows links, so a link gives the inode of its target. An inode that stays the same across an
// operation tells a rename from a copy with equal bytes.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Passes only if `f` throws E, or a type derived from it, with exactly this text. The handler for
// E must stand before the one for std::exception, which would otherwise take library errors
// derived from it as the wrong kind.
template <class E, class F>
void expectError(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what() << ", expected: " << message;
    }
}

// A tmpfs of `options` mounted for one test; not available where mounting is not allowed.
class Mount {
  public:
    // Mounts over a fresh temporary folder. A refusal is no test failure here: it leaves mounted_
    // false and errno set, and REQUIRE_MOUNT turns that into a skip.
    explicit Mount(const std::string& options) {
        point_ = dir_.path();
        mounted_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // This body runs before dir_ is destroyed, so the temporary folder is given up only after the
    // file system is off it. MNT_DETACH lets the unmount go through even if something inside is
    // still open.
    ~Mount() {
        if (mounted_) {
            ::umount2(point_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same point a second time.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return point_ + "/" + name; }
    const std::string& path() const { return point_; }
    // Works only once no file on the mount is open for writing, so the test files have to be
    // written and closed first. The contents stay in place across the remount.
    bool makeReadOnly() {
        return ::mount("tmpfs", point_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    // Owns the folder under the mount point and has to outlive the mount.
    TempDir dir_;
    std::string point_;
    bool mounted_ = false;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and must
// leave the test itself. Use it directly after the Mount is declared: the message reads errno,
// which a later call could change.
#define REQUIRE_MOUNT(m)                                                  \
    if (!(m).mounted()) {                                                 \
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno); \
    }

// GoogleTest builds a new fixture for each test, and for each parameter value, so every run starts
// in a folder of its own.
class FilePrimsTest : public ::testing::Test {
  protected:
    std::string file(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

// --- attrtest ---

TEST_F(FilePrimsTest, AttributesOfFilesFoldersAndMissingPaths) {
    put(file("plain"), pattern(10, 1));
    put(file("locked"), pattern(10, 2));
    fs::create_directory(file("folder"));
    ::chmod(file("locked").c_str(), 0444);

    // With no bits asked for, being there is enough.
    EXPECT_TRUE(attrtest(file("plain"), 0));
    EXPECT_FALSE(attrtest(file("plain"), faReadOnly));
    EXPECT_FALSE(attrtest(file("plain"), faDirectory));
    EXPECT_TRUE(attrtest(file("locked"), faReadOnly));
    // The file has one of the two bits, and that is not enough: all the bits asked for must be
    // set.
    EXPECT_FALSE(attrtest(file("locked"), faReadOnly | faDirectory));
    EXPECT_TRUE(attrtest(file("folder"), faDirectory));
    EXPECT_FALSE(attrtest(file("folder"), faReadOnly));
    // A missing path fails even for 0, the mask that an existing file passes, so "not there"
    // cannot be mistaken for "no attributes".
    for (unsigned bits : {0u, faReadOnly, faDirectory, faReadOnly | faDirectory}) {
        EXPECT_FALSE(attrtest(file("missing"), bits)) << bits;
    }
}

// --- filecopy ---

// Counts the reads, so the chunking shows.
class CountingIo : public FileIo {
  public:
    // Records the size asked for, not the number of bytes returned, so a short last read still
    // shows as a full request.
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        ++reads;
        sizes.push_back(size);
        return FileIo::read(fd, buffer, size);
    }
    int reads = 0;
    std::vector<std::size_t> sizes;
};

// `reads` counts the reads that bring data plus the last one, which returns 0 and ends the loop.
// 8193 bytes take 8192, then 1, then 0: three reads. An empty file takes one.
struct SizeCase {
    std::size_t size;
    int reads;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class CopySizeTest : public FilePrimsTest, public ::testing::WithParamInterface<SizeCase> {};

// The same content check runs on source and target, so a copy that damaged its source would fail
// too.
TEST_P(CopySizeTest, CopiesEveryByteInChunksToANewFile) {
    const Bytes bytes = pattern(GetParam().size, 3);
    put(file("a.jpg"), bytes);
    CountingIo io;
    filecopy(file("a.jpg"), file("b.jpg"), io);
    expectBytes(file("b.jpg"), bytes);
    expectBytes(file("a.jpg"), bytes);
    EXPECT_EQ(io.reads, GetParam().reads);
    // The request is a whole chunk each time, even where fewer bytes are left: the copy finds the
    // end by reading and does not trim its last request to the file's size.
    EXPECT_TRUE(std::all_of(io.sizes.begin(), io.sizes.end(),
                            [](std::size_t s) { return s == kCopyChunk; }));
    // The listing shows that no helper file stays beside the result.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

// The sizes stand on both sides of the chunk's edge: 8192 needs a second read to see the end, and
// 8193 a third. The size makes each test's name unique, as in bytes8193.
INSTANTIATE_TEST_SUITE_P(Sizes, CopySizeTest,
                         ::testing::Values(SizeCase{0, 1}, SizeCase{1, 2}, SizeCase{8191, 2},
                                           SizeCase{8192, 2}, SizeCase{8193, 3},
                                           SizeCase{3 * 8192 + 5, 5}),
                         [](const auto& tc) { return "bytes" + std::to_string(tc.param.size); });

// The folder is named with and without a trailing slash. The second copy finds sub/a.jpg already
// there, so it also covers replacing a file that was reached through its folder.
TEST_F(FilePrimsTest, CopyIntoAFolderUsesTheSourceName) {
    const Bytes bytes = pattern(5000, 4);
    put(file("a.jpg"), bytes);
    fs::create_directory(file("sub"));
    filecopy(file("a.jpg"), file("sub"));
    expectBytes(file("sub/a.jpg"), bytes);
    filecopy(file("a.jpg"), file("sub/"));
    expectBytes(file("sub/a.jpg"), bytes);
    EXPECT_EQ(namesIn(file("sub")), std::set<std::string>{"a.jpg"});
}

// 3000 bytes go over 20000: a copy that wrote into the old file without cutting it would leave
// 17000 old bytes at the end.
TEST_F(FilePrimsTest, CopyOverALongerFileLeavesNoTraceOfItsTail) {
    const Bytes source = pattern(3000, 5);
    put(file("a.jpg"), source);
    put(file("b.jpg"), pattern(20000, 6));
    ::chmod(file("b.jpg").c_str(), 0640);
    filecopy(file("a.jpg"), file("b.jpg"));
    expectBytes(file("b.jpg"), source);
    // The mode 0640 was set on the old target, so the new content takes over the mode of the file
    // it replaces.
    EXPECT_EQ(fs::status(file("b.jpg")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

// The link text is relative and resolves from the link's own folder. Putting the new file at the
// link's name would lose the link and leave real.jpg with its old bytes, and the two checks at the
// end catch both.
TEST_F(FilePrimsTest, CopyThroughASymbolicLinkReplacesWhatItPointsTo) {
    const Bytes source = pattern(100, 7);
    put(file("a.jpg"), source);
    put(file("real.jpg"), pattern(50, 8));
    fs::create_symlink("real.jpg", file("link.jpg"));
    filecopy(file("a.jpg"), file("link.jpg"));
    EXPECT_TRUE(fs::is_symlink(file("link.jpg")));
    expectBytes(file("real.jpg"), source);
}

// Every way of naming the source itself as the target.
class SelfCopyTest : public FilePrimsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SelfCopyTest, FailsWithTheCreateErrorAndTouchesNothing) {
    const Bytes bytes = pattern(9000, 9);
    // Needed for the case "sub/../a.jpg": without the folder that path would not resolve to the
    // source at all.
    fs::create_directory(file("sub"));
    put(file("a.jpg"), bytes);
    fs::create_hard_link(file("a.jpg"), file("hard.jpg"));
    fs::create_symlink("a.jpg", file("soft.jpg"));
    const ino_t inode = inodeOf(file("a.jpg"));
    const std::string target = file(GetParam());
    // The message repeats the target as it was given, so "sub/../a.jpg" is not shortened. The
    // empty name is the exception: the target is then the test folder, the copy would land on
    // a.jpg inside it, and the message names that file.
    expectError<EFCreateError>(
        [&] { filecopy(file("a.jpg"), target); },
        "不能建立文件" + (std::string(GetParam()) == "" ? dir.path() + "/a.jpg" : target));
    expectBytes(file("a.jpg"), bytes);
    // A copy that replaced the file with an equal one would pass the byte check, but it would
    // change the inode.
    EXPECT_EQ(inodeOf(file("a.jpg")), inode);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "hard.jpg", "soft.jpg", "sub"}));
}

INSTANTIATE_TEST_SUITE_P(Names, SelfCopyTest,
                         ::testing::Values("a.jpg", "sub/../a.jpg", "./a.jpg", "hard.jpg",
                                           "soft.jpg", ""),
                         [](const auto& tc) { return "case" + std::to_string(tc.index); });

// `make` builds the source in the test's own folder and returns its path. It is a plain function
// pointer, so the lambdas below may not capture anything.
struct RefusedSource {
    const char* name;
    std::string (*make)(const TempDir&);
};

void PrintTo(const RefusedSource& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSourceTest : public FilePrimsTest,
                          public ::testing::WithParamInterface<RefusedSource> {};

// The pipe has no writer, so a plain blocking open for reading would hang the test, and /dev/zero
// never reaches an end. Both have to be refused before any copying starts.
TEST_P(RefusedSourceTest, FailsWithTheOpenErrorWithoutBlockingOrTouchingTheTarget) {
    const std::string source = GetParam().make(dir);
    const Bytes old = pattern(700, 10);
    put(file("b.jpg"), old);
    // Tried over an existing target and then toward a free name: the first must keep its old
    // bytes, and the second must not appear. The message names the source, not the target.
    expectError<EFOpenError>([&] { filecopy(source, file("b.jpg")); }, "不能打開文件" + source);
    expectError<EFOpenError>([&] { filecopy(source, file("new.jpg")); }, "不能打開文件" + source);
    expectBytes(file("b.jpg"), old);
    EXPECT_FALSE(fs::exists(file("new.jpg")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedSourceTest,
    ::testing::Values(RefusedSource{"folder",
                                    [](const TempDir& d) {
                                        fs::create_directory(d.file("f"));
                                        return d.file("f");
                                    }},
                      RefusedSource{"fifo",
                                    [](const TempDir& d) {
                                        ::mkfifo(d.file("pipe").c_str(), 0644);
                                        return d.file("pipe");
                                    }},
                      RefusedSource{"device",
                                    [](const TempDir&) { return std::string("/dev/zero"); }},
                      // Listed a moment ago, removed before the copy.
                      RefusedSource{"removed",
                                    [](const TempDir& d) {
                                        put(d.file("gone.jpg"), pattern(10, 11));
                                        fs::remove(d.file("gone.jpg"));
                                        return d.file("gone.jpg");
                                    }}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(FilePrimsTest, ReadOnlyTargetsAndNonFileTargetsAreRefused) {
    const Bytes source = pattern(400, 12);
    const Bytes old = pattern(600, 13);
    put(file("a.jpg"), source);
    put(file("ro.jpg"), old);
    ::chmod(file("ro.jpg").c_str(), 0444);
    fs::create_directory(file("sub"));
    fs::create_directory(file("sub/a.jpg"));  // a folder where the copy's name would go
    // Three refusals, each naming the final path: a file without write bits, a folder standing
    // where the copy's name would go, and a parent folder that does not exist. For the second the
    // message says sub/a.jpg although the caller gave only sub.
    expectError<EFCreateError>([&] { filecopy(file("a.jpg"), file("ro.jpg")); },
                               "不能建立文件" + file("ro.jpg"));
    expectError<EFCreateError>([&] { filecopy(file("a.jpg"), file("sub")); },
                               "不能建立文件" + file("sub/a.jpg"));
    expectError<EFCreateError>([&] { filecopy(file("a.jpg"), file("missing/b.jpg")); },
                               "不能建立文件" + file("missing/b.jpg"));
    expectBytes(file("ro.jpg"), old);
    expectBytes(file("a.jpg"), source);
    EXPECT_TRUE(fs::is_directory(file("sub/a.jpg")));
    // "missing" is not in the list: the copy does not create parent folders.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "ro.jpg", "sub"}));
}

// Faults in the middle of a copy over an existing target.
struct IoFault {
    // A case sets only the faults it needs. The counters start at 1 on the first call, so a 0 in a
    // position never matches. The two last flags have defaults, which lets most cases leave them
    // out.
    const char* name;
    int readFailsAt;   // 1-based read that fails with EIO (0: none)
    int readEndsAt;    // read that pretends the file ended
    int writeFailsAt;  // write that writes nothing (a full disk)
    bool fsyncFails;
    // Chooses the exception and the path that the copy test expects: EFOpenError with the source,
    // or EFWriteError with the target.
    bool openError;  // the source's fault (else the target's)
    bool renameFails = false;
    bool linkFails = false;  // the complete unnamed file cannot take a name
};

void PrintTo(const IoFault& c, std::ostream* os) {
    *os << c.name;
}

// Passes each call on to the real FileIo except the one chosen by the fault. Failures set errno
// and return -1, as the system calls do, so the code under test takes its usual error path.
class FaultyIo : public FileIo {
  public:
    explicit FaultyIo(const IoFault& fault) : fault_(fault) {}
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        ++reads_;
        if (reads_ == fault_.readFailsAt) {
            errno = EIO;
            return -1;
        }
        // Returning 0 is no error but the normal sign of the end of a file. The copy can notice
        // this fault only by comparing what it got with the size it expected.
        if (reads_ == fault_.readEndsAt) {
            return 0;
        }
        return FileIo::read(fd, buffer, size);
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        // The counter goes up before the comparison, so a value of 4 lets three writes through and
        // fails the fourth.
        if (++writes_ == fault_.writeFailsAt) {
            errno = ENOSPC;
            return -1;
        }
        return FileIo::write(fd, buffer, size);
    }
    // Fails after the data has been written, so a copy that ignored the result of the flush would
    // look complete.
    int fsync(int fd) override {
        if (fault_.fsyncFails) {
            errno = EIO;
            return -1;
        }
        return FileIo::fsync(fd);
    }
    // Each call fails, whatever names it gets, so the last step of putting the finished copy over
    // the old target cannot succeed.
    int rename(int fromFolder, const char* from, int toFolder, const char* to,
               unsigned flags) override {
        if (fault_.renameFails) {
            errno = EIO;
            return -1;
        }
        return FileIo::rename(fromFolder, from, toFolder, to, flags);
    }
    int link(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
        if (fault_.linkFails) {
            errno = EIO;
            return -1;
        }
        return FileIo::link(fromFolder, from, toFolder, to, flags);
    }

  private:
    IoFault fault_;
    int reads_ = 0;
    int writes_ = 0;
};

class IoFaultTest : public FilePrimsTest, public ::testing::WithParamInterface<IoFault> {};

// The source is 40977 bytes, five full chunks and 17 bytes, long enough for each numbered fault to
// strike with part of the data already copied. The old target has another length and seed, so
// partly replaced content cannot pass for it.
TEST_P(IoFaultTest, CopyLeavesTheOldTargetAndNoTemporaryFile) {
    const IoFault& fault = GetParam();
    const Bytes source = pattern(5 * 8192 + 17, 14);
    const Bytes old = pattern(12345, 15);
    put(file("a.jpg"), source);
    put(file("b.jpg"), old);
    FaultyIo io(fault);
    // A fault in reading, a source that ends early included, is reported as the source's open
    // error. Faults in writing, flushing, linking and renaming are reported as the target's write
    // error.
    if (fault.openError) {
        expectError<EFOpenError>([&] { filecopy(file("a.jpg"), file("b.jpg"), io); },
                                 "不能打開文件" + file("a.jpg"));
    } else {
        expectError<EFWriteError>([&] { filecopy(file("a.jpg"), file("b.jpg"), io); },
                                  "不能寫入文件" + file("b.jpg"));
    }
    expectBytes(file("b.jpg"), old);
    expectBytes(file("a.jpg"), source);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

// A rename cannot cross file systems, so this move has to copy, and it may remove the source only
// after the copy is complete. The same faults run again here, now with the source at risk as well.
TEST_P(IoFaultTest, CrossDeviceMoveKeepsTheSourceAndTheOldTarget) {
    Mount other("size=1m");
    REQUIRE_MOUNT(other);
    const IoFault& fault = GetParam();
    const Bytes source = pattern(5 * 8192 + 17, 16);
    const Bytes old = pattern(999, 17);
    put(file("a.jpg"), source);
    put(other.file("a.jpg"), old);
    FaultyIo io(fault);
    // Any Exception will do: what counts here is that both files and both folder listings are
    // unchanged afterwards.
    EXPECT_THROW(filemove(file("a.jpg"), other.file("a.jpg"), MoveMode::ReplaceTarget, io),
                 Exception);
    expectBytes(file("a.jpg"), source);
    expectBytes(other.file("a.jpg"), old);
    EXPECT_EQ(namesIn(other.path()), std::set<std::string>{"a.jpg"});
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.jpg"});
}

// The values follow the order of IoFault's fields. "ReadError" fails the third read, after 16384
// bytes. "SourceCutShort" ends the file at the second read, after 8192 of 40977 bytes. "DiskFull"
// fails the fourth write.
INSTANTIATE_TEST_SUITE_P(Faults, IoFaultTest,
                         ::testing::Values(IoFault{"ReadError", 3, 0, 0, false, true},
                                           IoFault{"SourceCutShort", 0, 2, 0, false, true},
                                           IoFault{"DiskFull", 0, 0, 4, false, false},
                                           IoFault{"FlushFails", 0, 0, 0, true, false},
                                           IoFault{"RenameFails", 0, 0, 0, false, false, true},
                                           IoFault{"LinkFails", 0, 0, 0, false, false, false,
                                                   true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Looks into the target's folder while the copy writes.
class WatchingIo : public FileIo {
  public:
    // Takes the folder to list, which must be the one the target stands in, since a temporary name
    // would show up there.
    explicit WatchingIo(std::string folder) : folder_(std::move(folder)) {}
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        // Overwritten at each write, so after the copy it holds the listing from just before the
        // last write. It stays empty if nothing was written.
        seen = namesIn(folder_);
        return FileIo::write(fd, buffer, size);
    }
    std::set<std::string> seen;

  private:
    std::string folder_;
};

// The listing taken during the writes already has both names, because b.jpg exists before the copy
// starts. A temporary file with a name of its own would appear as a third entry.
TEST_F(FilePrimsTest, TheCopyHasNoNameUntilItIsComplete) {
    const Bytes source = pattern(3 * 8192, 44);
    put(file("a.jpg"), source);
    put(file("b.jpg"), pattern(10, 45));
    WatchingIo io(dir.path());
    filecopy(file("a.jpg"), file("b.jpg"), io);
    // A copy killed at that moment would have left nothing behind.
    EXPECT_EQ(io.seen, (std::set<std::string>{"a.jpg", "b.jpg"}));
    expectBytes(file("b.jpg"), source);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

// --- A small file system that fills up ---

TEST_F(FilePrimsTest, FullDiskDuringCopyKeepsTheOldTargetAndLeavesNothingBehind) {
    // The 100 KiB source can never fit into 64 KiB, while the 20 KiB old target does, so the copy
    // runs out of real space partway and not through a simulated fault.
    Mount tiny("size=64k");
    REQUIRE_MOUNT(tiny);
    const Bytes source = pattern(100 * 1024, 18);
    const Bytes old = pattern(20 * 1024, 19);
    put(file("big.jpg"), source);
    put(tiny.file("big.jpg"), old);
    expectError<EFWriteError>([&] { filecopy(file("big.jpg"), tiny.file("big.jpg")); },
                              "不能寫入文件" + tiny.file("big.jpg"));
    expectBytes(tiny.file("big.jpg"), old);
    // With a free name there is no old file to keep, so the failed copy must leave no file at all,
    // not even a short one.
    expectError<EFWriteError>([&] { filecopy(file("big.jpg"), tiny.file("new.jpg")); },
                              "不能寫入文件" + tiny.file("new.jpg"));
    EXPECT_EQ(namesIn(tiny.path()), std::set<std::string>{"big.jpg"});
    expectBytes(file("big.jpg"), source);
    // What fits still copies once the space is there.
    const Bytes small = pattern(10 * 1024, 20);
    put(file("small.jpg"), small);
    // The old 20 KiB and the new 10 KiB fit side by side in 64 KiB, but only if the two failed
    // copies gave back the space they had filled.
    filecopy(file("small.jpg"), tiny.file("big.jpg"));
    expectBytes(tiny.file("big.jpg"), small);
}

TEST_F(FilePrimsTest, FullDiskDuringCrossDeviceMoveKeepsTheSource) {
    Mount tiny("size=64k");
    REQUIRE_MOUNT(tiny);
    const Bytes source = pattern(100 * 1024, 21);
    const Bytes old = pattern(8 * 1024, 22);
    put(file("big.jpg"), source);
    put(tiny.file("old.jpg"), old);
    // First a free name, then a taken one with ReplaceTarget. In both the data has to be copied to
    // the other file system, and the source may go only when that has succeeded.
    EXPECT_THROW(filemove(file("big.jpg"), tiny.file("big.jpg")), EFWriteError);
    EXPECT_THROW(filemove(file("big.jpg"), tiny.file("old.jpg"), MoveMode::ReplaceTarget),
                 EFWriteError);
    expectBytes(file("big.jpg"), source);
    expectBytes(tiny.file("old.jpg"), old);
    EXPECT_EQ(namesIn(tiny.path()), std::set<std::string>{"old.jpg"});
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"big.jpg"});
}

TEST_F(FilePrimsTest, ReadOnlyFileSystemRefusesTheCopyAndTheMoveAway) {
    Mount ro("size=256k");
    REQUIRE_MOUNT(ro);
    const Bytes there = pattern(3000, 23);
    const Bytes source = pattern(4000, 24);
    put(ro.file("a.jpg"), there);
    put(file("b.jpg"), source);
    // The file on the mount has to be written before this point. An ASSERT, because on a writable
    // mount the refusals below would not come.
    ASSERT_TRUE(ro.makeReadOnly());
    // Refused as a create error, whether the target is named in full or only by its folder. In the
    // second case the message names the file that would have been made there.
    expectError<EFCreateError>([&] { filecopy(file("b.jpg"), ro.file("a.jpg")); },
                               "不能建立文件" + ro.file("a.jpg"));
    expectError<EFCreateError>([&] { filecopy(file("b.jpg"), ro.path()); },
                               "不能建立文件" + ro.file("b.jpg"));
    // Off a read-only file system a move could copy but never remove the source.
    expectError<EFCantMove>([&] { filemove(ro.file("a.jpg"), file("a.jpg")); },
                            "Cannot move file " + ro.file("a.jpg"));
    // A move that copied first and then failed to remove the source would leave this file behind.
    EXPECT_FALSE(fs::exists(file("a.jpg")));
    expectBytes(ro.file("a.jpg"), there);
    expectBytes(file("b.jpg"), source);
    EXPECT_EQ(namesIn(ro.path()), std::set<std::string>{"a.jpg"});
}

// --- filemove ---

TEST_F(FilePrimsTest, MoveToAFreeNameRenames) {
    const Bytes bytes = pattern(9000, 25);
    put(file("a.jpg"), bytes);
    fs::create_directory(file("sub"));
    // Taken before the move, as the old name is gone afterwards. Equal inodes at the end show that
    // the file itself was renamed and no copy was made.
    const ino_t inode = inodeOf(file("a.jpg"));
    filemove(file("a.jpg"), file("sub/a.jpg"));
    EXPECT_FALSE(fs::exists(file("a.jpg")));
    expectBytes(file("sub/a.jpg"), bytes);
    EXPECT_EQ(inodeOf(file("sub/a.jpg")), inode);
}

// With the mode left out, a move onto a taken name works as a copy: both names end up with the
// source's 9000 bytes, and nothing is removed. Callers must not assume that the source is gone
// after filemove returns.
TEST_F(FilePrimsTest, MoveOntoAnExistingFileCopiesOverItAndKeepsTheSource) {
    const Bytes bytes = pattern(9000, 26);
    put(file("a.jpg"), bytes);
    put(file("b.jpg"), pattern(30000, 27));
    filemove(file("a.jpg"), file("b.jpg"));
    expectBytes(file("a.jpg"), bytes);
    expectBytes(file("b.jpg"), bytes);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

// ReplaceTarget does remove the source name. The inode of a.jpg turning up at b.jpg shows a
// rename, which swaps the files at once with no moment when b.jpg is missing or half written.
TEST_F(FilePrimsTest, MoveReplacingATargetRenamesOverItInOneStep) {
    const Bytes bytes = pattern(9000, 28);
    put(file("a.jpg"), bytes);
    put(file("b.jpg"), pattern(30000, 29));
    const ino_t inode = inodeOf(file("a.jpg"));
    filemove(file("a.jpg"), file("b.jpg"), MoveMode::ReplaceTarget);
    EXPECT_FALSE(fs::exists(file("a.jpg")));
    expectBytes(file("b.jpg"), bytes);
    EXPECT_EQ(inodeOf(file("b.jpg")), inode);
}

// Unlike filecopy, which throws when source and target are the same file, filemove returns
// quietly. It must not go on to remove the source, as that would take away a name, and with
// "sub/../a.jpg" the very name it had just moved to.
TEST_F(FilePrimsTest, MoveOntoItselfLeavesTheFileUntouched) {
    const Bytes bytes = pattern(100, 30);
    fs::create_directory(file("sub"));
    put(file("a.jpg"), bytes);
    fs::create_hard_link(file("a.jpg"), file("hard.jpg"));
    fs::create_symlink("a.jpg", file("soft.jpg"));
    for (MoveMode mode : {MoveMode::KeepTarget, MoveMode::ReplaceTarget}) {
        filemove(file("a.jpg"), file("a.jpg"), mode);
        filemove(file("a.jpg"), file("sub/../a.jpg"), mode);
        filemove(file("a.jpg"), file("hard.jpg"), mode);
        // Here the link is the source and the file it points to is the target. A plain rename
        // would put the link over a.jpg and leave it pointing at itself, with the bytes lost.
        filemove(file("soft.jpg"), file("a.jpg"), mode);
    }
    expectBytes(file("a.jpg"), bytes);
    expectBytes(file("hard.jpg"), bytes);
    EXPECT_TRUE(fs::is_symlink(file("soft.jpg")));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.jpg", "hard.jpg", "soft.jpg", "sub"}));
}

// A pipe or a device at the target, or behind a link there, is never replaced: not by a
// copy, a move or a rename, and nothing waits on it.
TEST_F(FilePrimsTest, PipesAndDevicesAtTheTargetAreNeverReplaced) {
    const Bytes bytes = pattern(100, 40);
    put(file("a.jpg"), bytes);
    ASSERT_EQ(::mkfifo(file("fifo.jpg").c_str(), 0644), 0);
    std::vector<std::string> nodes = {"fifo.jpg"};
    // Making a device node takes root's rights, so a plain user runs the test with the pipe alone.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(file("zero.jpg").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        nodes.push_back("zero.jpg");
    }
    // Loops over a copy of the list, because push_back on `nodes` inside the loop could move its
    // elements and leave the loop's iterators dangling.
    for (const std::string& node : std::vector<std::string>(nodes)) {
        fs::create_symlink(node, file("to-" + node));
        nodes.push_back("to-" + node);
    }
    for (const std::string& node : nodes) {
        // Opening a pipe for writing blocks until a reader comes, and none ever does here, so the
        // kind of target has to be found out without a blocking open.
        EXPECT_THROW(filecopy(file("a.jpg"), file(node)), EFCreateError) << node;
        for (MoveMode mode : {MoveMode::KeepTarget, MoveMode::ReplaceTarget}) {
            EXPECT_THROW(filemove(file("a.jpg"), file(node), mode), Exception) << node;
        }
        EXPECT_THROW(renamefile(file("a.jpg"), file(node), MoveMode::ReplaceTarget), EFCantMove)
            << node;
    }
    expectBytes(file("a.jpg"), bytes);
    EXPECT_TRUE(fs::is_fifo(file("fifo.jpg")));
    if (::geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(file("zero.jpg")));
    }
    // Counts a.jpg and one name for each node: 3 for a plain user (pipe and its link), 5 for root
    // (device and its link as well). A leftover temporary file would raise it.
    EXPECT_EQ(namesIn(dir.path()).size(), 1 + nodes.size());
}

// Root passes every permission check; a file without write bits stays all the same.
TEST_F(FilePrimsTest, AFileWithoutWriteBitsIsNotReplacedByRootEither) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a plain user is refused by the system itself";
    }
    const Bytes bytes = pattern(100, 41);
    const Bytes old = pattern(200, 42);
    put(file("a.jpg"), bytes);
    put(file("ro.jpg"), old);
    ::chmod(file("ro.jpg").c_str(), 0444);
    EXPECT_THROW(filecopy(file("a.jpg"), file("ro.jpg")), EFCreateError);
    EXPECT_THROW(filemove(file("a.jpg"), file("ro.jpg"), MoveMode::ReplaceTarget), EFCreateError);
    // The system's rename looks at the rights on the folder, not at the write bits of the file
    // being replaced, so this refusal has to come from a check made before it. renamefile reports
    // it as EFCantMove, while the copy and the move use EFCreateError.
    EXPECT_THROW(renamefile(file("a.jpg"), file("ro.jpg"), MoveMode::ReplaceTarget), EFCantMove);
    expectBytes(file("ro.jpg"), old);
    expectBytes(file("a.jpg"), bytes);
}

TEST_F(FilePrimsTest, MoveOntoAFolderOrAReadOnlyFileIsRefused) {
    const Bytes bytes = pattern(100, 31);
    const Bytes old = pattern(200, 32);
    put(file("a.jpg"), bytes);
    fs::create_directory(file("b.jpg"));
    put(file("ro.jpg"), old);
    ::chmod(file("ro.jpg").c_str(), 0444);
    // For a move, a folder at the target is refused in both modes and the message names the folder
    // itself. filecopy differs here: it would place the file inside.
    for (MoveMode mode : {MoveMode::KeepTarget, MoveMode::ReplaceTarget}) {
        expectError<EFCreateError>([&] { filemove(file("a.jpg"), file("b.jpg"), mode); },
                                   "不能建立文件" + file("b.jpg"));
        EXPECT_THROW(filemove(file("a.jpg"), file("ro.jpg"), mode), EFCreateError);
    }
    expectBytes(file("a.jpg"), bytes);
    expectBytes(file("ro.jpg"), old);
    // Still empty, so the file was not moved into the folder either.
    EXPECT_TRUE(fs::is_empty(file("b.jpg")));
}

TEST_F(FilePrimsTest, ReadOnlySourceWhoseRenameFailsCannotMove) {
    const Bytes bytes = pattern(100, 33);
    const Bytes old = pattern(300, 34);
    put(file("a.jpg"), bytes);
    put(file("b.jpg"), old);
    ::chmod(file("a.jpg").c_str(), 0444);
    // The target exists, and without a mode this move would normally copy over it, as a writable
    // source does. The source's missing write bits stop it before anything is written, and the
    // message names the source.
    expectError<EFCantMove>([&] { filemove(file("a.jpg"), file("b.jpg")); },
                            "Cannot move file " + file("a.jpg"));
    expectBytes(file("a.jpg"), bytes);
    expectBytes(file("b.jpg"), old);
}

TEST_F(FilePrimsTest, CrossDeviceMoveCopiesKeepsModeAndTimeThenRemovesTheSource) {
    Mount other("size=1m");
    REQUIRE_MOUNT(other);
    const Bytes bytes = pattern(50000, 35);
    put(file("a.jpg"), bytes);
    ::chmod(file("a.jpg").c_str(), 0604);
    // The first entry is the access time, the second the modification time. Both lie far in the
    // past, so a copy that simply got the current time cannot match.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file("a.jpg").c_str(), times, 0), 0);
    filemove(file("a.jpg"), other.file("a.jpg"));
    EXPECT_FALSE(fs::exists(file("a.jpg")));
    expectBytes(other.file("a.jpg"), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(other.file("a.jpg").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits. 0604 is a mode that
    // a newly made file would hardly get by itself, so it must have been carried over from the
    // source.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // Compares whole seconds only, so the 500 nanoseconds set above are not checked.
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

    // Replacing a target on the other device, and back again.
    const Bytes second = pattern(7000, 36);
    put(file("b.jpg"), second);
    filemove(file("b.jpg"), other.file("a.jpg"), MoveMode::ReplaceTarget);
    expectBytes(other.file("a.jpg"), second);
    EXPECT_FALSE(fs::exists(file("b.jpg")));
    // The way back, from the mount to the test folder and under a new name, shows that the copy
    // and removal work in both directions.
    filemove(other.file("a.jpg"), file("c.jpg"));
    expectBytes(file("c.jpg"), second);
    EXPECT_TRUE(fs::is_empty(other.path()));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"c.jpg"});
}

// --- renamefile ---

TEST_F(FilePrimsTest, RenameKeepsOrReplacesATargetInOneStep) {
    const Bytes a = pattern(100, 40);
    const Bytes b = pattern(200, 41);
    put(file("a.jpg"), a);
    put(file("b.jpg"), b);
    // Here KeepTarget means refusal: renamefile never falls back to copying, as filemove does when
    // the name is taken. The error names the source.
    expectError<EFCantMove>([&] { renamefile(file("a.jpg"), file("b.jpg"), MoveMode::KeepTarget); },
                            "Cannot move file " + file("a.jpg"));
    expectBytes(file("a.jpg"), a);
    expectBytes(file("b.jpg"), b);
    renamefile(file("a.jpg"), file("b.jpg"), MoveMode::ReplaceTarget);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"b.jpg"});
    expectBytes(file("b.jpg"), a);
    // With the name free, KeepTarget renames just as ReplaceTarget does.
    renamefile(file("b.jpg"), file("c.jpg"), MoveMode::KeepTarget);
    expectBytes(file("c.jpg"), a);
}

TEST_F(FilePrimsTest, RenameLeavesBothFilesWhenItFails) {
    const Bytes a = pattern(100, 42);
    const Bytes ro = pattern(300, 43);
    put(file("a.jpg"), a);
    put(file("ro.jpg"), ro);
    ::chmod(file("ro.jpg").c_str(), 0444);
    fs::create_directory(file("sub"));
    fs::create_directory(file("sub/x"));
    // Makes sub/x a folder that is not empty, with content whose survival can be checked after the
    // refused rename.
    put(file("sub/x/keep"), ro);
    // A name of 300 characters is over the 255-byte limit that common Linux file systems set for
    // one name.
    const std::string tooLong = file(std::string(300, 'n'));
    for (const std::string& target :
         {file("ro.jpg"), file("sub/x"), tooLong, file("missing/a.jpg")}) {
        // Four different reasons give the same exception: a target without write bits, a folder, a
        // name too long and a missing parent. ReplaceTarget is used, so none of them can fail
        // merely because the name is taken.
        EXPECT_THROW(renamefile(file("a.jpg"), target, MoveMode::ReplaceTarget), EFCantMove)
            << target;
    }
    expectBytes(file("a.jpg"), a);
    expectBytes(file("ro.jpg"), ro);
    expectBytes(file("sub/x/keep"), ro);
    // Onto itself, by any name: untouched.
    fs::create_hard_link(file("a.jpg"), file("hard.jpg"));
    fs::create_symlink("a.jpg", file("soft.jpg"));
    for (MoveMode mode : {MoveMode::KeepTarget, MoveMode::ReplaceTarget}) {
        renamefile(file("a.jpg"), file("sub/../a.jpg"), mode);
        renamefile(file("a.jpg"), file("hard.jpg"), mode);
        // A bare rename would put the file in place of the link and drop the name a.jpg. The link
        // must be seen as another name of the source before any rename is made.
        renamefile(file("a.jpg"), file("soft.jpg"), mode);
    }
    expectBytes(file("a.jpg"), a);
    expectBytes(file("hard.jpg"), a);
    EXPECT_TRUE(fs::is_symlink(file("soft.jpg")));
}

TEST_F(FilePrimsTest, RelativePathsAreTakenFromTheWorkingFolder) {
    // The working folder belongs to the whole process, so it has to be put back for the tests that
    // follow. The calls in between use EXPECT and catch their exceptions, so a failure there still
    // reaches the line that restores it.
    const auto previous = fs::current_path();
    fs::current_path(dir.path());
    const Bytes bytes = pattern(10, 37);
    put(file("a.jpg"), bytes);
    fs::create_directory(file("sub"));
    EXPECT_NO_THROW(filecopy("a.jpg", "sub"));
    EXPECT_NO_THROW(filemove("a.jpg", "b.jpg"));
    // The caller passes a relative name, but the message holds the full path.
    expectError<EFCreateError>([&] { filecopy("b.jpg", "b.jpg"); }, "不能建立文件" + file("b.jpg"));
    fs::current_path(previous);
    expectBytes(file("sub/a.jpg"), bytes);
    expectBytes(file("b.jpg"), bytes);
}

}  // namespace
}  // namespace lumaq::fileprims
