#pragma once
// File names taken from a list (--files-from), so any number of files, with any names, can
// be handed over without the command line's limits.

#include <istream>
#include <string>
#include <vector>

namespace lumaq::cli {

// The names in `in`, each ended by a NUL byte (`nul`) or by a newline; the last one may lack
// its end. Empty names are skipped. Nothing else is changed: spaces, quotes and, with `nul`,
// newlines belong to the name.
std::vector<std::string> readNames(std::istream& in, bool nul);

// readNames of the file `source`, or of standard input for "-". Throws std::runtime_error
// naming the list when it cannot be opened or read.
std::vector<std::string> readNamesFrom(const std::string& source, bool nul);

}  // namespace lumaq::cli
