#pragma once
// The per-user settings file on disk: where it lives, reading it without ever stopping the
// program, and writing it atomically (mode 0600, missing folders 0700, a linked file followed)
// so that only its owner may read it.

#include <string>
#include <string_view>

#include "settings/keyfile.h"

namespace lumaq::settingsfile {

// The program's group in the file, the key path the values have always lived under.
inline constexpr const char* kGroup = "software\\quobel\\lumaq2.0";

// $XDG_CONFIG_HOME/quobel/lumaq2.0.conf; ~/.config stands in when the variable is unset,
// empty or not an absolute path.
std::string defaultPath();

// `text` with the value of every "password" line that is a plain password (not a digest
// record) replaced by a digest record of it; every other byte as it was.
std::string withoutPlainPasswords(std::string_view text);

class SettingsFile {
  public:
    explicit SettingsFile(std::string path);

    // Reads the file. Never throws: a missing file reads as empty, and a file that could not
    // be read fully (see damaged()) keeps what could be read.
    void load();
    // Writes the values, mode 0600. When the file read was damaged, the old file is first kept
    // beside it as "<name>.bad", a private copy with any plain password made a digest record,
    // so nothing written by hand is lost and no password lies there in the clear. Throws
    // EWriteError; the old file then stays as it was.
    void save();

    // The file exists but some of it could not be read.
    bool damaged() const { return damaged_; }
    const std::string& path() const { return path_; }
    keyfile::KeyFile& values() { return values_; }
    const keyfile::KeyFile& values() const { return values_; }

  private:
    std::string path_;
    keyfile::KeyFile values_;
    bool damaged_ = false;
};

}  // namespace lumaq::settingsfile
