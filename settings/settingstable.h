#pragma once
// Every value of the settings file: its name, its kind, and what a missing value stands for.
// The start-up read, the exit write and the design states of the controls that hold the
// settings all take them from here, so a value is named and defaulted once.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumaq::options {

struct Scale {
    int min;
    int max;
    int design;
};

enum class Kind { YesNo, Number, Text };

struct Setting {
    std::string_view name;
    Kind kind;
    // YesNo: whether a missing value stands for "yes".
    bool on = false;
    // Number: the range of the options dialog's controls and the value a missing one stands
    // for.
    Scale scale{0, 0, 0};
};

inline constexpr Setting kOnlyView{.name = "onlyview", .kind = Kind::YesNo};
inline constexpr Setting kIfLastDirectory{.name = "iflastdirectory", .kind = Kind::YesNo};
// Missing: the home folder.
inline constexpr Setting kInitDirectory{.name = "initdirectory", .kind = Kind::Text};
inline constexpr Setting kPassNeeded{.name = "passneeded", .kind = Kind::YesNo};
// A digest record, or a plain password from before them. Missing: the empty password.
inline constexpr Setting kPassword{.name = "password", .kind = Kind::Text};
inline constexpr Setting kCompressionRatio{
    .name = "compressionratio", .kind = Kind::Number, .scale = {1, 100, 70}};
// Seconds between slides.
inline constexpr Setting kSlideDelay{
    .name = "slidedelay", .kind = Kind::Number, .scale = {1, 5, 1}};

// The options dialog's "最小文件（較慢）": the compressed pane and Save use the project's
// rate-distortion encoder.
inline constexpr Setting kSmallestFile{.name = "smallestfile", .kind = Kind::YesNo};

// The values in the order the exit write stores them (the history aside).
inline constexpr std::array kSettings{kOnlyView,   kInitDirectory, kIfLastDirectory,
                                      kPassNeeded, kPassword,      kCompressionRatio,
                                      kSlideDelay, kSmallestFile};

// The folder chooser's history: "path1", "path2", ...; only the first 41 are read at start.
inline constexpr std::string_view kHistoryPrefix = "path";
inline constexpr int kHistoryRead = 41;

// "yes" or "no".
constexpr std::string_view yesNo(bool on) {
    return on ? "yes" : "no";
}

// A stored yes/no: only exactly "yes" is on; a missing value is the setting's design state.
bool isOn(const Setting& setting, const std::optional<std::string>& stored);

// The text a missing value stands for, as the exit write stores it: "no", "70"; empty for a
// text, whose design value is not a fixed text.
std::string designText(const Setting& setting);

}  // namespace lumaq::options
