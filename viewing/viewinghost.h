#pragma once
// What the viewing subsystem (the preview panes and the full-screen viewer) needs of the main
// window. TForm1 implements it; tests use a small double.

#include <QList>
#include <QString>

#include "imaging/bitmap.h"

class QAction;

namespace lumaq {

class ViewingHost {
  public:
    virtual ~ViewingHost() = default;

    // The file list: its bare names, the folder it shows, its current item.
    virtual int fileCount() const = 0;
    // Throws EListError outside 0 .. fileCount() - 1.
    virtual QString fileName(int index) const = 0;
    virtual QString folder() const = 0;
    virtual int currentFileIndex() const = 0;
    // Clears the selection, selects the item and makes it current, without the list's
    // selection handler.
    virtual void selectOnly(int index) = 0;
    virtual void focusFileList() = 0;

    // The position of the viewed picture in the file list, shared with the main window.
    virtual int viewIndex() const = 0;
    virtual void setViewIndex(int index) = 0;

    // The pictures of the original and the compressed pane.
    virtual const TBitmap& originalPicture() const = 0;
    virtual const TBitmap& compressedPicture() const = 0;
    virtual void setOriginalPicture(TBitmap picture) = 0;
    // The view-only check box; setting a new state runs its click handler.
    virtual bool viewOnly() const = 0;
    virtual void setViewOnly(bool on) = 0;

    // The main menu's entries, whose keys keep acting while the viewer is in front.
    virtual QList<QAction*> menuActions() const = 0;
};

}  // namespace lumaq
