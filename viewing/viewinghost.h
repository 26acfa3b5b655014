#pragma once
// What of the main window the panes and the viewer may touch: the browser panel, the two panes
// with their splitters, view only, the file list the viewer steps through, the main menu whose
// keys keep acting over the viewer, and the shared position of the viewed file.

class QCheckBox;
class QMenuBar;
class QWidget;

namespace lumaq {

class DriveComboBox;
class FileListBox;
class FilterComboBox;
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
    QWidget* Panel2 = nullptr;
    DriveComboBox* drive = nullptr;
    QWidget* filterpanel = nullptr;
    FilterComboBox* fcb = nullptr;
    // Setting its state from code runs the main window's view-only handler.
    QCheckBox* onlyview = nullptr;
    QMenuBar* MainMenu1 = nullptr;
};

class ViewingHost {
  public:
    virtual ~ViewingHost() = default;
    virtual const ViewingControls& viewingControls() const = 0;
    // The position in the file list of the picture the viewer shows; the selection click
    // and delete write it too.
    virtual int viewIndex() const = 0;
    virtual void setViewIndex(int index) = 0;
};

}  // namespace lumaq
