#pragma once
// The files a command works on: the names given, with -r the picture files in the folders
// among them, and where each result goes below an output folder.

#include <functional>
#include <string>
#include <vector>

namespace lumaq::cli {

struct Source {
    std::string path;  // as given, or the folder given joined with the path below it
    // Where the result goes below an output folder: a named file's own name, a walked file's
    // path below the folder it was found in.
    std::string below;
};

// The sources of `names`. A name is taken as given (the command tells what it is), unless
// `recursive` and it is a folder: then the regular files below it for which `takes` is true,
// in the order of their names, folder by folder. Symbolic links below a named folder are not
// followed, neither to folders nor to files, and a folder that is `skip` (the output folder;
// same device and inode) is not entered. What cannot be listed is added to `errors` as
// "FOLDER: CAUSE".
std::vector<Source> expand(const std::vector<std::string>& names, bool recursive,
                           const std::function<bool(const std::string&)>& takes,
                           const std::string& skip, std::vector<std::string>& errors);

// Makes the folders of `below` (its parent path) under `root`, which is made first when
// missing. Below `root` no symbolic link is followed: a link, or anything but a folder, in
// the way is refused. Returns the full path of `below` under `root`. Throws EWriteError.
std::string makeFoldersFor(const std::string& root, const std::string& below);

}  // namespace lumaq::cli
