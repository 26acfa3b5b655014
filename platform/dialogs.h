#pragma once
// The one way the program talks to the user through modal windows: message boxes, the one-line
// input box, the save-file dialog and "show this window modally". The desktop program uses
// the Qt implementation; tests install a scripted one so nothing ever blocks.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace lumaq {

// Dialog result codes, as the windows and the prompts hand them around.
enum ResultCode : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 10,
};

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };

// What a save dialog is asked for. Filters are "Caption (*.a;*.b)" entries; indices count
// from 1.
struct SaveFileRequest {
    QString title;
    QString defaultSuffix;
    QStringList filters;
    int filterIndex = 1;
    QString fileName;
    QString folder;
    bool confirmOverwrite = true;
};

struct SaveFileAnswer {
    QString path;
    int filterIndex = 1;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Returns the result code of the button pressed (closing the box counts as cancel).
    virtual int messageBox(const QString& text, const QString& caption, MessageButtons buttons) = 0;
    // The text entered, or nothing when cancelled.
    virtual std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                            const QString& value) = 0;
    virtual std::optional<SaveFileAnswer> saveFile(const SaveFileRequest& request) = 0;
    // Shows the window modally and returns its result code (closing by the frame: cancel).
    virtual int showModal(QDialog& window) = 0;
};

// The service in use; the Qt implementation unless another was installed.
Dialogs& dialogs();
// Installs `service` (nullptr: back to the Qt implementation) and returns the one it replaces.
std::unique_ptr<Dialogs> setDialogs(std::unique_ptr<Dialogs> service);

// Real dialogs, parented to the active window.
class QtDialogs : public Dialogs {
  public:
    int messageBox(const QString& text, const QString& caption, MessageButtons buttons) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override;
    std::optional<SaveFileAnswer> saveFile(const SaveFileRequest& request) override;
    int showModal(QDialog& window) override;
};

}  // namespace lumaq
