/*
 * Stateless helpers that clamp to a scale, read stored integers strictly and pick the password
 * text to digest.
 */
#include "settings/options.h"

#include <algorithm>
#include <charconv>

#include "settings/digest.h"

namespace lumaq::options {

int onScale(int value, Scale scale) {
    return std::clamp(value, scale.min, scale.max);
}

int readWholeNumber(std::string_view text) {
    std::string_view digits = text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) {
        digits.remove_suffix(1);
    }
    // from_chars accepts "-" but not "+", so one plus is dropped here; "+-5" keeps its plus and is
    // refused below.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must reach the end of the text: "12x" stops at the "x" and is refused, as is a
    // value too large for an int.
    if (digits.empty() || digits.front() == '+' || error != std::errc{} ||
        end != digits.data() + digits.size()) {
        throw ENumberError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

std::string historyName(int n) {
    return std::string(kHistoryPrefix) + std::to_string(n);
}

std::optional<std::string> passwordToDigest(bool need, std::string_view pass1,
                                            std::string_view stored) {
    if (need && !pass1.empty()) {
        return std::string(pass1);
    }
    // Also reached when a password is required but none was typed. A record, even a damaged one,
    // yields nothing.
    if (!stored.empty() && digest::formOf(stored) == digest::Form::Plain) {
        return std::string(stored);
    }
    return std::nullopt;
}

}  // namespace lumaq::options
