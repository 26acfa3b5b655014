#pragma once
// What lumaq-cli says about a failure: the cause in plain English, for people and scripts.

#include <exception>
#include <string>

namespace lumaq::cli {

// "no such file", "is a folder", "not a regular file", "permission denied", "disk full",
// "too large for the memory budget (N MB needed)", libjpeg's own message, or the GIF and BMP
// readers' texts. A load error is described by the reader's error beneath it.
std::string describeError(const std::exception& error);

// True when the file system failed (a missing file, a folder, a full disk, no permission)
// rather than the picture's bytes.
bool isFileSystemError(const std::exception& error);

}  // namespace lumaq::cli
