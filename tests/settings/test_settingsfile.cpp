// The settings file on disk: where it lives, private modes, the copy kept of a damaged file,
// and a failed write leaving the old file as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/atomicfile.h"
#include "settings/digest.h"
#include "settings/settingsfile.h"
#include "support/readonlyfolder.h"
#include "support/tempdir.h"

namespace lumaq::settingsfile {
namespace {

// A file that cannot be opened reads as an empty string, because both iterators are then equal at
// once. Binary mode keeps line endings as they are on disk.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the text can be read back on the
// next line. An existing file is truncated but keeps its mode.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

mode_t modeOf(const std::string& path) {
    // stat() follows links, so for a link this is the mode of its target. The mask keeps the
    // set-id and sticky bits too, so a stray one fails the comparison with 0600.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets a variable, or unsets it when the value is null, and puts the former state back at the end
// of the scope. Only the pointer to the name is kept, so the name must outlive the object, as a
// string literal does.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string because the pointer from getenv() need not survive the setenv()
            // below.
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedUmask {
  public:
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so it must be put back for the tests that follow.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(SettingsPath, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(defaultPath(), "/cfg/quobel/lumaq2.0.conf");
    }
    // Unset, empty and relative values all lead to the fallback under HOME. The cast gives the
    // list one element type, which a bare nullptr beside string literals would prevent.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
        ScopedEnv config("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(defaultPath(), "/home/someone/.config/quobel/lumaq2.0.conf");
    }
}

TEST(SettingsFileTest, MissingFileReadsEmptyAndIsWrittenPrivately) {
    TempDir dir;
    const std::string path = dir.file("a/b/quobel/lumaq2.0.conf");
    // With no mask, the modes checked below come from the writing code alone. Under a usual mask
    // of 022 or 077 a file asked for with too many permissions could still look private.
    ScopedUmask open(0);
    SettingsFile file(path);
    file.load();
    EXPECT_FALSE(file.damaged());
    EXPECT_EQ(file.values().value("onlyview"), std::nullopt);
    file.values().setValue("onlyview", "no");
    file.save();
    EXPECT_EQ(readText(path), "[software\\quobel\\lumaq2.0]\nonlyview=no\n");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.file("a/b/quobel")), 0700u);
    // The outermost folder made on the way must be private as well, not just the one that holds
    // the file.
    EXPECT_EQ(modeOf(dir.file("a")), 0700u);
    // A single entry means that no temporary file was left beside the settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("a/b/quobel")), {}), 1);
}

TEST(SettingsFileTest, ExistingFileBecomesPrivateAndAnExistingFolderKeepsItsMode) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir.file("lumaq2.0.conf");
    // The comment line and the old key must come through the rewrite, with the new key added after
    // them.
    writeText(path, "# mine\n[software\\quobel\\lumaq2.0]\nonlyview=yes\n");
    ::chmod(path.c_str(), 0644);
    SettingsFile file(path);
    file.load();
    EXPECT_EQ(file.values().value("onlyview"), "yes");
    file.values().setValue("slidedelay", "2");
    file.save();
    EXPECT_EQ(readText(path), "# mine\n[software\\quobel\\lumaq2.0]\nonlyview=yes\nslidedelay=2\n");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.path()), 0755u);
}

// Renaming a new file onto the link's own path would turn the link into a plain file and leave the
// target old. Both halves are checked: the link is still one, and the text reached its target.
TEST(SettingsFileTest, LinkedFileStaysLinked) {
    TempDir dir;
    const std::string real = dir.file("dotfiles.conf");
    const std::string link = dir.file("lumaq2.0.conf");
    writeText(real, "[software\\quobel\\lumaq2.0]\n");
    std::filesystem::create_symlink(real, link);
    SettingsFile file(link);
    file.load();
    file.values().setValue("onlyview", "no");
    file.save();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readText(real), "[software\\quobel\\lumaq2.0]\nonlyview=no\n");
}

TEST(SettingsFileTest, DamagedFileIsKeptAsBadBeforeItIsReplaced) {
    TempDir dir;
    const std::string path = dir.file("lumaq2.0.conf");
    // Two kinds of damage: a line without an equals sign, and a password whose bytes are not valid
    // UTF-8. The sound key between them must still be readable after loading.
    const std::string original =
        "[software\\quobel\\lumaq2.0]\nonlyview=yes\nbroken line\npassword=\xff\xfe\n";
    writeText(path, original);
    SettingsFile file(path);
    file.load();
    EXPECT_TRUE(file.damaged());
    EXPECT_EQ(file.values().value("onlyview"), "yes");
    file.values().setValue("onlyview", "no");
    file.save();
    // The kept copy is the old text, but for the password, which is there as its record only.
    const std::string kept = readText(path + ".bad");
    const std::string head = "[software\\quobel\\lumaq2.0]\nonlyview=yes\nbroken line\npassword=";
    // rfind() with position 0 can only match at the start, so this is a prefix test. It has to
    // stop the test on failure, since back() and the length computed below need text at least as
    // long as the head.
    ASSERT_EQ(kept.rfind(head, 0), 0u) << kept;
    ASSERT_EQ(kept.back(), '\n');
    // What lies between the equals sign and the final newline; the 1 taken off is that newline.
    const std::string record = kept.substr(head.size(), kept.size() - head.size() - 1);
    EXPECT_EQ(digest::check("\xff\xfe", record), digest::Check::Match) << record;
    struct stat st {};
    // lstat() looks at the name itself, so a link in place of the copy would show its own mode and
    // not that of its target.
    ASSERT_EQ(::lstat((path + ".bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(st.st_ino, 0u);
    struct stat conf {};
    ASSERT_EQ(::stat(path.c_str(), &conf), 0);
    // Two hard links to one file share an inode number, so different numbers prove that the copy
    // has its own data.
    EXPECT_NE(st.st_ino, conf.st_ino) << "a copy, not a second name";
    EXPECT_EQ(readText(path), "[software\\quobel\\lumaq2.0]\nonlyview=no\n");
    EXPECT_FALSE(file.damaged());
    // A later sound write leaves the kept copy alone.
    writeText(path + ".bad", "older copy");
    // The save before cleared the damaged state, so this one has no reason to make a copy. The
    // marker text would be gone if every save made one.
    file.save();
    EXPECT_EQ(readText(path + ".bad"), "older copy");
}

// Opening a pipe for reading normally waits for a writer. None ever comes here, so a blocking open
// would hang the test instead of failing it.
TEST(SettingsFileTest, UnreadableThingsAtThePathCountAsDamagedAndNeverBlock) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SettingsFile file(fifo);
    file.load();
    EXPECT_TRUE(file.damaged());
    SettingsFile folder(dir.path());
    folder.load();
    EXPECT_TRUE(folder.damaged());
    EXPECT_THROW(folder.save(), EWriteError);
}

TEST(SettingsFileTest, ReadOnlyFolderRaisesAndLeavesTheOldFile) {
    TempDir dir;
    const std::string folder = dir.file("quobel");
    std::filesystem::create_directory(folder);
    // Must come before the file is written: as root this mounts an empty tmpfs over the folder,
    // which would hide a file already there. Sealing follows once the file is in place.
    ReadOnlyFolder readOnly(folder);
    const std::string path = folder + "/lumaq2.0.conf";
    const std::string original = "[software\\quobel\\lumaq2.0]\nonlyview=yes\n";
    writeText(path, original);
    if (!readOnly.seal()) {
        GTEST_SKIP() << "no way to make a folder read-only here";
    }
    SettingsFile file(path);
    file.load();
    file.values().setValue("onlyview", "no");
    // Caught by hand rather than with EXPECT_THROW because the message is checked too: it has to
    // name the path.
    try {
        file.save();
        ADD_FAILURE() << "the write did not fail";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(readText(path), original);
}

// The settings file behind a link is written, but a pipe or a device there never is: the
// file, the node and the link stay as they were.
TEST(SettingsFileTest, APipeOrADeviceAtThePathIsNeverReplaced) {
    TempDir dir;
    std::vector<std::string> nodes = {dir.file("fifo")};
    ASSERT_EQ(::mkfifo(nodes[0].c_str(), 0600), 0);
    // Making a device node takes privileges an ordinary user lacks, so without root only the pipe
    // is tried.
    if (::geteuid() == 0) {
        nodes.push_back(dir.file("zero"));
        ASSERT_EQ(::mknod(nodes[1].c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    }
    for (const std::string& node : nodes) {
        const std::string path = dir.file("lumaq2.0.conf");
        // Takes away the link of the previous round, not the node it points to, since
        // create_symlink() fails on an existing name. In the first round there is nothing to
        // remove, which is no error.
        std::filesystem::remove(path);
        std::filesystem::create_symlink(node, path);
        SettingsFile file(path);
        file.load();
        file.values().setValue("onlyview", "yes");
        EXPECT_THROW(file.save(), EWriteError) << node;
        struct stat st {};
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << node;
        EXPECT_TRUE(std::filesystem::is_symlink(path));
    }
    // The nodes and one link: 2 entries for a user, 3 for root. Anything more would be a leftover
    // of the refused write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              static_cast<long>(nodes.size()) + 1);
}

// A backup an earlier version left with the password in the clear loses it at the next
// write, and becomes private.
TEST(SettingsFileTest, AnOldBackupWithAPlainPasswordIsScrubbed) {
    TempDir dir;
    const std::string path = dir.file("lumaq2.0.conf");
    writeText(path, "[software\\quobel\\lumaq2.0]\nonlyview=yes\n");
    // The capital letter, the spaces around the equals sign and the carriage return show that the
    // password line is found in looser spellings, and that its line ending is kept.
    writeText(path + ".bad", "[software\\quobel\\lumaq2.0]\nPassword = clearpw\r\nother=1\n");
    ASSERT_EQ(::chmod((path + ".bad").c_str(), 0644), 0);
    SettingsFile file(path);
    file.load();
    ASSERT_FALSE(file.damaged());
    // Nothing was changed and the settings file is sound, yet the save must still clean the
    // backup.
    file.save();
    const std::string kept = readText(path + ".bad");
    EXPECT_EQ(kept.find("clearpw"), std::string::npos) << kept;
    // Stops at the equals sign, so whatever follows it up to the line end, a space included, goes
    // to the digest check.
    const std::string head = "[software\\quobel\\lumaq2.0]\nPassword =";
    ASSERT_EQ(kept.rfind(head, 0), 0u) << kept;
    const auto end = kept.find("\r\nother=1\n");
    ASSERT_NE(end, std::string::npos) << kept;
    EXPECT_EQ(digest::check("clearpw", kept.substr(head.size(), end - head.size())),
              digest::Check::Match);
    EXPECT_EQ(modeOf(path + ".bad"), 0600u);
}

TEST(SettingsFileTest, RecordsAndOtherLinesAreKeptAsTheyAre) {
    // Lines that only resemble a plain password: a comment, a longer key, an empty value, and a
    // value that is already a record. The last line has no newline, and none may be added.
    const std::string text =
        "# password=not a value\n[other]\npasswords=x\npassword=\n[software\\quobel\\lumaq2.0]\n"
        "password=" +
        digest::makeRecord("pw", 1000) + "\nno end";
    EXPECT_EQ(withoutPlainPasswords(text), text);
}

// Fails one call of the writer's seam, and records the order of all.
class SettingsIo : public FileIo {
  public:
    bool failRename = false;
    std::vector<std::string> calls;
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        // Noted before the call is passed on, so attempts that fail are listed too.
        calls.push_back("write");
        return FileIo::write(fd, buffer, size);
    }
    int fsync(int fd) override {
        calls.push_back("fsync");
        return FileIo::fsync(fd);
    }
    int rename(int fromFolder, const char* from, int toFolder, const char* to,
               unsigned flags) override {
        calls.push_back("rename");
        if (failRename) {
            // Fails the way the system call does, with errno set and -1 returned, and never
            // reaches the real rename.
            errno = EIO;
            return -1;
        }
        return FileIo::rename(fromFolder, from, toFolder, to, flags);
    }
    int link(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
        calls.push_back("link");
        return FileIo::link(fromFolder, from, toFolder, to, flags);
    }
};

TEST(SettingsFileTest, AFailedRenameIsReportedAndTheFlushComesFirst) {
    TempDir dir;
    const std::string path = dir.file("lumaq2.0.conf");
    const std::string original = "[software\\quobel\\lumaq2.0]\nonlyview=yes\n";
    writeText(path, original);
    SettingsFile file(path);
    file.load();
    file.values().setValue("onlyview", "no");
    SettingsIo io;
    io.failRename = true;
    {
        const ScopedFileIo seam(io);
        EXPECT_THROW(file.save(), EWriteError);
    }
    EXPECT_EQ(readText(path), original);
    // Only the old settings file is left, so the failed save removed its temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    io.failRename = false;
    // Drops the calls of the failed attempt, so that the order below is judged on the second save
    // alone. That save uses the same object, which still holds the unsaved change.
    io.calls.clear();
    {
        const ScopedFileIo seam(io);
        file.save();
    }
    EXPECT_EQ(readText(path), "[software\\quobel\\lumaq2.0]\nonlyview=no\n");
    const auto& calls = io.calls;
    const auto flush = std::find(calls.begin(), calls.end(), "fsync");
    const auto rename = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(flush, calls.end()) << "never flushed";
    ASSERT_NE(rename, calls.end());
    EXPECT_LT(flush, rename);
    // No write may follow the first flush: write, fsync, rename passes, while write, fsync, write,
    // rename would put unflushed data in place.
    EXPECT_EQ(std::find(flush, calls.end(), "write"), calls.end());
}

}  // namespace
}  // namespace lumaq::settingsfile
