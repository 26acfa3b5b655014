#pragma once
// What of the main window the compression commands may touch: the file list, the two panes,
// the quality and mode controls, the save commands, and the two prompts they show. The main
// window fills it in once its controls exist.

#include <string>

class QAction;
class QCheckBox;

namespace lumaq {

class FileListBox;
class PicturePane;
class PictureView;
class SpinEdit;
class Splitter;
class Taskformatform;
class Tfileexist;
class ToolbarButton;

struct CompressControls {
    FileListBox* files = nullptr;
    PicturePane* ScrollBox1 = nullptr;
    PictureView* Image1 = nullptr;
    Splitter* Splitter6 = nullptr;
    PicturePane* ScrollBox2 = nullptr;
    PictureView* Image2 = nullptr;
    SpinEdit* SpinEdit1 = nullptr;
    QCheckBox* onlyview = nullptr;
    ToolbarButton* savebutton = nullptr;
    ToolbarButton* saveasbutton = nullptr;
    ToolbarButton* graybutton = nullptr;
    ToolbarButton* batchbutton = nullptr;
    ToolbarButton* fullbutton = nullptr;
    ToolbarButton* fullcompress = nullptr;
    QAction* N5 = nullptr;
    QAction* N6 = nullptr;
    QAction* grayitem = nullptr;
    QAction* batchitem = nullptr;
    Tfileexist* fileexist = nullptr;
    Taskformatform* askformatform = nullptr;
    // The options dialog's "最小文件（較慢）"; null: off.
    QCheckBox* smallestfile = nullptr;
};

class CompressHost {
  public:
    virtual ~CompressHost() = default;
    virtual const CompressControls& compressControls() const = 0;
    // The folder the folder list shows, as the preview's file functions take it.
    virtual std::string shownFolder() const = 0;
};

}  // namespace lumaq
