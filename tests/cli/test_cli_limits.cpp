// lumaq-cli under a process limit: threads that cannot start leave their work to the threads
// that did or to the job itself, and the output is that of a run without the limit.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;

// A user of its own for each test process: the limit counts every thread of the user, so
// tests running side by side under one user would take each other's share.
uid_t limitedUser() {
    return static_cast<uid_t>(200000 + ::getpid() % 1000000);
}

struct Outcome {
    int status = -1;
    bool signalled = false;
    std::string out, err;
};

// Runs lumaq-cli in `cwd` with at most `nproc` processes and threads for its user (0: no
// limit). Root is not held to that limit, so a run as root becomes a user of its own first.
Outcome runLimited(const std::vector<std::string>& args, const std::string& cwd, rlim_t nproc) {
    const TempDir capture;
    ::chmod(capture.path().c_str(), 0777);
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        if (nproc != 0) {
            // The leak checker of a sanitizer build stops the program's threads from a task
            // of its own at exit, which the limit would refuse.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options =
                std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
            const rlimit limit{nproc, nproc};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0 ||
                (::geteuid() == 0 &&
                 (::setgroups(0, nullptr) != 0 || ::setgid(limitedUser()) != 0 ||
                  ::setuid(limitedUser()) != 0))) {
                ::_exit(127);
            }
        }
        clirun::execCli(args);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    o.signalled = WIFSIGNALED(status);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = clirun::fileText(outPath);
    o.err = clirun::fileText(errPath);
    return o;
}

// A folder the limited user can read and write, with a few photos in it.
struct Photos {
    TempDir dir;
    explicit Photos(int count) {
        ::chmod(dir.path().c_str(), 0777);
        for (int i = 0; i < count; ++i) {
            const std::string name = dir.file("p" + std::to_string(i) + ".jpg");
            fixtures::writeBytes(
                name,
                encodeJpegBitmap(fixtures::photoLike(480, 360 + 16 * i, 3 + i), 92, false, false));
            ::chmod(name.c_str(), 0666);
        }
    }
};

// Process limits (each thread counts) from none to be had to a few.
class UnderProcessLimit : public ::testing::TestWithParam<rlim_t> {};

TEST_P(UnderProcessLimit, PreviewWithMeasuresGivesTheUnlimitedOutput) {
    const Photos photos(1);
    const std::vector<std::string> args = {"preview", "--metrics", "p0.jpg"};
    const Outcome free = runLimited(args, photos.dir.path(), 0);
    ASSERT_EQ(free.status, 0) << free.err;
    const Outcome limited = runLimited(args, photos.dir.path(), GetParam());
    if (limited.status == 127) {
        GTEST_SKIP() << "the limited user cannot run the program from here";
    }
    EXPECT_FALSE(limited.signalled) << limited.err;
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.out, free.out);
    EXPECT_EQ(limited.err, "");
}

TEST_P(UnderProcessLimit, SavesToATargetAsWithoutTheLimit) {
    const Photos free(3), limited(3);
    const std::vector<std::string> args = {"save", "--target-ssim", "0.95",   "--jobs",
                                           "3",    "p0.jpg",        "p1.jpg", "p2.jpg"};
    const Outcome a = runLimited(args, free.dir.path(), 0);
    ASSERT_EQ(a.status, 0) << a.err;
    const Outcome b = runLimited(args, limited.dir.path(), GetParam());
    if (b.status == 127) {
        GTEST_SKIP() << "the limited user cannot run the program from here";
    }
    EXPECT_FALSE(b.signalled) << b.err;
    EXPECT_EQ(b.status, 0) << b.err;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        EXPECT_EQ(fixtures::readBytes(limited.dir.file(name)),
                  fixtures::readBytes(free.dir.file(name)))
            << name;
    }
    // The same lines but for the folder's name.
    std::string expected = a.out;
    for (std::size_t at; (at = expected.find(free.dir.path())) != std::string::npos;) {
        expected.replace(at, free.dir.path().size(), limited.dir.path());
    }
    EXPECT_EQ(b.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Threads, UnderProcessLimit, ::testing::Values(1, 2, 4, 6, 10));

}  // namespace
}  // namespace lumaq
