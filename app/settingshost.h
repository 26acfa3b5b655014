#pragma once
// What of the program the settings store reads at start and writes at exit: the main window's
// view-only box, folder list and quality box, the folder chooser, the options dialog and the
// viewer's slideshow interval; and the end of the application at the password gate. The main
// window fills it in once its windows exist.

#include "app/optionshost.h"

class QCheckBox;
class QWidget;

namespace lumaq {

class FolderListBox;
class SpinEdit;
class Taskdirformex;
class Toptionform;

struct SettingsControls {
    QCheckBox* onlyview = nullptr;
    FolderListBox* dir = nullptr;
    SpinEdit* SpinEdit1 = nullptr;
    Taskdirformex* askdirformex = nullptr;
    Toptionform* optionform = nullptr;
};

class SettingsHost : public OptionsHost {
  public:
    virtual const SettingsControls& settingsControls() const = 0;
    // The window the password gate stands over.
    virtual QWidget* gateParent() = 0;
    // The gate closed without the right password: the main window is never shown and the
    // application ends before serving a command.
    virtual void endApplication() = 0;
};

}  // namespace lumaq
