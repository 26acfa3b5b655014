#pragma once
// What the program is asked to show when it is started with paths (`lumaq PATH...`, and what a
// file manager's "Open with" hands it): a folder, or files in one folder.

#include <optional>
#include <string>
#include <vector>

namespace lumaq::startargs {

struct StartRequest {
    // The folder to show; empty for the usual start folder.
    std::string folder;
    // Names in `folder` to select, in the order given, each once; the first is previewed.
    std::vector<std::string> names;
    // Paths that do not exist or cannot be read (neither a readable file nor a folder that
    // can be listed), as given. Each gets the load-error step.
    std::vector<std::string> bad;
    // Readable files and folders outside `folder`: one folder is shown at a time, so these
    // are left alone.
    std::vector<std::string> elsewhere;
};

// Sorts the paths: the first good one decides the folder (itself, or a file's folder); later
// files in that folder join the selection. Relative paths are taken against `workingFolder`,
// since the folder list later moves the process's working folder. Symbolic links are not
// resolved: a link is listed, and selected, under its own name.
StartRequest plan(const std::vector<std::string>& paths, const std::string& workingFolder);

// What `--help` (`-h`, `--help-all`) or `--version` (`-v`) among the arguments after the
// program's name print, answered before any window system is reached, so they work on a
// terminal without a display; nothing when neither is asked. After "--" all are paths.
std::optional<std::string> earlyAnswer(const std::vector<std::string>& args);

}  // namespace lumaq::startargs
