#pragma once
// The main window's two picture panes: how they share the width, enlarging one of them by
// hiding the browser panel and the other, panning a picture by dragging it, and the 20 ms tick
// that keeps both panes at the same scroll position.

#include <QPoint>
#include <Qt>

#include "viewing/core/panerules.h"

namespace lumaq {

class PictureView;
class ViewingHost;
struct ViewingControls;

class Panes {
  public:
    explicit Panes(ViewingHost& host);

    // The compressed pane's width by the first rule (creation, resize, panel shown again).
    void FormResize();
    // The same after the browser splitter moved, its width subtracted too.
    void Splitter1Moved();
    void Panel2Resize();
    void filterpanelResize();

    // Switch between a pane enlarged and the normal layout.
    void Image1Click();
    void Image2Click();

    // The pointer on either picture; `sender` tells them apart.
    void mouseDown(PictureView* sender, Qt::MouseButton button, int x, int y);
    void mouseMove(PictureView* sender, int x, int y);
    void mouseUp();
    // The synchronisation tick.
    void Timer1Timer();

    bool dragging() const { return dragging_; }
    panes::ScrollPoint lastscroll() const { return lastscroll_; }

  private:
    const ViewingControls& controls() const;
    int clientWidth() const;
    void setCompressedWidth(int width);

    ViewingHost& host_;
    bool dragging_ = false;
    QPoint dragorigin_{0, 0};
    panes::ScrollPoint lastscroll_;
    bool compressedFills_ = false;
};

}  // namespace lumaq
