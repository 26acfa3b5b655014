// Writes lumaq-cli's completion script for one shell to standard output, at build time.

#include <cstdio>
#include <string>

#include "cli/completions.h"

int main(int argc, char** argv) {
    const std::string script = argc == 2 ? lumaq::cli::completionScript(argv[1]) : "";
    if (script.empty()) {
        std::fputs("usage: make_completions bash|zsh|fish\n", stderr);
        return 2;
    }
    std::fputs(script.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
