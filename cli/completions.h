#pragma once
// lumaq-cli's shell completions, made from its table of options when the program is built, so
// they offer what the parser takes.

#include <string>

namespace lumaq::cli {

// The completion script for "bash", "zsh" or "fish"; empty for another shell.
std::string completionScript(const std::string& shell);

}  // namespace lumaq::cli
