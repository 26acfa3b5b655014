/*
 * Makes, reads and checks the stored form of a password. makeRecord() draws a salt, derives a key
 * and formats both with the count; check() classifies the stored text, derives a key from the
 * entry with the stored salt and count, and compares the keys. split() is the one parser: formOf()
 * and parseRecord() both rest on it, so they agree on what a record is.
 */
#include "settings/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace lumaq::digest {
namespace {

constexpr std::string_view kTag = "pbkdf2-sha256";

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

template <std::size_t N>
bool readHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    // A 16-byte salt needs exactly 32 digits; the test also keeps the indexes below in range.
    if (text.size() != 2 * N) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "a7" gives 10 * 16 + 7 = 167.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * N);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Splits the record form; the count saturates so that any long digit string reads as "too
// many".
std::optional<Record> split(std::string_view stored) {
    std::string_view fields[4];
    // Three cuts make four fields. The last one takes all that remains, so a surplus "$" ends up
    // in it and is refused below.
    for (int i = 0; i < 3; ++i) {
        const auto dollar = stored.find('$');
        if (dollar == stored.npos) {
            return std::nullopt;
        }
        fields[i] = stored.substr(0, dollar);
        stored.remove_prefix(dollar + 1);
    }
    fields[3] = stored;
    if (fields[0] != kTag || fields[1].empty() || fields[3].find('$') != fields[3].npos) {
        return std::nullopt;
    }
    Record record;
    for (const char c : fields[1]) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Capped after each digit, so the product stays far below the 64-bit limit: 99999999 goes
        // from 9999999 to 10000001 at its last digit.
        record.iterations =
            std::min<std::uint64_t>(record.iterations * 10 + (c - '0'), kMaxIterations + 1);
    }
    // A count of zero makes the text no record at all, so formOf() calls it Plain rather than
    // Damaged.
    if (record.iterations == 0 || !readHex(fields[2], record.salt) ||
        !readHex(fields[3], record.key)) {
        return std::nullopt;
    }
    return record;
}

}  // namespace

Form formOf(std::string_view stored) {
    const auto record = split(stored);
    if (!record) {
        return Form::Plain;
    }
    // 10000000 iterations still read as Record, 10000001 as Damaged.
    return record->iterations > kMaxIterations ? Form::Damaged : Form::Record;
}

std::optional<Record> parseRecord(std::string_view stored) {
    auto record = split(stored);
    if (!record || record->iterations > kMaxIterations) {
        return std::nullopt;
    }
    return record;
}

Key derive(std::string_view password, const Salt& salt, std::uint64_t iterations) {
    // Both limits fit an int, so the casts in the call below lose nothing.
    if (iterations == 0 || iterations > kMaxIterations || password.size() > INT_MAX) {
        throw EDigestError("The password digest cannot be made with " + std::to_string(iterations) +
                           " iterations");
    }
    Key key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        throw EDigestError("The password digest could not be made");
    }
    return key;
}

std::string format(const Record& record) {
    return std::string(kTag) + "$" + std::to_string(record.iterations) + "$" + hex(record.salt) +
           "$" + hex(record.key);
}

std::string makeRecord(std::string_view password, std::uint64_t iterations) {
    Record record;
    record.iterations = iterations;
    if (RAND_bytes(record.salt.data(), static_cast<int>(record.salt.size())) != 1) {
        throw EDigestError("The secure random source gave no salt for the password digest");
    }
    record.key = derive(password, record.salt, iterations);
    std::string text = format(record);
    OPENSSL_cleanse(record.key.data(), record.key.size());
    return text;
}

Check check(std::string_view entry, std::string_view stored) {
    switch (formOf(stored)) {
        case Form::Damaged:
            return Check::Damaged;
        case Form::Record: {
            // formOf() has just returned Record, so parseRecord() holds a value here.
            const Record record = *parseRecord(stored);
            Key key = derive(entry, record.salt, record.iterations);
            const bool same = CRYPTO_memcmp(key.data(), record.key.data(), key.size()) == 0;
            OPENSSL_cleanse(key.data(), key.size());
            return same ? Check::Match : Check::Mismatch;
        }
        case Form::Plain:
            break;
    }
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree
    // first.
    if (entry.size() != stored.size()) {
        return Check::Mismatch;
    }
    // Two empty texts match without the call, since the data() of an empty view may be null.
    return entry.empty() || CRYPTO_memcmp(entry.data(), stored.data(), entry.size()) == 0
               ? Check::Match
               : Check::Mismatch;
}

}  // namespace lumaq::digest
