#include "viewing/panes.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QWidget>

#include "platform/folderlist.h"
#include "platform/picturepane.h"
#include "platform/splitter.h"
#include "viewing/viewinghost.h"

namespace lumaq {

namespace {

// The panes' scroll positions as the sync rule reads and writes them; the scroll bars clamp.
class PanePositions : public panes::ScrollPositions {
  public:
    PanePositions(PicturePane& original, PicturePane& compressed)
        : original_(original), compressed_(compressed) {}
    int position(panes::Pane pane, panes::Axis axis) const override {
        const PicturePane& p = of(pane);
        return axis == panes::Axis::Horizontal ? p.horzPosition() : p.vertPosition();
    }
    void setPosition(panes::Pane pane, panes::Axis axis, int position) override {
        PicturePane& p = of(pane);
        if (axis == panes::Axis::Horizontal) {
            p.setHorzPosition(position);
        } else {
            p.setVertPosition(position);
        }
    }

  private:
    PicturePane& of(panes::Pane pane) const {
        return pane == panes::Pane::Original ? original_ : compressed_;
    }
    PicturePane& original_;
    PicturePane& compressed_;
};

QBoxLayout* rowOf(QWidget* pane) {
    return qobject_cast<QBoxLayout*>(pane->parentWidget()->layout());
}

}  // namespace

Panes::Panes(ViewingHost& host) : host_(host) {}

const ViewingControls& Panes::controls() const {
    return host_.viewingControls();
}

int Panes::clientWidth() const {
    // The main window has no frame of its own inside: its width is its client width.
    return controls().Panel1->window()->width();
}

void Panes::setCompressedWidth(int width) {
    // While the compressed pane fills the window a width means nothing; leaving that layout
    // sets it again.
    if (!compressedFills_) {
        controls().ScrollBox2->setFixedWidth(width);
    }
}

void Panes::FormResize() {
    const ViewingControls& c = controls();
    setCompressedWidth(
        panes::compressedWidth(clientWidth(), c.Panel1->width(), c.Splitter6->width()));
}

void Panes::Splitter1Moved() {
    const ViewingControls& c = controls();
    setCompressedWidth(panes::compressedWidthAfterSplitterMove(
        clientWidth(), c.Panel1->width(), c.Splitter6->width(), c.Splitter1->width()));
}

void Panes::Panel2Resize() {
    const ViewingControls& c = controls();
    c.drive->resize(c.Panel2->width(), c.drive->height());
}

void Panes::filterpanelResize() {
    const ViewingControls& c = controls();
    c.fcb->resize(c.filterpanel->width(), c.fcb->height());
}

void Panes::Image1Click() {
    const ViewingControls& c = controls();
    if (c.Panel1->isVisible()) {
        c.Panel1->hide();
        c.Splitter6->hide();
        c.ScrollBox2->hide();
        return;
    }
    c.Panel1->show();
    if (c.onlyview->isChecked()) {
        return;  // view only: the compressed pane stays hidden
    }
    c.ScrollBox2->show();
    FormResize();
    c.Splitter6->show();
}

void Panes::Image2Click() {
    const ViewingControls& c = controls();
    QBoxLayout* row = rowOf(c.ScrollBox2);
    if (c.Panel1->isVisible()) {
        c.Panel1->hide();
        c.ScrollBox1->hide();
        c.Splitter6->hide();
        // Fill the client area: no fixed width, all the stretch.
        c.ScrollBox2->setMinimumWidth(0);
        c.ScrollBox2->setMaximumWidth(QWIDGETSIZE_MAX);
        row->setStretchFactor(c.ScrollBox2, 1);
        compressedFills_ = true;
        return;
    }
    c.Panel1->show();
    row->setStretchFactor(c.ScrollBox2, 0);
    compressedFills_ = false;
    FormResize();
    c.Splitter6->show();
    c.ScrollBox1->show();
}

void Panes::mouseDown(PictureView* sender, Qt::MouseButton button, int x, int y) {
    const ViewingControls& c = controls();
    if (button == Qt::RightButton) {
        // The right button only switches the layout; it never pans.
        if (sender == c.Image1) {
            Image1Click();
        } else if (sender == c.Image2) {
            Image2Click();
        }
        return;
    }
    if (button == Qt::LeftButton || button == Qt::MiddleButton) {
        dragorigin_ = QPoint(x, y);
        dragging_ = true;
    }
}

void Panes::mouseMove(PictureView* sender, int x, int y) {
    if (!dragging_) {
        return;
    }
    const ViewingControls& c = controls();
    PicturePane* pane = sender == c.Image1   ? c.ScrollBox1
                        : sender == c.Image2 ? c.ScrollBox2
                                             : nullptr;
    if (pane == nullptr) {
        return;
    }
    // The picture moves with the scroll, so the grabbed point stays under the pointer.
    pane->setHorzPosition(panes::panPosition(pane->horzPosition(), dragorigin_.x(), x));
    pane->setVertPosition(panes::panPosition(pane->vertPosition(), dragorigin_.y(), y));
}

void Panes::mouseUp() {
    dragging_ = false;
}

void Panes::Timer1Timer() {
    PanePositions positions(*controls().ScrollBox1, *controls().ScrollBox2);
    lastscroll_ = panes::synchronise(positions, lastscroll_);
}

}  // namespace lumaq
