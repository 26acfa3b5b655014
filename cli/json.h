#pragma once
// One JSON object per line, for scripts that read lumaq-cli's reports.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumaq::cli {

// `bytes` as a JSON string. File names are bytes, not always UTF-8: valid UTF-8 passes as it
// is, and each byte that is not part of it becomes \udcXX (XX the byte), the form Python's
// "surrogateescape" reads back, so os.fsencode() of the parsed text gives the name's bytes.
std::string jsonString(std::string_view bytes);

class JsonObject {
  public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& integer(std::string_view key, std::int64_t value);
    // The shortest decimal that reads back as the same double; null when not finite.
    JsonObject& number(std::string_view key, double value);
    JsonObject& null(std::string_view key);
    // The object and a newline.
    std::string line() const;

  private:
    void key(std::string_view name);
    std::string body_;
};

}  // namespace lumaq::cli
