/*
 * Carries the settings between the settings file and the program's controls. The constructor loads
 * the file, startupRead copies its values into the controls and finishes with the password gate,
 * and exitWrite copies the controls back and saves. Three flags keep that order: read_ opens the
 * way to writing, ended_ closes it for good, and written_ limits it to one run. Each step has its
 * own guard, so one failure does not stop the others.
 */
#include "app/settingsstore.h"

#include <openssl/crypto.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <memory>

#include "app/optionform.h"
#include "app/passform.h"
#include "app/settingshost.h"
#include "files/askdir.h"
#include "platform/dialogs.h"
#include "platform/errorguard.h"
#include "platform/folderlist.h"
#include "platform/spinedit.h"
#include "platform/updown.h"
#include "platform/wipe.h"
#include "settings/digest.h"
#include "settings/options.h"

namespace lumaq {
namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

QString yesNo(bool on) {
    return QString::fromLatin1(options::yesNo(on));
}

}  // namespace

SettingsStore::SettingsStore(SettingsHost& host, std::string path)
    : host_(host), file_(std::move(path)) {
    file_.load();
    // A logout ends the program without a close of the main window; the settings are written
    // then, once.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The store is not a QObject, so app is the context of both connections. They would
        // outlive the store, and the this they capture, if the destructor did not cut them.
        commitData_ = QObject::connect(app, &QGuiApplication::commitDataRequest, app,
                                       [this] { guarded([this] { exitWrite(); }); });
        aboutToQuit_ = QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                                        [this] { guarded([this] { exitWrite(); }); });
    }
}

SettingsStore::~SettingsStore() {
    QObject::disconnect(commitData_);
    QObject::disconnect(aboutToQuit_);
}

// Empty when the file holds no such value; most steps of startupRead then leave their control as
// it is.
std::optional<std::string> SettingsStore::read(std::string_view name) const {
    return file_.values().value(std::string(name));
}

std::optional<std::string> SettingsStore::read(const options::Setting& setting) const {
    return read(setting.name);
}

void SettingsStore::write(const std::string& name, const QString& value) {
    file_.values().setValue(name, value.toStdString());
}

void SettingsStore::write(const options::Setting& setting, const QString& value) {
    write(std::string(setting.name), value);
}

void SettingsStore::startupRead() {
    const SettingsControls& c = host_.settingsControls();
    if (file_.damaged()) {
        const QString path = QFile::decodeName(file_.path().c_str());
        dialogs().messageBox(QStringLiteral("設置文件“%1”有無法讀取的內容，這些設置使用預設值；"
                                            "退出時原文件將保留為“%1.bad”。")
                                 .arg(path),
                             QStringLiteral("警告！"), MessageButtons::Ok);
    }
    QStringList history;
    // Emptied under a guard of its own, so an error while the stored folders are read leaves an
    // empty history.
    guarded([&] { c.askdirformex->setPathHistory({}); });
    guarded([&] {
        // Missing numbers are skipped and the gap closes: folders stored under 1 and 3 become the
        // first two entries.
        for (int n = 1; n <= options::kHistoryRead; ++n) {
            if (const auto folder = read(options::historyName(n))) {
                history.append(fromUtf8(*folder));
            }
        }
        c.askdirformex->setPathHistory(history);
    });
    guarded([&] {
        if (const auto onlyview = read(options::kOnlyView)) {
            c.onlyview->setChecked(options::isOn(options::kOnlyView, onlyview));
        }
    });
    guarded([&] {
        if (const auto last = read(options::kIfLastDirectory)) {
            c.optionform->ifinitdir->setChecked(options::isOn(options::kIfLastDirectory, last));
        }
    });
    guarded([&] {
        // Relies on the step above having set ifinitdir: a stored folder is used only while that
        // box is checked.
        const auto folder = read(options::kInitDirectory);
        if (folder && c.optionform->ifinitdir->isChecked()) {
            c.dir->setDirectory(fromUtf8(*folder));
        } else {
            // The design's start folder, "c:\", is the home folder here.
            c.dir->setDirectory(QDir::homePath());
        }
    });
    guarded([&] {
        if (options::isOn(options::kOnlyView, read(options::kOnlyView))) {
            c.optionform->ifonlyview->setChecked(true);
        }
    });
    guarded([&] {
        if (const auto ratio = read(options::kCompressionRatio)) {
            c.optionform->UpDown1->setPosition(options::readWholeNumber(*ratio));
            // The position is read back from the control, so the quality box gets the value the
            // dialog settled on, not the raw number from the file.
            host_.setQuality(c.optionform->UpDown1->position());
        }
    });
    guarded([&] {
        if (const auto delay = read(options::kSlideDelay)) {
            c.optionform->UpDown2->setPosition(options::readWholeNumber(*delay));
            // The dialog counts seconds and the timer milliseconds: a position of 5 gives 5000.
            host_.setSlideshowInterval(c.optionform->UpDown2->position() * 1000);
        }
    });
    guarded([&] {
        if (const auto smallest = read(options::kSmallestFile)) {
            c.optionform->smallestfile->setChecked(options::isOn(options::kSmallestFile, smallest));
        }
    });
    // The gate blocks here until its window closes. read_ is still false meanwhile, so a session
    // that ends with the window up writes nothing.
    guarded([&] { passwordGate(); });
    // Until here a write would store settings the gate may still refuse.
    read_ = !ended_;
}

// Without a required password it returns at once, and passwordok_ stays false although nothing was
// refused.
void SettingsStore::passwordGate() {
    if (!options::isOn(options::kPassNeeded, read(options::kPassNeeded))) {
        return;
    }
    // exitWrite stores the state of this box; left unchecked, it would switch the password off at
    // the next exit.
    host_.settingsControls().optionform->need->setChecked(true);
    auto gate =
        std::make_unique<Tpassform>(host_.gateParent(), read(options::kPassword).value_or(""));
    gate->setEndApplication([this] {
        // Runs while the window closes, in time for startupRead to derive read_ from it.
        ended_ = true;
        host_.endApplication();
    });
    dialogs().showModal(*gate);
    // Copied while the window still exists; it is destroyed on return, which wipes its copy of the
    // stored password.
    passwordok_ = gate->passwordok;
}

bool SettingsStore::abandonUnread() {
    if (read_) {
        return false;
    }
    // Lasts beyond the gate: when startupRead resumes it sets read_ to false, so exitWrite stays
    // blocked even after a right password.
    ended_ = true;
    return true;
}

void SettingsStore::exitWrite() {
    if (written_ || ended_ || !read_) {
        return;
    }
    // Set before the first write, so a later trigger, such as aboutToQuit after commitDataRequest,
    // returns at once, even if a step below failed.
    written_ = true;
    const SettingsControls& c = host_.settingsControls();
    guarded([&] { write(options::kOnlyView, yesNo(c.onlyview->isChecked())); });
    guarded([&] {
        const QStringList history = c.askdirformex->pathHistory();
        for (qsizetype i = 0; i < history.size(); ++i) {
            // Stored names count from 1, so entry 0 goes under number 1.
            write(options::historyName(static_cast<int>(i) + 1), history.at(i));
        }
    });
    guarded([&] { write(options::kInitDirectory, c.dir->directory()); });
    guarded([&] { write(options::kIfLastDirectory, yesNo(c.optionform->ifinitdir->isChecked())); });
    guarded([&] {
        const bool need = c.optionform->need->isChecked();
        write(options::kPassNeeded, yesNo(need));
        QByteArray typed = c.optionform->pass1->text().toUtf8();
        // The fields are emptied as soon as their text is copied, before anything below can throw;
        // typed is then wiped on both paths.
        c.optionform->wipePasswords();
        // Declared outside the try so that the handler can still erase it when makeRecord or write
        // throws.
        std::optional<std::string> secret;
        try {
            secret =
                options::passwordToDigest(need, std::string_view(typed.constData(), typed.size()),
                                          read(options::kPassword).value_or(""));
            wipeBytes(typed);
            // With no secret returned, the stored password stays as it is.
            if (secret) {
                write(options::kPassword, fromUtf8(digest::makeRecord(*secret)));
                OPENSSL_cleanse(secret->data(), secret->size());
            }
        } catch (...) {
            wipeBytes(typed);
            if (secret) {
                OPENSSL_cleanse(secret->data(), secret->size());
            }
            throw;
        }
    });
    guarded([&] { write(options::kCompressionRatio, QString::number(c.SpinEdit1->value())); });
    // Stored as the field's text; readWholeNumber turns it into a number at the next start.
    guarded([&] { write(options::kSlideDelay, c.optionform->Edit2->text()); });
    guarded([&] { write(options::kSmallestFile, yesNo(c.optionform->smallestfile->isChecked())); });
    // Comes last because the steps above only change the values file_ holds. A step that failed
    // before its write leaves the earlier value to be saved.
    guarded([&] { file_.save(); });
}

}  // namespace lumaq
