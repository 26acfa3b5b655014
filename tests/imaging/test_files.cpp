/*
 * Checks how file names are typed and joined, how files are replaced atomically, and how the
 * owners of descriptors, clean-ups and in-memory bytes behave. The atomic-file tests work in a
 * fresh temporary folder, write a file once or more, then look at its bytes, mode, inode or owner;
 * counting the folder's entries shows whether a temporary was left behind. Disk faults and late
 * changes come from scoped hooks that act until their block ends, so the braces around them
 * matter. The umask and the effective user belong to the whole process, so the tests that change
 * them put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "imaging/atomicfile.h"
#include "imaging/errors.h"
#include "imaging/filetype.h"
#include "imaging/memorystream.h"
#include "imaging/scopeguard.h"
#include "imaging/uniquefd.h"
#include "paramnames.h"
#include "support/nounnamedfiles.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq {
namespace {

struct TypeCase {
    const char* path;
    const char* type;
};
// GoogleTest finds this by argument-dependent lookup and prints the case in a failure instead of
// its raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.path << " -> \"" << c.type << "\"";
}

class FileTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(FileTypeTest, FoldsOnlyAsciiLettersOfTheLastExtension) {
    EXPECT_EQ(fileTypeOf(GetParam().path), GetParam().type);
}

// The edge cases: a dot in a folder's name does not count, a name that starts with its only dot is
// all extension, a trailing dot gives ".", and the non-ASCII Ä keeps its case while JPG beside it
// is folded.
INSTANTIATE_TEST_SUITE_P(Names, FileTypeTest,
                         testing::Values(TypeCase{"PIC.GIF", ".gif"}, TypeCase{"pic.Bmp", ".bmp"},
                                         TypeCase{"/a/b/pic.jpeg", ".jpeg"},
                                         TypeCase{"pic.tar.JPE", ".jpe"},
                                         TypeCase{"/dir.d/noext", ""},
                                         TypeCase{"dir/.hidden", ".hidden"},
                                         TypeCase{"x.ÄJPG", ".Äjpg"}, TypeCase{"trailing.", "."}),
                         [](const auto& p) { return paramnames::identifier(p.param.path); });

TEST(JoinPath, AddsOneSeparator) {
    EXPECT_EQ(joinPath("/pics", "a.jpg"), "/pics/a.jpg");
    // The root already ends in a separator, so none is added.
    EXPECT_EQ(joinPath("/", "a.jpg"), "/a.jpg");
    EXPECT_EQ(joinPath("/pics/", "a.jpg"), "/pics/a.jpg");
}

// A file that cannot be opened reads as an empty string, so comparing with expected bytes also
// shows that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtomicFile, ReplacesTheTargetAndKeepsItsMode) {
    TempDir dir;
    const std::string target = dir.path() + "/a.bin";
    writeFileAtomically(target, "old", 3);
    // A mode unlike the 0644 a new file gets under the common umask 022, so finding 0640 later
    // means it was carried over from the old file.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    writeFileAtomically(target, "newer", 5);
    EXPECT_EQ(slurp(target), "newer");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    // Once with an unnamed temporary file allowed and once with a named one forced, since each
    // needs its own clean-up after a failure.
    for (const bool unnamed : {true, false}) {
        TempDir dir;
        // Holds the switch only in the second round and drops it at the end of that round.
        std::optional<NoUnnamedFiles> named;
        if (!unnamed) {
            named.emplace();
        }
        const std::string target = dir.path() + "/a.bin";
        writeFileAtomically(target, "precious", 8);
        // A disk that fills after 2 bytes.
        {
            // Of the 11 bytes only 2 get through. The block lifts the fault before the folder is
            // examined.
            const DiskFillingAfter disk(2);
            EXPECT_THROW(writeFileAtomically(target, "replacement", 11), EWriteError);
        }
        EXPECT_EQ(slurp(target), "precious");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

TEST(AtomicFile, AReadOnlyTargetIsNotReplaced) {
    TempDir dir;
    const std::string target = dir.path() + "/a.bin";
    writeFileAtomically(target, "keep", 4);
    // Replacing by rename needs write permission on the folder only, so the kernel would let a
    // 0444 file be replaced. The refusal has to come from the writer's own check.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    // Root may write any file: try as an ordinary user, in a folder that user may write.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    // An EXPECT, because a failed ASSERT would return here and leave the process running as the
    // other user.
    EXPECT_THROW(writeFileAtomically(target, "lost", 4), EReadOnlyTarget);
    if (root) {
        // Only the effective user was changed, so the process may still return to root.
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AnUnwritableFolderFailsCleanly) {
    TempDir dir;
    // The folder does not exist, so opening fails before any byte is written.
    EXPECT_THROW(writeFileAtomically(dir.path() + "/missing/a.bin", "x", 1), EFOpenError);
}

// Counts names that start with a dot too, so a hidden temporary shows up; "." and ".." are not
// listed.
std::size_t entries(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, ANewFileGetsItsModeLessTheUmaskWhichStaysAsItWas) {
    TempDir dir;
    // The umask can be read only by setting another. The second call both restores the old one and
    // returns what the two writes left in place.
    const mode_t old = ::umask(022);
    writeFileAtomically(dir.file("open.bin"), "x", 1);
    writeFileAtomically(dir.file("private.bin"), "x", 1, 0600);
    const mode_t after = ::umask(old);
    EXPECT_EQ(after, 022u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("open.bin").c_str(), &st), 0);
    // 022 takes the write bit from group and others; the 0600 asked for below has neither to lose.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(dir.file("private.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AtomicFile, ANameOf255BytesCanBeReplaced) {
    TempDir dir;
    // 251 + 4 = 255 bytes, the longest name common file systems take. A temporary named after the
    // target plus a suffix would not fit.
    const std::string target = dir.file(std::string(251, 'n') + ".jpg");
    writeFileAtomically(target, "old", 3);
    writeFileAtomically(target, "new", 3);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, WithoutUnnamedFilesTheTemporaryHasAShortFixedPattern) {
    TempDir dir;
    const NoUnnamedFiles named;
    const std::string target = dir.file(std::string(255, 'n'));
    writeFileAtomically(target, "old", 3);
    std::vector<std::string> seen;
    {
        // Stands in for the system's write: it lists the folder while the temporary exists, then
        // does the real write so that the replacement can finish.
        const ScopedWriteFault look([&](int fd, const void* data, std::size_t size) {
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                seen.push_back(e.path().filename().string());
            }
            return systemWrite(fd, data, size);
        });
        writeFileAtomically(target, "new", 3);
    }
    // One write call saw two names, the target and the temporary. A second call would have added
    // two more.
    ASSERT_EQ(seen.size(), 2u);
    // Directory order is unspecified, so the target is told apart by its length of 255.
    const std::string temp = seen[0].size() == 255 ? seen[1] : seen[0];
    // The 7 characters of ".lumaq-" and 6 more, whatever the target's length.
    EXPECT_EQ(temp.size(), 13u);
    EXPECT_EQ(temp.rfind(".lumaq-", 0), 0u) << temp;
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, SymbolicLinksAreFollowedAndStayLinks) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    writeFileAtomically(dir.file("real/a.bin"), "old", 3);
    // A relative link is resolved from the link's own folder, while the next one holds an absolute
    // path. Both kinds occur in the chain second, first, real/a.bin.
    std::filesystem::create_symlink("real/a.bin", dir.file("first"));
    std::filesystem::create_symlink(dir.file("first"), dir.file("second"));  // a chain
    std::filesystem::create_symlink("real/missing.bin", dir.file("dangling"));
    AtomicFile through(dir.file("second"));
    // The chain is already resolved before the first write, and the commit replaces the final
    // file, not a link.
    EXPECT_EQ(through.file(), dir.file("real/a.bin"));
    through.write("new", 3);
    through.commit();
    writeFileAtomically(dir.file("dangling"), "made", 4);
    EXPECT_EQ(slurp(dir.file("real/a.bin")), "new");
    EXPECT_EQ(slurp(dir.file("real/missing.bin")), "made");
    for (const char* link : {"first", "second", "dangling"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << link;
    }
    // Just a.bin and missing.bin: no temporary stays in the folder the links lead to.
    EXPECT_EQ(entries(dir.file("real")), 2u);
}

TEST(AtomicFile, AHardLinkedFileKeepsItsInodeAndItsOtherNamesSeeTheNewBytes) {
    TempDir dir;
    // Longer than what replaces it: writing in place without cutting the file would leave 20 old
    // bytes after "short".
    writeFileAtomically(dir.file("a.bin"), "a much longer old content", 25);
    std::filesystem::create_hard_link(dir.file("a.bin"), dir.file("b.bin"));
    ASSERT_EQ(::chmod(dir.file("a.bin").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("a.bin").c_str(), &before), 0);
    writeFileAtomically(dir.file("a.bin"), "short", 5);
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("a.bin").c_str(), &after), 0);
    // A rename would give a.bin a new inode and leave b.bin with the old content, so a file with
    // several names is rewritten in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(dir.file("b.bin")), "short");
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(AtomicFile, AnOwnerThatCannotBeKeptIsReportedNotFatal) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the file to another user first";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    writeFileAtomically(dir.file("a.bin"), "root's", 6);
    // Root still owns the file, but the other user may write it, so the read-only refusal does not
    // apply. The open folder above lets that user replace it.
    ASSERT_EQ(::chmod(dir.file("a.bin").c_str(), 0666), 0);
    ASSERT_EQ(::seteuid(65534), 0);
    // Starts as true, so false can only come from ownerKept().
    bool kept = true;
    {
        AtomicFile f(dir.file("a.bin"));
        f.write("nobody's", 8);
        f.commit();
        kept = f.ownerKept();
    }
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_FALSE(kept);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a.bin").c_str(), &st), 0);
    // The new file belongs to the user who wrote it, as only a privileged process may give files
    // away; the mode is still carried over.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(slurp(dir.file("a.bin")), "nobody's");
}

// The file as a reader of its bytes sees it.
FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    readWholeFile(path, &identity);
    return identity;
}

// Runs `change` on the file between the flush and the replace.
class ChangeBeforeReplace : public FileIo {
  public:
    explicit ChangeBeforeReplace(std::function<void(const std::string&)> change)
        : change_(std::move(change)) {}
    // The path is the target's, not the temporary's: what the test below appends here is found in
    // the target.
    void beforeReplace(const std::string& file) override { change_(file); }

  private:
    std::function<void(const std::string&)> change_;
};

TEST(AtomicFile, AFileChangedSinceItWasReadIsLeftAsItIs) {
    TempDir dir;
    const std::string target = dir.file("a.bin");
    writeFileAtomically(target, "read", 4);
    AtomicFile::Options options;
    // The commit compares the target with this identity and refuses when they differ.
    options.expected = identityOf(target);
    // Written in place, as an editor appending to the file would: same inode, other size.
    {
        ChangeBeforeReplace append(
            [](const std::string& file) { std::ofstream(file, std::ios::app) << " and more"; });
        // Declared after `append`, so the hook is uninstalled before the object it uses is
        // destroyed.
        const ScopedFileIo seam(append);
        AtomicFile f(target, options);
        f.write("mine", 4);
        // The size went from 4 to 13 bytes after the new content was written, so the check must
        // come at the very end, in the commit.
        EXPECT_THROW(f.commit(), ESourceChanged);
    }
    EXPECT_EQ(slurp(target), "read and more");
    EXPECT_EQ(entries(dir.path()), 1u);

    // What a write left is what the next one may expect: Save pressed twice.
    options.expected = identityOf(target);
    for (const char* text : {"first", "second"}) {
        AtomicFile f(target, options);
        f.write(text, std::strlen(text));
        f.commit();
        // Without this the second round would still expect the 13-byte file and be refused with
        // ESourceChanged.
        options.expected = f.written();
    }
    EXPECT_EQ(slurp(target), "second");
    // The identity reported by the writer equals the one a fresh read finds.
    EXPECT_TRUE(identityOf(target) == *options.expected);
}

// Asking for the flags changes nothing and fails on a closed descriptor. A number can be reused,
// so the answer holds only until something else is opened.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhenItsLastOwnerGoes) {
    // Kept outside the block to ask about the descriptor once its owners are gone.
    int raw = -1;
    {
        UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first);
        raw = first.get();
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        // Two moves, one by construction and one by assignment, have neither closed nor duplicated
        // it.
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueFd, ResetClosesTheOldAndReleaseClosesNothing) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = fd.get();
    // The new descriptor is opened before the old one is closed, so it gets another number and the
    // check on `old` cannot be fooled by reuse.
    fd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(isOpen(old));
    // From here the caller owns the descriptor and has to close it.
    const int kept = fd.release();
    EXPECT_FALSE(fd);
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);
}

TEST(ScopeGuard, RunsOnThrowAndNotWhenDismissed) {
    int runs = 0;
    try {
        ScopeGuard guard([&] { ++runs; });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 1);
    {
        ScopeGuard guard([&] { ++runs; });
        guard.dismiss();
    }
    // Still the 1 from the throw: the dismissed guard added nothing.
    EXPECT_EQ(runs, 1);
}

TEST(MemoryStream, ReadsFromThePositionAndWritesExtend) {
    TMemoryStream s;
    s.Write("abcdef", 6);
    s.SetPosition(4);
    char buf[8] = {};
    // 2 of the 6 bytes remain after position 4; the next read, at the end, returns 0 and does not
    // throw.
    EXPECT_EQ(s.Read(buf, 4), 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s.Read(buf, 4), 0u);
    s.SetPosition(1);
    // From position 1 only 5 bytes remain. Where Read would return a short count, ReadBuffer
    // throws.
    EXPECT_THROW(s.ReadBuffer(buf, 6), Exception);
    // Two past the end: the byte lands at index 8, so the size becomes 9, gap included.
    s.SetPosition(8);
    s.WriteByte('z');
    EXPECT_EQ(s.Size(), 9u);
}

TEST(MemoryStream, MissingFileIsAnOpenError) {
    TMemoryStream s;
    EXPECT_THROW(s.LoadFromFile("/nonexistent/file.jpg"), EFOpenError);
    TempDir dir;
    // The system lets a folder be opened for reading, so it has to be refused explicitly.
    EXPECT_THROW(s.LoadFromFile(dir.path()), EFOpenError);
}

}  // namespace
}  // namespace lumaq
