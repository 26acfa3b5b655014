#pragma once
// The full-screen viewer: a borderless black window over the whole screen showing one
// picture, zoomed in fixed steps, moved by the arrow keys or by dragging. One instance,
// created hidden at start-up. Its handlers forward to the Viewer commands.

#include <QDialog>
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"
#include "platform/mousesurface.h"
#include "viewing/core/viewerstate.h"

class QAction;
class QMenu;
class QTimer;

namespace lumaq {

class Viewer;

// The drawing surface: shows a snapshot of the held picture scaled at its top-left corner,
// black elsewhere, rendering only the part on screen. It is measured in device pixels, so at
// 100 % one picture pixel is one pixel of the screen also on a scaled desktop.
class ViewSurface : public MouseSurface {
    Q_OBJECT

  public:
    explicit ViewSurface(QWidget* parent = nullptr);

    // What the last draw put on the surface: the picture as it was then, and its zoomed size.
    void setDrawing(std::shared_ptr<const TBitmap> picture, viewer::Size target);
    viewer::Size drawnSize() const { return target_; }
    // The surface's size in device pixels, on a screen with `ratio` device pixels to a logical
    // one; the control covers it in logical pixels.
    void setSurface(viewer::Size device, double ratio);
    viewer::Size surfaceSize() const { return surface_; }
    // Makes sure a frame for `area` device pixels can be rendered; false when it cannot be had.
    bool reserveFrame(QSize area);
    // Pixels of the rendering frame held for painting.
    std::size_t framePixels() const { return frame_.size(); }

  signals:
    void contextMenu(const QPoint& globalPos);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    std::shared_ptr<const TBitmap> drawn_;
    viewer::Size target_;
    viewer::Size surface_;
    std::vector<std::uint32_t> frame_;
};

// The held picture: never shown; it keeps the viewed picture at its natural size.
class HeldPicture : public QWidget {
    Q_OBJECT

  public:
    explicit HeldPicture(QWidget* parent = nullptr);
    const std::shared_ptr<const TBitmap>& picture() const { return picture_; }
    void setPicture(std::shared_ptr<const TBitmap> picture);

  private:
    std::shared_ptr<const TBitmap> picture_;
};

class Tfullscreen : public QDialog {
    Q_OBJECT

  public:
    explicit Tfullscreen(QWidget* parent = nullptr);
    ~Tfullscreen() override;

    // The commands behind the handlers; set by the Viewer for its lifetime.
    void setViewer(Viewer* viewer) { viewer_ = viewer; }

    ViewSurface* Image1;
    HeldPicture* Image2;
    QMenu* PopupMenu1;
    QAction* enlargeitem;
    QAction* shrinkitem;
    QAction* inititem;
    QAction* N1;
    QAction* firstitem;
    QAction* previtem;
    QAction* nextitem;
    QAction* lastitem;
    QAction* slideitem;
    QAction* stopslideitem;
    QAction* N2;
    QAction* closeitem;
    QTimer* Timer1;
    QTimer* Timer2;
    QTimer* Timer3;

    // The draw; `bySystem` when the window system shows the window.
    void FormShow(bool bySystem);
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);
    void FormMouseDown(int x, int y);
    void FormMouseMove(int x, int y);
    void FormMouseUp();
    void FormClose();
    void enlargeitemClick();
    void shrinkitemClick();
    void inititemClick();
    void firstitemClick();
    void previtemClick();
    void nextitemClick();
    void lastitemClick();
    void slideitemClick();
    void stopslideitemClick();
    void closeitemClick();
    void Timer1Timer();
    void Timer3Timer();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void buildMenu();
    void connectCommands();

    Viewer* viewer_ = nullptr;
};

}  // namespace lumaq
