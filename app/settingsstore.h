#pragma once
// The settings key: the per-user settings file, read once when the main window is first shown
// (ending with the start-up password gate) and written once at exit, by the main window's close
// or by the end of the desktop session, whichever comes first.

#include <QMetaObject>
#include <QString>
#include <optional>
#include <string>

#include "settings/settingsfile.h"
#include "settings/settingstable.h"

namespace lumaq {

class SettingsHost;

class SettingsStore {
  public:
    // Opens the key: reads the file at `path` (missing: every value missing).
    SettingsStore(SettingsHost& host, std::string path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The start-up read, steps 1 to 9, each on its own: an error is reported and the next
    // step still runs, the password gate included.
    void startupRead();
    // The exit write, steps 1 to 8, each on its own. Runs once per run, only after the
    // start-up read and never when the gate ended the application.
    void exitWrite();

    // Before the start-up read has ended (the password window still up): nothing will ever
    // be written, as when the gate ends the application; true then. False, and nothing
    // changed, once the read has ended.
    bool abandonUnread();

    bool passwordok() const { return passwordok_; }
    // The gate ended the application.
    bool ended() const { return ended_; }
    bool written() const { return written_; }
    // The interval the slideshow runs at, for the viewer.
    int slideshowInterval() const { return slideshowInterval_; }
    void setSlideshowInterval(int ms) { slideshowInterval_ = ms; }
    const settingsfile::SettingsFile& file() const { return file_; }

  private:
    std::optional<std::string> read(std::string_view name) const;
    std::optional<std::string> read(const options::Setting& setting) const;
    void write(const std::string& name, const QString& value);
    void write(const options::Setting& setting, const QString& value);
    void passwordGate();

    SettingsHost& host_;
    settingsfile::SettingsFile file_;
    bool passwordok_ = false;
    bool ended_ = false;
    bool read_ = false;
    bool written_ = false;
    int slideshowInterval_ = options::kSlideDelay.scale.design * 1000;
    QMetaObject::Connection commitData_;
    QMetaObject::Connection aboutToQuit_;
};

}  // namespace lumaq
