#pragma once
// lumaq-cli's command line: one table of options, from which the parser, the usage, the
// help of each command and so the man page are all made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/report.h"
#include "imaging/formats.h"

namespace lumaq::cli {

struct UsageError {
    std::string text;
};

// The commands, as bits, so one option can belong to several.
enum Command : unsigned { kPreview = 1, kSave = 2, kConvert = 4, kAllCommands = 7 };

struct Options {
    std::string command;
    std::optional<int> quality;
    bool grey = false;
    bool strip = false;
    bool keepTime = false;
    bool force = false;
    std::string to;
    bool overwrite = false;
    unsigned jobs = 0;
    unsigned measureThreads = 0;  // threads for one file's SSIM measure; 0 every processor
    bool json = false;
    // Save writes tables made for the picture unless told to write the window's bytes.
    Encoder encoder = Encoder::Optimized;
    bool optimize = false;
    bool standardHuffman = false;
    bool lossless = false;
    int maxWidth = 0;   // 0: no box across
    int maxHeight = 0;  // 0: no box down
    bool smallest = false;
    bool metrics = false;
    std::optional<double> targetSsim;
    std::vector<formats::FormatId> formats;  // preview: which format for the photo
    std::optional<std::uint64_t> maxSize;
    std::string filesFrom;
    bool nul = false;
    std::string outputDir;  // results go there, the sources stay; empty: in place, or beside
    bool recursive = false;
    bool dryRun = false;
    bool quiet = false;
    bool verbose = false;
    std::vector<std::string> files;
};

// One command: its bit, its name, a line of what it does, its synopsis and its description.
struct CommandSpec {
    unsigned bit;
    const char* name;
    const char* summary;
    const char* synopsis;
    const char* description;
};

const std::vector<CommandSpec>& commandTable();

// One option: its long name ("--jobs"), its letter ('j', or 0 for none), the name of its
// value in the help (nullptr for a flag), the commands it belongs to, its help text (lines
// after the first are continued under it), what it sets, and for the shell completions the
// values it takes when they are few (made when asked: "jpg gif bmp"). A value named FILE or DIR
// completes as a file or a folder.
struct OptionEntry {
    const char* name;
    char letter;
    const char* value;
    unsigned commands;
    const char* help;
    void (*set)(Options& o, const std::string& value);
    std::string (*choices)() = nullptr;
};

const std::vector<OptionEntry>& optionTable();

// The command named `name`, or 0.
unsigned commandBit(std::string_view name);

// The arguments after the program's name: the command, then options and files in any order.
// "--" ends the options; "-" is a file. Options take "--name value", "--name=value",
// "-x value" and "-xvalue"; letters of flags may be joined ("-0q"). Throws UsageError.
Options parse(const std::vector<std::string>& args);

// The short usage told after a usage error.
std::string usage();
// The whole help (--help), and the help of one command (COMMAND --help).
std::string help();
std::string commandHelp(unsigned command);

// The command whose help the arguments ask for (kAllCommands for all of them), or 0 when they
// ask for none. Options after "--" are files.
unsigned helpAsked(const std::vector<std::string>& args);

}  // namespace lumaq::cli
