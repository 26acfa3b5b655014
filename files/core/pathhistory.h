#pragma once
// The folder chooser's history: folder texts in alphabetical order, no two of them equal
// when ASCII letters are compared without regard to case.

#include <string>
#include <string_view>
#include <vector>

namespace lumaq::files {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

class PathHistory {
  public:
    // False, and nothing changes, when an equal entry (ignoring ASCII case) is there.
    bool add(const std::string& path);
    // Replaces the entries; later duplicates give way to earlier ones.
    void assign(const std::vector<std::string>& paths);
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    std::vector<std::string> entries_;
};

}  // namespace lumaq::files
