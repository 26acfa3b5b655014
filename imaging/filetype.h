#pragma once
#include <string>
#include <string_view>

namespace lumaq {

// The file type by extension: the characters from the last "." of the file-name part to the
// end, with A-Z folded to lower case and nothing else changed; empty when there is no ".".
std::string fileTypeOf(std::string_view path);

// The file-name part of a path (after the last "/").
std::string_view fileNamePart(std::string_view path);

// A listed bare name joined to a folder, with one "/" between unless the folder ends in one.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace lumaq
