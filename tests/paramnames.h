#pragma once
// Readable names for the cases of parameterised tests, so a failure and --gtest_list_tests
// say which case it is.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace lumaq::paramnames {

// `text` as a test name: runs of anything but ASCII letters and digits become one '_';
// a minus sign reads "minus", and an empty name reads "none".
inline std::string identifier(std::string_view text) {
    const auto isWord = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && std::isalnum(u);
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isWord(c)) {
            out += c;
        } else if (c == '-' && i + 1 < text.size() &&
                   std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   (i == 0 || !isWord(text[i - 1]))) {
            out += "minus";
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') {
        out.pop_back();
    }
    return out.empty() ? "none" : out;
}

inline std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return identifier(out);
}

// For a case with a `name` field.
struct ByName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return identifier(info.param.name);
    }
};

// For a value that prints readably (gtest's own printers, or an operator<<).
struct ByValue {
    template <class Value>
    std::string operator()(const testing::TestParamInfo<Value>& info) const {
        return identifier(testing::PrintToString(info.param));
    }
};

}  // namespace lumaq::paramnames
