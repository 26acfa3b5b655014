#pragma once
// What of the main window the panes and the viewer may touch: the browser panel, the two panes
// with their splitters, view only, and the file list the viewer steps through.

class QWidget;

namespace lumaq {

class FileListBox;
class PicturePane;
class PictureView;
class Splitter;

struct ViewingControls {
    QWidget* Panel1 = nullptr;
    Splitter* Splitter1 = nullptr;
    PicturePane* ScrollBox1 = nullptr;
    PictureView* Image1 = nullptr;
    Splitter* Splitter6 = nullptr;
    PicturePane* ScrollBox2 = nullptr;
    PictureView* Image2 = nullptr;
    FileListBox* files = nullptr;
};

class ViewingHost {
  public:
    virtual ~ViewingHost() = default;
    virtual const ViewingControls& viewingControls() const = 0;
};

}  // namespace lumaq
