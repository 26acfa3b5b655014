/*
 * Turns settings text into a list of lines and back. parse() cuts at line feeds and hands each
 * piece to addLine(), which sorts it into header, entry or other; inOurs carries from line to line
 * whether the program's group is open. value() and setValue() look entries up through find(), and
 * text() joins the lines again. A line keeps its raw text beside the parsed name and value, so one
 * that was not set goes out as it was read, apart from a carriage return at its end.
 */
#include "settings/keyfile.h"

#include <utility>

namespace lumaq::keyfile {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Blanks at both ends; at the start also byte order marks, which editors put before the first
// line.
std::string_view trim(std::string_view s) {
    // Both are tested on each pass, so blanks and marks may alternate; a mark is removed whole, as
    // three bytes.
    while (!s.empty() && (isBlank(s.front()) || s.starts_with(kByteOrderMark))) {
        s.remove_prefix(s.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Bytes of multibyte characters pass unchanged, so "É" and "é" stay different names.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Control
// characters are refused unless `allowed` names them.
bool validText(std::string_view text, std::string_view allowed) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if ((c < 0x20 || c == 0x7f) && allowed.find(static_cast<char>(c)) == allowed.npos) {
                return false;
            }
            ++p;
            continue;
        }
        int length;
        unsigned code;
        // 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is refused before its missing bytes are
        // read.
        if (end - p < length) {
            return false;
        }
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80) {
                return false;
            }
            // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (p[i] & 0x3f);
        }
        // The byte tests alone let some bad forms through: E0 80 80 decodes to 0, which is below
        // 0x800 and so overlong.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
            (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        p += length;
    }
    return true;
}

// The size test comes first because front() and back() need a view that is not empty.
bool isHeader(std::string_view trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool isReadableLine(std::string_view text) {
    return validText(text, "\t");
}

// One escaped space shields those after it: two spaces and "a" become "\s a". Trailing blanks need
// no escape, as addLine() strips only leading ones from a value.
std::string escape(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case ' ':
                // Leading blanks would be taken for the space after "=".
                out += i == 0 ? "\\s" : " ";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A lone backslash at the very end has no partner and is kept.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // Not an escape: a path typed by hand ("C:\photos") keeps its backslash.
                out += c;
                out += next;
        }
        // Steps over the second character of the pair, so an escaped backslash followed by "n"
        // does not turn into a line feed.
        ++i;
    }
    return out;
}

KeyFile::KeyFile(std::string group) : group_(std::move(group)) {}

void KeyFile::addLine(std::string_view raw, bool& inOurs) {
    // Must go before the check below, which refuses a carriage return as a control character.
    if (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
    }
    if (raw.size() > kMaxLineBytes || !isReadableLine(raw)) {
        ++unreadable_;
        return;
    }
    const std::string_view trimmed = trim(raw);
    Line line;
    line.text = std::string(raw);
    if (trimmed.empty() || trimmed.front() == '#') {
        line.ours = inOurs;
    } else if (isHeader(trimmed)) {
        // Blanks inside the brackets count as part of the name, so "[ x ]" does not open group
        // "x".
        inOurs = equalsIgnoringAsciiCase(trimmed.substr(1, trimmed.size() - 2), group_);
        line.kind = Kind::Header;
        line.ours = inOurs;
    } else {
        // The first "=" divides the line: "a=b=c" is name "a" with value "b=c".
        const auto equals = raw.find('=');
        const std::string_view name =
            equals == raw.npos ? std::string_view{} : trim(raw.substr(0, equals));
        if (name.empty()) {
            ++unreadable_;
            return;
        }
        line.kind = Kind::Entry;
        line.ours = inOurs;
        line.name = std::string(name);
        // Cut from the raw line, not the trimmed one, so blanks at the end of a value survive.
        std::string_view value = raw.substr(equals + 1);
        while (!value.empty() && isBlank(value.front())) {
            value.remove_prefix(1);
        }
        line.value = unescape(value);
    }
    lines_.push_back(std::move(line));
}

void KeyFile::parse(std::string_view text) {
    lines_.clear();
    unreadable_ = 0;
    if (text.size() > kMaxFileBytes) {
        // Only whole lines within the limit are read; the rest counts as one unreadable part.
        text = text.substr(0, kMaxFileBytes);
        const auto lastEnd = text.rfind('\n');
        // The + 1 keeps the last line feed; with none inside the limit, no line is read.
        text = lastEnd == text.npos ? std::string_view{} : text.substr(0, lastEnd + 1);
        ++unreadable_;
    }
    // Lines before the first header belong to no group.
    bool inOurs = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == text.npos) {
            addLine(text, inOurs);
            break;
        }
        addLine(text.substr(0, end), inOurs);
        text.remove_prefix(end + 1);
    }
}

std::optional<std::size_t> KeyFile::find(std::string_view name) const {
    // Runs backwards so that the last duplicate wins, for reading and for setValue() alike. The
    // test precedes the decrement, so an empty list ends the loop at once.
    for (std::size_t i = lines_.size(); i-- > 0;) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Entry && line.ours && equalsIgnoringAsciiCase(line.name, name)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> KeyFile::value(std::string_view name) const {
    const auto at = find(name);
    if (!at) {
        return std::nullopt;
    }
    return lines_[*at].value;
}

void KeyFile::setValue(std::string_view name, std::string_view value) {
    // Refuses names that addLine() would read back differently: "a=b" would return as "a", and
    // "#a" as a comment.
    if (trim(name) != name || name.empty() || name.find('=') != name.npos || name.front() == '[' ||
        name.front() == '#' || !validText(name, "")) {
        throw EValueError("Invalid value name \"" + std::string(name) + "\"");
    }
    // Tab, CR and LF may pass because escape() writes them as backslash pairs, which keeps the
    // entry on one line.
    if (!validText(value, "\t\r\n")) {
        throw EValueError("The value \"" + std::string(name) + "\" holds bytes that are not text");
    }
    Line line;
    line.kind = Kind::Entry;
    line.ours = true;
    line.name = std::string(name);
    line.value = std::string(value);
    const auto at = find(name);
    if (at) {
        line.name = lines_[*at].name;
    }
    line.text = line.name + "=" + escape(value);
    // Measured after escaping, which can lengthen the value, since addLine() drops longer lines.
    // Nothing in lines_ has changed yet, so a throw leaves the text as it was.
    if (line.text.size() > kMaxLineBytes) {
        throw EValueError("The value \"" + std::string(name) + "\" is too long to be stored");
    }
    if (at) {
        lines_[*at] = std::move(line);
        return;
    }
    // After the last line of the program's group that is not blank or a comment, so the
    // blank line before the next group stays where it is.
    std::optional<std::size_t> after;
    // Headers count too, so a group without entries gets its first one right below its header.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].ours && lines_[i].kind != Kind::Other) {
            after = i;
        }
    }
    if (!after) {
        // Sets the new group apart with a blank line, unless the text is empty or already ends in
        // one.
        if (!lines_.empty() && !trim(lines_.back().text).empty()) {
            lines_.push_back(Line{});
        }
        Line header;
        header.kind = Kind::Header;
        header.ours = true;
        header.text = "[" + group_ + "]";
        lines_.push_back(std::move(header));
        after = lines_.size() - 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*after + 1), std::move(line));
}

std::string KeyFile::text() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += '\n';
    }
    return out;
}

}  // namespace lumaq::keyfile
