/*
 * Splits a list of file names from a file or standard input into separate strings. readNamesFrom
 * picks the source and lets readNames split it. Splitting stops at a read failure just as at the
 * end, so bad() is tested afterwards; without that, a list cut short would pass for a whole one.
 */
#include "cli/filelist.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace lumaq::cli {

std::vector<std::string> readNames(std::istream& in, bool nul) {
    std::vector<std::string> names;
    std::string name;
    while (std::getline(in, name, nul ? '\0' : '\n')) {
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
        name.clear();
    }
    return names;
}

std::vector<std::string> readNamesFrom(const std::string& source, bool nul) {
    if (source == "-") {
        std::vector<std::string> names = readNames(std::cin, nul);
        if (std::cin.bad()) {
            throw std::runtime_error("cannot read the file list from standard input");
        }
        return names;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open the file list " + source + ": " +
                                 std::strerror(errno));
    }
    std::vector<std::string> names = readNames(in, nul);
    if (in.bad()) {
        throw std::runtime_error("cannot read the file list " + source);
    }
    return names;
}

}  // namespace lumaq::cli
