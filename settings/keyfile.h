#pragma once
// The settings file's text: the desktop key-file syntax (groups in brackets, "name=value"
// lines in UTF-8, "#" comments). One group is the program's; its values are read and written
// by name, ignoring ASCII case. Every other line (comments, blank lines, other groups, values
// the program does not know) is kept in its place when the text is written again. Lines that
// cannot be read are left out of the reading and of the text written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/errors.h"

namespace lumaq::keyfile {

// Limits of what is read: a longer line or the part of a text beyond the size is left out.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// A value the format cannot carry (bytes that are not text).
class EValueError : public Exception {
    using Exception::Exception;
};

// "\s" for a leading space, "\n", "\t", "\r" and "\\"; a backslash before anything else
// stands for itself.
std::string escape(std::string_view value);
std::string unescape(std::string_view text);

// True when `text` is valid UTF-8 without control characters other than tab.
bool isReadableLine(std::string_view text);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

class KeyFile {
  public:
    // `group` is the program's group name, without brackets.
    explicit KeyFile(std::string group);

    // Reads `text`; whatever was there before is dropped.
    void parse(std::string_view text);
    // Number of lines (or parts of the text) left out by the last parse; 0 when read fully.
    std::size_t unreadable() const { return unreadable_; }

    // The value of the program's group; nothing when missing. The last of several lines of
    // one name counts.
    std::optional<std::string> value(std::string_view name) const;
    // Sets a value of the program's group: the line in place keeps its name's spelling, a new
    // one goes after the group's last value (the group is added at the end when missing).
    // Throws EValueError for text with control characters other than tab, CR and LF, or
    // invalid UTF-8.
    void setValue(std::string_view name, std::string_view value);

    // The whole text, every line ending in "\n".
    std::string text() const;

  private:
    enum class Kind { Other, Header, Entry };
    struct Line {
        Kind kind = Kind::Other;
        std::string text;   // the line as read or written, without its end
        bool ours = false;  // inside the program's group (headers: the header of it)
        std::string name;   // entries: the name as spelled
        std::string value;  // entries: the unescaped value
    };
    void addLine(std::string_view raw, bool& inOurs);
    std::optional<std::size_t> find(std::string_view name) const;

    std::string group_;
    std::vector<Line> lines_;
    std::size_t unreadable_ = 0;
};

}  // namespace lumaq::keyfile
