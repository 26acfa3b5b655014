#pragma once
// What of the main window the file commands may touch: the shown folder, the file and folder
// lists, the preview of an entry, the folder chooser, and the viewer's state for a delete
// while it shows.

#include <string>

namespace lumaq {

class FileListBox;
class FolderListBox;
class Taskdirformex;

class FileHost {
  public:
    virtual ~FileHost() = default;
    // The folder the folder list shows.
    virtual std::string shownFolder() const = 0;
    virtual FileListBox& fileList() = 0;
    virtual FolderListBox& folderList() = 0;
    // Loads the listed entry into the panes, as a click on it would.
    virtual void previewEntry(int index) = 0;
    // The one folder chooser of the run.
    virtual Taskdirformex& folderChooser() = 0;
    // Whether the full-screen viewer is in front, and showing the listed entry `index` in it
    // after the file list changed under it (-1: the list is empty now).
    virtual bool viewerShowing() const = 0;
    virtual void reloadViewer(int index) = 0;
};

}  // namespace lumaq
