#pragma once
// The file commands of the main window: delete, copy to, move to, rename, new folder and
// refresh, over the entries selected in its file list. Nothing is ever lost: a file is
// replaced only by a complete one, and only after the user agreed.

#include <QString>
#include <string>

namespace lumaq {

class FileHost;

class FileCommands {
  public:
    explicit FileCommands(FileHost& host) : host_(host) {}

    void popdelitemClick();
    void popcopytoitemClick();
    void popmovetoitemClick();
    void poprenameitemClick();
    void newdirClick();
    void poprefreshitemClick();

  private:
    // `name` in `folder`, with one separator between them.
    static std::string join(const std::string& folder, const std::string& name);
    // Re-reads the file list and makes `position` the current and selected entry (none when
    // the list has no entry there); the list gets the keyboard focus.
    void rereadAndSelect(int position);
    // The chooser's folder after OK, or nothing.
    bool chooseFolder(std::string& folder);
    int askOverwrite(const std::string& target, bool withCancel);
    void cannotWrite(const std::string& target);
    void cannotRename(const QString& name, const QString& typed);

    FileHost& host_;
};

}  // namespace lumaq
