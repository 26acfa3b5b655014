#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "imaging/atomicfile.h"
#include "imaging/errors.h"
#include "imaging/filetype.h"
#include "imaging/memorystream.h"
#include "imaging/scopeguard.h"
#include "imaging/uniquefd.h"
#include "paramnames.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq {
namespace {

struct TypeCase {
    const char* path;
    const char* type;
};
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.path << " -> \"" << c.type << "\"";
}

class FileTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(FileTypeTest, FoldsOnlyAsciiLettersOfTheLastExtension) {
    EXPECT_EQ(fileTypeOf(GetParam().path), GetParam().type);
}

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
    EXPECT_EQ(joinPath("/", "a.jpg"), "/a.jpg");
    EXPECT_EQ(joinPath("/pics/", "a.jpg"), "/pics/a.jpg");
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtomicFile, ReplacesTheTargetAndKeepsItsMode) {
    TempDir dir;
    const std::string target = dir.path() + "/a.bin";
    writeFileAtomically(target, "old", 3);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    writeFileAtomically(target, "newer", 5);
    EXPECT_EQ(slurp(target), "newer");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string target = dir.path() + "/a.bin";
    writeFileAtomically(target, "precious", 8);
    // A disk that fills after 2 bytes.
    {
        const DiskFillingAfter disk(2);
        EXPECT_THROW(writeFileAtomically(target, "replacement", 11), EWriteError);
    }
    EXPECT_EQ(slurp(target), "precious");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AReadOnlyTargetIsNotReplaced) {
    TempDir dir;
    const std::string target = dir.path() + "/a.bin";
    writeFileAtomically(target, "keep", 4);
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    // Root may write any file: try as an ordinary user, in a folder that user may write.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    EXPECT_THROW(writeFileAtomically(target, "lost", 4), EFOpenError);
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AnUnwritableFolderFailsCleanly) {
    TempDir dir;
    EXPECT_THROW(writeFileAtomically(dir.path() + "/missing/a.bin", "x", 1), EFOpenError);
}

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhenItsLastOwnerGoes) {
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
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueFd, ResetClosesTheOldAndReleaseClosesNothing) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = fd.get();
    fd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(isOpen(old));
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
    EXPECT_EQ(runs, 1);
}

TEST(MemoryStream, ReadsFromThePositionAndWritesExtend) {
    TMemoryStream s;
    s.Write("abcdef", 6);
    s.SetPosition(4);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 4), 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s.Read(buf, 4), 0u);
    s.SetPosition(1);
    EXPECT_THROW(s.ReadBuffer(buf, 6), Exception);
    s.SetPosition(8);
    s.WriteByte('z');
    EXPECT_EQ(s.Size(), 9u);
}

TEST(MemoryStream, MissingFileIsAnOpenError) {
    TMemoryStream s;
    EXPECT_THROW(s.LoadFromFile("/nonexistent/file.jpg"), EFOpenError);
    TempDir dir;
    EXPECT_THROW(s.LoadFromFile(dir.path()), EFOpenError);
}

}  // namespace
}  // namespace lumaq
