#pragma once
// Digest records, the form in which the start-up password is stored:
// "pbkdf2-sha256$<count>$<salt: 32 hex digits>$<key: 64 hex digits>", the key being
// PBKDF2-HMAC-SHA-256 over the password's UTF-8 bytes. A stored text of any other form is a
// plain password kept from before records existed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/errors.h"

namespace lumaq::digest {

// Iterations of every new record.
inline constexpr std::uint64_t kIterations = 600000;
// A record asking for more would freeze the start for minutes; it counts as damaged.
inline constexpr std::uint64_t kMaxIterations = 10000000;

using Salt = std::array<std::uint8_t, 16>;
using Key = std::array<std::uint8_t, 32>;

// The secure random source or the derivation failed.
class EDigestError : public Exception {
    using Exception::Exception;
};

struct Record {
    std::uint64_t iterations = 0;
    Salt salt{};
    Key key{};
};

enum class Form { Plain, Record, Damaged };

// How `stored` is to be read. A record with more than kMaxIterations is Damaged.
Form formOf(std::string_view stored);
// The record's fields; nothing unless formOf(stored) is Form::Record.
std::optional<Record> parseRecord(std::string_view stored);

Key derive(std::string_view password, const Salt& salt, std::uint64_t iterations);
std::string format(const Record& record);
// A new record of `password` with a fresh salt from the secure random source.
std::string makeRecord(std::string_view password, std::uint64_t iterations = kIterations);

enum class Check { Match, Mismatch, Damaged };
// Compares an entry with the stored value: a record by its key, a plain password exactly. The
// comparison takes the same time wherever the two differ.
Check check(std::string_view entry, std::string_view stored);

}  // namespace lumaq::digest
