// The one writer against what can stand at a target, through its seam: failed and watched
// system calls, links, pipes and devices, files without write permission, a file edited
// between the read and the replace, and the temporary files of writers that died.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "imaging/atomicfile.h"
#include "imaging/memorystream.h"
#include "support/nounnamedfiles.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;
using fixtures::namesIn;

// The stream is not checked, so a path that cannot be opened reads as an empty string, the same as
// an empty file. Tests that must tell the two apart also look at the names in the folder.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes through the existing file rather than replacing it: hard links and the inode stay, and a
// symbolic link is followed. The temporary stream closes at the end of the statement, so the bytes
// are in the file when this returns.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The identity comes from a real read, the way a caller gets it before editing a file; the bytes
// themselves are dropped. The result goes into Options::expected, against which the commit
// compares the target.
FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    readWholeFile(path, &identity);
    return identity;
}

bool isRoot() {
    return ::geteuid() == 0;
}

// --- The seam: every call that can fail a write is reported, and the flush comes first ---

enum class Call { Write, Fsync, Rename, Link, Fchown };

// One system call to break, and whether a file already stands at the target when it breaks. The
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct SeamFault {
    const char* name;
    Call call;
    bool targetExists;
};
void PrintTo(const SeamFault& c, std::ostream* os) {
    *os << c.name;
}

// Fails every call of one kind with EIO and records the order of the calls that touch the
// temporary file or the names.
class FaultyIo : public FileIo {
  public:
    // Empty means that nothing fails and the calls are merely recorded, as in the flush order
    // test.
    std::optional<Call> failing;
    // Set once the chosen call was really reached. Without it a test could pass on an exception
    // thrown for some other reason.
    bool failed = false;
    // Each call is recorded before the decision to fail it, so a refused call is in the list too.
    std::vector<std::string> calls;

    // On a fault the real call is not made at all: no byte reaches the file and the writer sees
    // only -1 and errno. The other overrides work the same way.
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        calls.push_back("write");
        return fault(Call::Write) ? -1 : FileIo::write(fd, buffer, size);
    }
    int fsync(int fd) override {
        calls.push_back("fsync");
        return fault(Call::Fsync) ? -1 : FileIo::fsync(fd);
    }
    int rename(int fromFolder, const char* from, int toFolder, const char* to,
               unsigned flags) override {
        calls.push_back("rename");
        return fault(Call::Rename) ? -1 : FileIo::rename(fromFolder, from, toFolder, to, flags);
    }
    int link(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
        calls.push_back("link");
        return fault(Call::Link) ? -1 : FileIo::link(fromFolder, from, toFolder, to, flags);
    }
    int fchown(int fd, uid_t owner, gid_t group) override {
        calls.push_back("fchown");
        return fault(Call::Fchown) ? -1 : FileIo::fchown(fd, owner, group);
    }

  private:
    // An empty optional differs from every Call, so with nothing chosen this returns false. errno
    // is set here, just before the override returns -1, which is how a failed system call looks to
    // its caller.
    bool fault(Call call) {
        if (failing != call) {
            return false;
        }
        failed = true;
        errno = EIO;
        return true;
    }
};

class SeamFaultTest : public testing::TestWithParam<SeamFault> {};

TEST_P(SeamFaultTest, IsReportedAndLeavesTheTargetAndNoTemporaryFile) {
    const SeamFault& c = GetParam();
    // The skip must come before anything is built, since the chown of the old file below would
    // itself fail for a plain user.
    if (c.call == Call::Fchown && !isRoot()) {
        GTEST_SKIP() << "only root can hand a file to another owner first";
    }
    TempDir dir;
    const std::string target = dir.file("a.jpg");
    if (c.targetExists) {
        put(target, "precious old bytes");
        // A target owned by somebody else gives the writer a reason to call fchown on its new
        // file. The check of io.failed further down insists that it did.
        if (c.call == Call::Fchown) {
            ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
        }
    }
    FaultyIo io;
    io.failing = c.call;
    {
        // The inner block ends the seam before the results are read, so the checks do not run with
        // the faulty calls installed.
        const ScopedFileIo seam(io);
        EXPECT_THROW(writeFileAtomically(target, "new bytes", 9), Exception);
    }
    ASSERT_TRUE(io.failed) << "the writer never made that call";
    if (c.targetExists) {
        // The old bytes must be whole, not just present: a writer that truncated the target before
        // the failing call would be caught here. The name check then shows that a.jpg stands
        // alone, with no temporary file beside it.
        EXPECT_EQ(slurp(target), "precious old bytes");
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.jpg"});
    } else {
        EXPECT_TRUE(namesIn(dir.path()).empty());
    }
}

// link_over demands that link is called even when a file is being replaced, and rename_over that
// rename is called as well. A failed rename onto a new name is covered by the next test, where
// unnamed files are switched off.
INSTANTIATE_TEST_SUITE_P(Calls, SeamFaultTest,
                         testing::Values(SeamFault{"write_new", Call::Write, false},
                                         SeamFault{"write_over", Call::Write, true},
                                         SeamFault{"fsync_new", Call::Fsync, false},
                                         SeamFault{"fsync_over", Call::Fsync, true},
                                         SeamFault{"rename_over", Call::Rename, true},
                                         SeamFault{"link_new", Call::Link, false},
                                         SeamFault{"link_over", Call::Link, true},
                                         SeamFault{"fchown_over", Call::Fchown, true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(WriterSeam, WithoutUnnamedFilesAFailedRenameIsReportedToo) {
    TempDir dir;
    // While this object lives the writer has to use a temporary file with a name, so rename is the
    // call that puts even a new file in place.
    const NoUnnamedFiles named;
    // Both rounds share one folder, and the order matters: the round without a target leaves the
    // folder empty, so the second round counts only old.jpg. The other way round, old.jpg would
    // spoil the count of 0.
    for (const bool exists : {false, true}) {
        const std::string target = dir.file(exists ? "old.jpg" : "new.jpg");
        if (exists) {
            put(target, "old");
        }
        FaultyIo io;
        io.failing = Call::Rename;
        {
            const ScopedFileIo seam(io);
            EXPECT_THROW(writeFileAtomically(target, "new", 3), EWriteError);
        }
        EXPECT_TRUE(io.failed);
        EXPECT_EQ(fs::exists(target), exists);
        EXPECT_EQ(namesIn(dir.path()).size(), exists ? 1u : 0u) << "no temporary file";
    }
}

TEST(WriterSeam, TheBytesAreFlushedBeforeTheFileTakesItsName) {
    for (const bool unnamed : {true, false}) {
        for (const bool exists : {false, true}) {
            TempDir dir;
            // Holds the switch only in the rounds that want named temporary files. An optional is
            // used because the object must live to the end of the round, past the if that creates
            // it.
            std::optional<NoUnnamedFiles> named;
            if (!unnamed) {
                named.emplace();
            }
            if (exists) {
                put(dir.file("a.jpg"), "old");
            }
            FaultyIo io;
            {
                const ScopedFileIo seam(io);
                AtomicFile f(dir.file("a.jpg"));
                // Two separate writes show that the pieces are joined in order and that the flush
                // waits for the last of them, instead of following the first.
                f.write("abc", 3);
                f.write("def", 3);
                f.commit();
            }
            EXPECT_EQ(slurp(dir.file("a.jpg")), "abcdef");
            // Whatever names the file (link or rename) comes after the one flush, which comes
            // after the last write: a writer that skipped the flush fails here.
            const auto& calls = io.calls;
            const auto flush = std::find(calls.begin(), calls.end(), "fsync");
            ASSERT_NE(flush, calls.end()) << "never flushed";
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "fsync"), 1);
            // The search starts at the flush, so a single write recorded after it fails the test.
            EXPECT_EQ(std::find(flush, calls.end(), "write"), calls.end());
            // Takes the first of the naming calls. Where a writer links its file under one name
            // and then renames it, even the earlier step must come after the flush.
            const auto naming = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
                return call == "rename" || call == "link";
            });
            ASSERT_NE(naming, calls.end());
            EXPECT_LT(flush, naming);
        }
    }
}

// --- What stands at the target ---

enum class Stands { Nothing, File, DanglingLink, LinkToFile, LinkToFolder, Fifo, Folder };

// What stands at the name, whether replacing is allowed, and the outcome. The reason is looked for
// as a part of the message, so the message may say more, such as the path.
struct DerivedCase {
    const char* name;
    Stands stands;
    bool replace;
    const char* refused;  // the reason, or nullptr when the file is written
};
void PrintTo(const DerivedCase& c, std::ostream* os) {
    *os << c.name;
}

// A target in `dir` with `stands` at its name; what a link points to lies in `outside`.
void plant(Stands stands, const std::string& target, const TempDir& outside) {
    switch (stands) {
        case Stands::Nothing:
            break;
        case Stands::File:
            put(target, "old");
            break;
        case Stands::DanglingLink:
            // The link points at a name that does not exist, so a writer that followed it would
            // create planted.bmp outside, and the comparison of the folder's names before and
            // after would show it.
            fs::create_symlink(outside.file("planted.bmp"), target);
            break;
        case Stands::LinkToFile:
            put(outside.file("victim.bmp"), "victim");
            fs::create_symlink(outside.file("victim.bmp"), target);
            break;
        case Stands::LinkToFolder:
            fs::create_directory(outside.file("folder"));
            fs::create_symlink(outside.file("folder"), target);
            break;
        case Stands::Fifo:
            // A failed ASSERT returns from this helper only, not from the test that called it; the
            // test is marked as failed but runs on.
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
            break;
        case Stands::Folder:
            fs::create_directory(target);
            break;
    }
}

class DerivedTargetTest : public testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedTargetTest, IsOnlyEverANewFileOrAReplacedRegularOne) {
    const DerivedCase& c = GetParam();
    TempDir dir, outside;
    const std::string target = dir.file("x.bmp");
    plant(c.stands, target, outside);
    // Taken after planting, because planting itself may put a victim file or a folder there.
    const std::set<std::string> outsideBefore = namesIn(outside.path());
    AtomicFile::Options o;
    o.target = AtomicFile::Target::Derived;
    o.replace = c.replace;
    if (c.refused == nullptr) {
        writeFileAtomically(target, "new", 3, o);
        EXPECT_EQ(slurp(target), "new");
        // symlink_status does not follow links, so a link to a regular file would not pass as one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    } else {
        // Written out as try and catch because the reason in the message matters, not only that
        // something was thrown: a link refused as an existing file would be the wrong answer.
        try {
            writeFileAtomically(target, "new", 3, o);
            ADD_FAILURE() << "written";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
        }
    }
    // Nothing outside the folder is made or changed, and the link stays a link.
    EXPECT_EQ(namesIn(outside.path()), outsideBefore);
    if (c.stands == Stands::LinkToFile) {
        EXPECT_EQ(slurp(outside.file("victim.bmp")), "victim");
    }
    if (c.stands == Stands::LinkToFolder) {
        // Being a folder, the link's destination could receive a file inside it without any change
        // to the names in the outer folder, so it is looked into separately.
        EXPECT_TRUE(namesIn(outside.file("folder")).empty());
    }
    if (c.stands == Stands::DanglingLink || c.stands == Stands::LinkToFile ||
        c.stands == Stands::LinkToFolder) {
        EXPECT_TRUE(fs::is_symlink(target));
    }
    if (c.stands == Stands::Fifo) {
        EXPECT_TRUE(fs::is_fifo(target));
    }
    // The && binds before the ?:, so 0 is expected only for a refused write where nothing stood. A
    // written "nothing" case leaves 1 name, and so does "fifo_overwrite", where the pipe itself is
    // that name.
    EXPECT_EQ(namesIn(dir.path()).size(), c.stands == Stands::Nothing && c.refused ? 0u : 1u)
        << "no temporary file";
}

constexpr const char* kLink = "a link stands at the target: left as it is";
constexpr const char* kExists = "exists: left as it is";
constexpr const char* kNotRegular = "Not a regular file";

// Allowing replacement changes the outcome for a regular file only: "file" is refused and
// "file_overwrite" is written, while each kind of link is refused with the same reason either way.
INSTANTIATE_TEST_SUITE_P(
    Targets, DerivedTargetTest,
    testing::Values(DerivedCase{"nothing", Stands::Nothing, false, nullptr},
                    DerivedCase{"nothing_overwrite", Stands::Nothing, true, nullptr},
                    DerivedCase{"file", Stands::File, false, kExists},
                    DerivedCase{"file_overwrite", Stands::File, true, nullptr},
                    DerivedCase{"dangling_link", Stands::DanglingLink, false, kLink},
                    DerivedCase{"dangling_link_overwrite", Stands::DanglingLink, true, kLink},
                    DerivedCase{"link_to_file", Stands::LinkToFile, false, kLink},
                    DerivedCase{"link_to_file_overwrite", Stands::LinkToFile, true, kLink},
                    DerivedCase{"link_to_folder", Stands::LinkToFolder, false, kLink},
                    DerivedCase{"link_to_folder_overwrite", Stands::LinkToFolder, true, kLink},
                    DerivedCase{"fifo_overwrite", Stands::Fifo, true, kNotRegular},
                    DerivedCase{"folder_overwrite", Stands::Folder, true, kNotRegular}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A derived target with several hard links is replaced, not copied over: its other names
// are not the conversion's business.
TEST(DerivedTarget, AHardLinkedTargetIsReplacedNotWrittenThrough) {
    // Hard links cannot cross file systems, so both temporary folders must lie on the same one.
    TempDir dir, outside;
    put(outside.file("other.bmp"), "other");
    fs::create_hard_link(outside.file("other.bmp"), dir.file("x.bmp"));
    AtomicFile::Options o;
    o.target = AtomicFile::Target::Derived;
    o.replace = true;
    writeFileAtomically(dir.file("x.bmp"), "new", 3, o);
    // After the replace the two names lead to different files: x.bmp to the new one, other.bmp to
    // the old one with its bytes intact. Writing through the shared file would have changed both.
    EXPECT_EQ(slurp(dir.file("x.bmp")), "new");
    EXPECT_EQ(slurp(outside.file("other.bmp")), "other");
}

// A link that appears between the writer's first look and its commit is not followed.
TEST(DerivedTarget, ALinkPlantedWhileTheFileIsWrittenIsRefused) {
    for (const bool unnamed : {true, false}) {
        TempDir dir, outside;
        std::optional<NoUnnamedFiles> named;
        if (!unnamed) {
            named.emplace();
        }
        // The link is made inside the writer's beforeReplace hook, when the first look at the
        // target has already found nothing. Only a check at the commit itself can catch it.
        class Planter : public FileIo {
          public:
            std::string link, to;
            void beforeReplace(const std::string&) override { fs::create_symlink(to, link); }
        } planter;
        planter.link = dir.file("x.gif");
        planter.to = outside.file("made.gif");
        AtomicFile::Options o;
        o.target = AtomicFile::Target::Derived;
        const ScopedFileIo seam(planter);
        EXPECT_THROW(writeFileAtomically(dir.file("x.gif"), "GIF87a", 6, o), ELinkAtTarget);
        EXPECT_TRUE(namesIn(outside.path()).empty());
        // The single name left is the planted link, so the refused writer has cleared away its own
        // temporary file in both modes.
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"x.gif"});
    }
}

// Two independent choices, giving four cases: a pipe or a device, named directly or through a
// link.
struct NodeCase {
    const char* name;
    bool throughLink;
    bool device;  // a character device like /dev/zero, else a FIFO
};
void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.name;
}

class NamedNodeTest : public testing::TestWithParam<NodeCase> {};

// A pipe or a device is never replaced, and never opened in a way that waits for a reader.
TEST_P(NamedNodeTest, IsRefusedAndStaysWhatItIs) {
    const NodeCase& c = GetParam();
    if (c.device && !isRoot()) {
        GTEST_SKIP() << "only root may make a device node";
    }
    TempDir dir;
    const std::string node = dir.file("node");
    if (c.device) {
        // On Linux the character device with major number 1 and minor number 5 is /dev/zero.
        ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0) << strerror(errno);
    } else {
        ASSERT_EQ(::mkfifo(node.c_str(), 0666), 0);
    }
    std::string target = node;
    if (c.throughLink) {
        target = dir.file("settings.conf");
        // A relative link is resolved from the folder it lies in, so "node" leads to the node next
        // to it whatever the working directory is.
        fs::create_symlink("node", target);
    }
    // The options are the defaults here, not Target::Derived, so the link is not the reason for
    // refusal: what it leads to is. A writer that opened the pipe and waited for a reader would
    // hang the test at this line.
    EXPECT_THROW(writeFileAtomically(target, "137 bytes", 9), ENotRegularFile);
    struct stat st {};
    // lstat looks at the node's own name without following links, so a node replaced by a link or
    // a regular file is noticed.
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(c.device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
    EXPECT_EQ(namesIn(dir.path()).size(), c.throughLink ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Nodes, NamedNodeTest,
                         testing::Values(NodeCase{"fifo", false, false},
                                         NodeCase{"link_to_fifo", true, false},
                                         NodeCase{"device", false, true},
                                         NodeCase{"link_to_device", true, true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(NamedTarget, AFolderIsRefused) {
    TempDir dir;
    fs::create_directory(dir.file("a.jpg"));
    EXPECT_THROW(writeFileAtomically(dir.file("a.jpg"), "x", 1), ENotRegularFile);
    EXPECT_TRUE(fs::is_directory(dir.file("a.jpg")));
}

TEST(NamedTarget, AFileWithoutWriteBitsIsLeftAsItIsForRootToo) {
    // Replacing a file by rename needs write permission on the folder, not on the file, and root
    // passes both. So the refusal has to come from the writer's own look at the mode bits.
    if (!isRoot()) {
        GTEST_SKIP() << "root passes every permission check; a plain user is refused anyway";
    }
    TempDir dir;
    put(dir.file("a.jpg"), "keep");
    ASSERT_EQ(::chmod(dir.file("a.jpg").c_str(), 0444), 0);
    try {
        writeFileAtomically(dir.file("a.jpg"), "lost", 4);
        ADD_FAILURE() << "replaced";
    } catch (const EReadOnlyTarget& e) {
        EXPECT_STREQ(e.what(), "read-only: left as it is");
    }
    EXPECT_EQ(slurp(dir.file("a.jpg")), "keep");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.jpg"});
}

// An edit in place that keeps the size and puts the modification time back still shows in
// the change time.
TEST(NamedTarget, AnEditThatRestoresSizeAndTimeIsSeen) {
    TempDir dir;
    const std::string target = dir.file("a.jpg");
    put(target, "read");
    AtomicFile::Options o;
    // Taken before the edit, so it describes the file that held "read". All the texts here are
    // four bytes long, which leaves the size out as a clue.
    o.expected = identityOf(target);
    class Editor : public FileIo {
      public:
        // Times are read first, then the file is rewritten in place, then the old times are put
        // back. Inode, size and modification time end up as they were; the change time cannot be
        // set by utimensat, which moves it forward instead.
        void beforeReplace(const std::string& file) override {
            struct stat st {};
            ::stat(file.c_str(), &st);
            put(file, "edit");
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
    } editor;
    {
        const ScopedFileIo seam(editor);
        // The writer lives inside the block, so its destructor has run by the time the folder is
        // searched for temporary files.
        AtomicFile f(target, o);
        f.write("mine", 4);
        EXPECT_THROW(f.commit(), ESourceChanged);
    }
    EXPECT_EQ(slurp(target), "edit");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.jpg"});
}

// The user's link is followed when the file is read and when it is replaced; one swapped in
// while the file is opened for reading, and out again after, is caught: the identity is the
// file the bytes came from, and the name leads elsewhere by the replace.
TEST(NamedTarget, ALinkStandingEverywhereButAtTheReadIsCaught) {
    TempDir dir, outside;
    const std::string photo = dir.file("photo.jpg");
    put(dir.file(".real"), "the photo");
    put(outside.file("victim"), "system file");
    fs::create_symlink(outside.file("victim"), photo);
    class Swapper : public FileIo {
      public:
        std::string photo, real, aside;
        // Only a read-only open of exactly this path is swapped; other opens go straight through.
        // The access mode has to be masked out and compared, since O_RDONLY is 0 on Linux and
        // cannot be tested as a bit.
        int openat(int folder, const char* path, int flags, mode_t mode) override {
            const bool reading = photo == path && (flags & O_ACCMODE) == O_RDONLY;
            if (reading) {
                // The link must be moved aside first, because a rename onto its name would replace
                // it and it could not be put back.
                fs::rename(photo, aside);  // the link out of the way
                fs::rename(real, photo);
            }
            const int fd = FileIo::openat(folder, path, flags, mode);
            if (reading) {
                // The descriptor stays tied to the file that was opened, so moving the names back
                // does not change what is read through it.
                fs::rename(photo, real);
                fs::rename(aside, photo);  // and back
            }
            return fd;
        }
    } swapper;
    swapper.photo = photo;
    swapper.real = dir.file(".real");
    swapper.aside = dir.file(".aside");
    const ScopedFileIo seam(swapper);
    FileIdentity read;
    // The bytes show that the swap worked: they come from .real, although the name photo.jpg is a
    // link to the victim both before and after the call.
    EXPECT_EQ(readWholeFile(photo, &read),
              std::vector<uint8_t>({'t', 'h', 'e', ' ', 'p', 'h', 'o', 't', 'o'}));
    AtomicFile::Options o;
    o.expected = read;
    // The expected identity is that of .real, while photo.jpg leads to the victim by now. The
    // mismatch stops the replace, so the victim is not overwritten through the link.
    EXPECT_THROW(writeFileAtomically(photo, "re-encoded", 10, o), ESourceChanged);
    EXPECT_EQ(slurp(outside.file("victim")), "system file");
    EXPECT_EQ(namesIn(outside.path()), std::set<std::string>{"victim"});
}

// --- Temporary files outlive no writer ---

// Runs `work` in a child process, as a later run of the program would.
int inChild(const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        // No exception may leave the child, or it would carry on as a second copy of the test
        // program. _exit also skips exit handlers and the flushing of buffers copied from the
        // parent.
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 0 when the work was done, 1 when it threw, and -1 when the child was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> temporariesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const std::string& name : namesIn(folder)) {
        // rfind with position 0 tries only the start of the name, so this asks whether the name
        // begins with the prefix. Links and folders count too, as only names are looked at.
        if (name.rfind(".lumaq-", 0) == 0) {
            names.insert(name);
        }
    }
    return names;
}

TEST(Temporaries, AKilledWritersFileIsRemovedByTheNextWriterInThatFolder) {
    TempDir dir;
    put(dir.file("a.jpg"), "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // A temporary file without a name would vanish with its process and leave nothing to clean
        // up, so the child is made to use a named one.
        const NoUnnamedFiles named;
        AtomicFile f(dir.file("a.jpg"));
        f.write("half", 4);
        char one = 1;
        (void)!::write(ready[1], &one, 1);
        ::pause();  // killed here, its temporary file written and named
        ::_exit(0);
    }
    ::close(ready[1]);
    char one = 0;
    // Waits until the child has written its file. The parent's copy of the writing end is closed
    // above, so if the child dies early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &one, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(temporariesIn(dir.path()).size(), 1u) << "the killed writer left its file";
    // The next writer has a different target in the same folder, so the clean-up goes by folder
    // and not by target. It runs in a new process, as the leftover would be met in practice.
    EXPECT_EQ(inChild([&] { writeFileAtomically(dir.file("b.jpg"), "b", 1); }), 0);
    EXPECT_TRUE(temporariesIn(dir.path()).empty());
    // The killed writer never committed, so its half-written bytes were in the temporary file
    // only.
    EXPECT_EQ(slurp(dir.file("a.jpg")), "old");
}

TEST(Temporaries, ALivingWritersFileAndWhatIsNotOursStay) {
    TempDir dir, outside;
    const NoUnnamedFiles named;
    put(outside.file("victim"), "victim");
    // Both the link and the folder carry the writer's prefix, so the name alone would mark them as
    // leftovers; they must stay because of what they are.
    fs::create_symlink(outside.file("victim"), dir.file(".lumaq-link01"));
    fs::create_directory(dir.file(".lumaq-folder"));
    AtomicFile living(dir.file("a.jpg"));
    living.write("alive", 5);
    put(dir.file(".lumaq-stale1"), "stale");  // after this process's own first look
    const std::set<std::string> mine = temporariesIn(dir.path());
    // The link, the folder, the living writer's temporary file and the stale file. Counting them
    // first makes sure that each is there to be kept or removed.
    ASSERT_EQ(mine.size(), 4u);
    EXPECT_EQ(inChild([&] { writeFileAtomically(dir.file("b.jpg"), "b", 1); }), 0);
    std::set<std::string> left = mine;
    // Of the four only the stale regular file may go, since no living writer holds it.
    left.erase(".lumaq-stale1");
    EXPECT_EQ(temporariesIn(dir.path()), left);
    EXPECT_EQ(slurp(outside.file("victim")), "victim");
    // The commit is the real proof that the living writer's file was spared: with its temporary
    // file removed there would be nothing left to rename into place.
    living.commit();
    EXPECT_EQ(slurp(dir.file("a.jpg")), "alive");
}

}  // namespace
}  // namespace lumaq
