/*
 * Keeps a sorted list of folder texts without case-only duplicates. `add` scans the whole list for
 * an equal text, then finds the place by binary search; `assign` feeds its input through `add`, so
 * both keep the same rules.
 */
#include "files/core/pathhistory.h"

#include <algorithm>

namespace lumaq::files {

namespace {

unsigned char fold(char c) {
    // Unsigned, so bytes above 127 sort after ASCII instead of turning negative; they are compared
    // unfolded.
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Alphabetical, letter case set aside; texts that differ only in case keep a fixed order.
bool before(std::string_view a, std::string_view b) {
    const auto folded = std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return fold(x) < fold(y); });
    // False from the folded comparison means either equal or greater. Only equal texts go on to
    // the byte order: "/A" comes before "/a" because 65 < 97.
    if (folded || !equalsIgnoringAsciiCase(a, b)) {
        return folded;
    }
    return a < b;
}

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

bool PathHistory::add(const std::string& path) {
    if (std::any_of(entries_.begin(), entries_.end(),
                    [&](const std::string& e) { return equalsIgnoringAsciiCase(e, path); })) {
        return false;
    }
    // The binary search is valid only while all entries were inserted under this same `before`.
    entries_.insert(
        std::upper_bound(entries_.begin(), entries_.end(), path,
                         [](const std::string& x, const std::string& y) { return before(x, y); }),
        path);
    return true;
}

void PathHistory::assign(const std::vector<std::string>& paths) {
    entries_.clear();
    for (const std::string& path : paths) {
        add(path);
    }
}

}  // namespace lumaq::files
