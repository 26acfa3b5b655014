#pragma once
// The full-screen viewer's commands: opening it on a pane's picture, loading the files of the
// main window's list, the draw, zoom, navigation, the keys, the glide, dragging and the
// slideshow. It sees the main window through ViewingHost and drives the Tfullscreen window.

#include <QString>
#include <memory>

#include "imaging/bitmap.h"
#include "viewing/core/viewerstate.h"

namespace lumaq {

class Tfullscreen;
class ViewingHost;
struct ViewingControls;

enum class ViewedPane { Original, Compressed };

class Viewer : private viewer::ViewerActions {
  public:
    Viewer(ViewingHost& host, Tfullscreen& window);
    ~Viewer() override;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Opens the viewer on a copy of a pane's picture (view only is switched off first for
    // the compressed pane). Only brings it to the front when it already shows.
    void showfull(ViewedPane pane);
    bool isShowing() const;
    // Raises the showing viewer over the main window and gives it the keyboard.
    void bringToFront();
    // Reads the file at the view index into the held picture.
    void loadpicture();
    // The draw: `bySystem` when the window system shows the window, which draws only after
    // showfull asked for it.
    void draw(bool bySystem = false);
    // After files were deleted while the viewer shows: the picture at `index`, drawn (-1, the
    // list is empty: the held picture is drawn again).
    void reloadAt(int index);
    // The slideshow's interval: the slide delay in milliseconds.
    void setSlideshowInterval(int ms);
    int slideshowInterval() const;

    const viewer::ViewerMachine& machine() const { return machine_; }
    viewer::ViewerMachine& machine() { return machine_; }
    // The held picture (empty before any).
    const TBitmap& held() const;

    // Window events, forwarded by Tfullscreen.
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    void closed();
    void glideTick() { machine_.glideTick(); }
    void slideshowTick() { machine_.slideshowTick(); }

  private:
    // viewer::ViewerActions
    int viewIndex() const override;
    void setViewIndex(int index) override;
    int fileCount() const override;
    void readPicture() override;
    void redraw() override;
    void offsetChanged() override;
    void closeViewer() override;
    bool slideshowRunning() const override;
    void setSlideshowRunning(bool on) override;

    void setHeld(std::shared_ptr<const TBitmap> picture);
    const ViewingControls& controls() const;

    ViewingHost& host_;
    Tfullscreen& window_;
    viewer::ViewerMachine machine_{*this};
    bool redrawpending_ = false;
};

}  // namespace lumaq
