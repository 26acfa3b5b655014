/*
 * Builds JSON objects as text, one to a line. Each adder of JsonObject has key() write the
 * separator and the name, then appends its value to body_; line() adds the closing brace to a
 * copy, so the object can still grow. Names and text values go through jsonString, which asks
 * utf8Length what may pass unchanged.
 */
#include "cli/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace lumaq::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when there is none:
// no overlong forms, no encoded surrogates, nothing above U+10FFFF.
std::size_t utf8Length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < s.size() && (byte(i) & 0xC0) == 0x80;
    };
    // `s` must not be empty, as its first byte is read unchecked; the later ones are checked, so a
    // sequence cut short gives 0.
    const unsigned char b = byte(0);
    if (b < 0x80) {
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        const unsigned char b1 = byte(1);
        // E0 with a second byte below A0 would be an overlong form of a code under U+0800; ED with
        // A0 or more would be a surrogate.
        if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0)) {
            return 0;
        }
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        const unsigned char b1 = byte(1);
        if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

void appendEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(code >> shift) & 0xF];
    }
}

}  // namespace

std::string jsonString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = utf8Length(bytes.substr(i));
        if (n == 0) {
            appendEscape(out, 0xDC00 + c);
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(bytes.substr(i, n));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
    out += '"';
    return out;
}

void JsonObject::key(std::string_view name) {
    // An empty body_ means no member yet, so the first key opens the brace.
    body_ += body_.empty() ? "{" : ", ";
    body_ += jsonString(name);
    body_ += ": ";
}

JsonObject& JsonObject::text(std::string_view name, std::string_view value) {
    key(name);
    body_ += jsonString(value);
    return *this;
}

JsonObject& JsonObject::integer(std::string_view name, std::int64_t value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view name, double value) {
    // This comes before key(), since null() writes the key itself and it would otherwise appear
    // twice.
    if (!std::isfinite(value)) {
        return null(name);
    }
    key(name);
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    body_.append(buffer, result.ptr);
    return *this;
}

JsonObject& JsonObject::null(std::string_view name) {
    key(name);
    body_ += "null";
    return *this;
}

std::string JsonObject::line() const {
    return (body_.empty() ? std::string("{") : body_) + "}\n";
}

}  // namespace lumaq::cli
