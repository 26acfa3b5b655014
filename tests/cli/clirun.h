#pragma once
// Runs lumaq-cli as a script would: arguments, standard input, and standard error either
// captured in a file or on a terminal of its own.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "support/tempdir.h"

namespace lumaq::clirun {

struct Run {
    int status = -1;
    std::string out, err;
};

// In a forked child: becomes lumaq-cli with `args`, or ends with status 127.
[[noreturn]] inline void execCli(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::string program = LUMAQ_CLI;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// A file's bytes as text; empty when it cannot be read.
inline std::string fileText(const std::string& path) {
    const std::vector<uint8_t> b = fixtures::readBytes(path);
    return std::string(b.begin(), b.end());
}

// The lines of a program's output, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// In `cwd`, with `input` on standard input and, with `errOnTerminal`, a pseudo-terminal as
// standard error.
inline Run run(const std::vector<std::string>& args, const std::string& cwd = "/",
               const std::string& input = "", bool errOnTerminal = false) {
    const TempDir capture;
    const std::string inPath = capture.file("in"), outPath = capture.file("out"),
                      errPath = capture.file("err");
    fixtures::writeBytes(inPath, std::vector<uint8_t>(input.begin(), input.end()));
    int master = -1, slave = -1;
    if (errOnTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err =
            errOnTerminal ? slave : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        execCli(args);
    }
    Run r;
    if (errOnTerminal) {
        ::close(slave);
        // The terminal's side: read until the program's end closes it.
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
            r.err.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(master);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = fileText(outPath);
    if (!errOnTerminal) {
        r.err = fileText(errPath);
    }
    return r;
}

}  // namespace lumaq::clirun
