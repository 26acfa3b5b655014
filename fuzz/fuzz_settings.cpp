// Feeds arbitrary bytes to the settings file's reader. What is read must be written again as
// text that reads back the same, without a line left out; anything else is a bug.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/outcome.h"
#include "settings/digest.h"
#include "settings/keyfile.h"
#include "settings/options.h"

namespace {

// Every value of the settings table, and the first and last history entries read.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const lumaq::options::Setting& setting : lumaq::options::kSettings) {
        out.emplace_back(setting.name);
    }
    out.push_back(lumaq::options::historyName(1));
    out.push_back(lumaq::options::historyName(lumaq::options::kHistoryRead));
    return out;
}

const std::vector<std::string> kNames = names();

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

// Any error that comes out is a finding too: reading never fails, it only skips lines.
std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    lumaq::keyfile::KeyFile file("software\\quobel\\lumaq2.0");
    file.parse(bytes);

    lumaq::keyfile::KeyFile again("software\\quobel\\lumaq2.0");
    again.parse(file.text());
    require(again.unreadable() == 0);
    require(again.text() == file.text());
    for (const std::string& name : kNames) {
        require(again.value(name) == file.value(name));
        if (const auto value = file.value(name)) {
            // A stored password is only classified here; deriving would be far too slow.
            (void)lumaq::digest::formOf(*value);
            // Every value read is written again, or refused as too long once escaped.
            try {
                again.setValue(name, *value);
            } catch (const lumaq::keyfile::EValueError&) {
                require(lumaq::keyfile::escape(*value).size() + std::string_view(name).size() >=
                        lumaq::keyfile::kMaxLineBytes);
            }
        }
    }
    lumaq::keyfile::KeyFile third("software\\quobel\\lumaq2.0");
    third.parse(again.text());
    require(third.unreadable() == 0);
    for (const std::string& name : kNames) {
        require(third.value(name) == file.value(name));
    }
    return "ok";
}
