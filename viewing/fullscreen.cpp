/*
 * Shows one picture over the whole screen and turns window events into viewer commands. Key,
 * mouse, menu and timer events reach small handlers, which pass them to viewer_ where they need it
 * and do nothing while it is null. Drawing runs the other way: the viewer gives Image1 a shared
 * picture and a target size, and the next paint event renders the exposed part into a reusable
 * pixel buffer. The surface counts in device pixels while widgets are placed in logical ones, so
 * painting converts between the two.
 */
#include "viewing/fullscreen.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <new>

#include "platform/errorguard.h"
#include "platform/ownmenus.h"
#include "viewing/core/surface.h"
#include "viewing/viewer.h"

namespace lumaq {

ViewSurface::ViewSurface(QWidget* parent) : MouseSurface(parent) {
    setCursor(Qt::PointingHandCursor);
    // Clicking the picture leaves the keyboard focus with the window, whose keyPressEvent handles
    // the keys.
    setFocusPolicy(Qt::NoFocus);
    // Every pixel is painted, black included: nothing beneath needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ownsContextMenu(*this);
}

// Keeps the device size as given, because paintEvent clips to it, and sizes the widget by its
// logical equivalent.
void ViewSurface::setSurface(viewer::Size device, double ratio) {
    surface_ = device;
    const viewer::Size logical = viewer::logicalSize(device, ratio);
    resize(logical.width, logical.height);
}

// Sharing ownership keeps this picture alive for later paints even after Image2 has been given
// another. The update call just schedules a paint; Viewer::redraw follows with repaint when the
// result must show at once.
void ViewSurface::setDrawing(std::shared_ptr<const TBitmap> picture, viewer::Size target) {
    drawn_ = std::move(picture);
    target_ = target;
    update();
}

// Viewer::draw calls this ahead of painting so that a lack of memory can be reported in a message.
// A failed allocation leaves the former frame as it was.
bool ViewSurface::reserveFrame(QSize area) {
    try {
        // Each side is widened before multiplying, since the product can exceed an int: 50000 x
        // 50000 is 2,500,000,000, above the 32-bit limit of 2,147,483,647.
        frame_.resize(static_cast<std::size_t>(area.width()) *
                      static_cast<std::size_t>(area.height()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ViewSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Whatever is asked, only the part inside the window is ever rendered.
    const QWidget* window = parentWidget();
    // The widget's own position is the pan offset. At x = -200, the part inside the window starts
    // at column 200 of the surface.
    const viewer::Rect seen =
        viewer::visibleArea({x(), y()}, {window->width(), window->height()}, {width(), height()});
    const QRect area =
        event->rect().intersected(QRect(seen.left, seen.top, seen.width(), seen.height()));
    const double ratio = devicePixelRatioF();
    // QRect::right() and bottom() name the last pixel inside, so 1 is added to get exclusive
    // edges: left 0 and width 100 give right 99, hence 100. The result is then clipped to the
    // surface.
    const viewer::Rect device = viewer::intersect(
        viewer::deviceArea({area.left(), area.top(), area.right() + 1, area.bottom() + 1}, ratio),
        {0, 0, surface_.width, surface_.height});
    // The widget promises opaque painting, so even an area with nothing to render has to be
    // filled.
    if (device.empty()) {
        painter.fillRect(area, Qt::black);
        return;
    }
    const auto pixels = static_cast<std::size_t>(device.width()) * device.height();
    // The buffer grows here when this area needs more pixels than it holds. Without the memory,
    // the area is painted black.
    if (frame_.size() < pixels && !reserveFrame(QSize(device.width(), device.height()))) {
        painter.fillRect(area, Qt::black);
        return;
    }
    // Rows are packed to the width of this area, not of the whole buffer: 800 pixels of 4 bytes
    // make 3200 bytes a row.
    const std::size_t stride = static_cast<std::size_t>(device.width()) * sizeof(std::uint32_t);
    viewer::renderArea(drawn_.get(), target_, surface_, device, frame_.data(), stride);
    // The image wraps frame_ without copying it, so the buffer must not be resized until drawImage
    // is done.
    QImage frame(reinterpret_cast<const uchar*>(frame_.data()), device.width(), device.height(),
                 static_cast<qsizetype>(stride), QImage::Format_RGB32);
    // Tells Qt that the image is already in device pixels; otherwise it would be enlarged by the
    // ratio once more.
    frame.setDevicePixelRatio(ratio);
    // The painter works in logical units: at ratio 1.5, device column 300 is drawn at 200.
    painter.drawImage(QPointF(device.left / ratio, device.top / ratio), frame);
}

void ViewSurface::contextMenuEvent(QContextMenuEvent* event) {
    emit contextMenu(event->globalPos());
}

HeldPicture::HeldPicture(QWidget* parent) : QWidget(parent) {
    // An explicit hide keeps Qt from showing this child along with its parent.
    hide();
}

void HeldPicture::setPicture(std::shared_ptr<const TBitmap> picture) {
    picture_ = std::move(picture);
    // The widget's size follows the picture, and is 0 x 0 when there is none.
    resize(picture_ ? picture_->Width() : 0, picture_ ? picture_->Height() : 0);
}

Tfullscreen::Tfullscreen(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fullscreen"));
    setWindowTitle(QStringLiteral("全螢幕"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // This black shows wherever Image1 does not cover the window, as when it has been moved aside.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    Image1 = new ViewSurface(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // A starting size; Viewer::showfull sets one for the actual screen before showing the window.
    Image1->setSurface(viewer::kSurfaceSize, 1.0);
    Image2 = new HeldPicture(this);
    Image2->setObjectName(QStringLiteral("Image2"));

    buildMenu();

    auto timer = [this](const char* name, int interval) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(interval);
        return t;
    };
    // Timer1 and Timer2 have the same interval and handler, so together they ask for about 200
    // glide steps a second.
    Timer1 = timer("Timer1", 10);
    Timer2 = timer("Timer2", 10);
    // The slide delay, until the settings set it.
    Timer3 = timer("Timer3", 1000);
    // Connects through the pointers filled in above, so the menu, Image1 and the timers must exist
    // by now.
    connectCommands();
    // Timer3 is left stopped: it runs only during a slideshow, and Viewer::slideshowRunning reads
    // its state.
    Timer1->start();
    Timer2->start();
}

Tfullscreen::~Tfullscreen() = default;

void Tfullscreen::buildMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto item = [this](const char* name, const QString& caption) {
        QAction* a = PopupMenu1->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto separator = [this](const char* name) {
        QAction* a = PopupMenu1->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    // The keys named in the captions are plain text. No shortcut is set on these actions; key
    // presses go through keyPressEvent.
    enlargeitem = item("enlargeitem", QStringLiteral("放大               +"));
    shrinkitem = item("shrinkitem", QStringLiteral("縮小               -"));
    inititem = item("inititem", QStringLiteral("原始尺寸           *"));
    N1 = separator("N1");
    firstitem = item("firstitem", QStringLiteral("第一幅          Home"));
    previtem = item("previtem", QStringLiteral("上一幅          PgUp"));
    nextitem = item("nextitem", QStringLiteral("下一幅          PgDn"));
    lastitem = item("lastitem", QStringLiteral("最後一幡         End"));
    slideitem = item("slideitem", QStringLiteral("自動播放          F9"));
    stopslideitem = item("stopslideitem", QStringLiteral("停止播放         Esc"));
    N2 = separator("N2");
    closeitem = item("closeitem", QStringLiteral("返回             Esc"));
}

void Tfullscreen::connectCommands() {
    // The handler pointer is captured by value because it is used long after bind has returned.
    auto bind = [this](QAction* action, void (Tfullscreen::*handler)()) {
        connect(action, &QAction::triggered, this,
                [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    bind(enlargeitem, &Tfullscreen::enlargeitemClick);
    bind(shrinkitem, &Tfullscreen::shrinkitemClick);
    bind(inititem, &Tfullscreen::inititemClick);
    bind(firstitem, &Tfullscreen::firstitemClick);
    bind(previtem, &Tfullscreen::previtemClick);
    bind(nextitem, &Tfullscreen::nextitemClick);
    bind(lastitem, &Tfullscreen::lastitemClick);
    bind(slideitem, &Tfullscreen::slideitemClick);
    bind(stopslideitem, &Tfullscreen::stopslideitemClick);
    bind(closeitem, &Tfullscreen::closeitemClick);
    // Both glide timers drive the same step.
    for (QTimer* glide : {Timer1, Timer2}) {
        connect(glide, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    }
    connect(Timer3, &QTimer::timeout, this, [this] { guarded([this] { Timer3Timer(); }); });

    // The button is not passed on, so the handlers cannot tell a left press from a right one.
    connect(Image1, &ViewSurface::mouseDown, this,
            [this](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
                guarded([&] { FormMouseDown(x, y); });
            });
    connect(Image1, &ViewSurface::mouseMove, this,
            [this](Qt::KeyboardModifiers, int x, int y) { guarded([&] { FormMouseMove(x, y); }); });
    connect(Image1, &ViewSurface::mouseUp, this,
            [this](Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
                guarded([&] { FormMouseUp(); });
            });
    connect(Image1, &ViewSurface::contextMenu, this, [this](const QPoint& at) {
        // The menu takes the button's release: the drag its press started ends here.
        guarded([&] { FormMouseUp(); });
        // popup returns at once instead of waiting for a choice; the chosen action arrives later
        // through its own connection.
        PopupMenu1->popup(at);
    });
}

void Tfullscreen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Reaches Viewer::draw, which ignores a show by the system unless showfull has asked for a
    // redraw.
    guarded([this] { FormShow(true); });
}

void Tfullscreen::closeEvent(QCloseEvent* event) {
    // Runs before the window goes away: the viewer stops the slideshow and hands its picture to
    // the main window.
    guarded([this] { FormClose(); });
    event->accept();
}

void Tfullscreen::keyPressEvent(QKeyEvent* event) {
    // Every key is the viewer's; Esc must not reach the dialog's own reject.
    guarded([&] { FormKeyDown(event->key(), event->modifiers()); });
}

void Tfullscreen::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    guarded([&] { FormMouseDown(at.x(), at.y()); });
}

void Tfullscreen::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    guarded([&] { FormMouseMove(at.x(), at.y()); });
}

void Tfullscreen::mouseReleaseEvent(QMouseEvent*) {
    guarded([this] { FormMouseUp(); });
}

// --- Handlers: each forwards to the viewer's commands ---

void Tfullscreen::FormShow(bool bySystem) {
    // The pointer is null until a Viewer is constructed and again once it is destroyed, so each
    // handler that uses it checks first.
    if (viewer_ != nullptr) {
        viewer_->draw(bySystem);
    }
}

void Tfullscreen::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
    if (viewer_ != nullptr) {
        viewer_->keyDown(key, shift);
    }
}

void Tfullscreen::FormMouseDown(int x, int y) {
    if (viewer_ != nullptr) {
        viewer_->machine().press({x, y});
    }
}

void Tfullscreen::FormMouseMove(int x, int y) {
    if (viewer_ != nullptr) {
        viewer_->machine().move({x, y});
    }
}

void Tfullscreen::FormMouseUp() {
    if (viewer_ != nullptr) {
        viewer_->machine().release();
    }
}

void Tfullscreen::FormClose() {
    if (viewer_ != nullptr) {
        viewer_->closed();
    }
}

void Tfullscreen::enlargeitemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().enlarge();
    }
}

void Tfullscreen::shrinkitemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().shrink();
    }
}

void Tfullscreen::inititemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().originalSize();
    }
}

void Tfullscreen::firstitemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().first();
    }
}

void Tfullscreen::previtemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().previous();
    }
}

void Tfullscreen::nextitemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().next();
    }
}

void Tfullscreen::lastitemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().last();
    }
}

void Tfullscreen::slideitemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().startSlideshow();
    }
}

void Tfullscreen::stopslideitemClick() {
    if (viewer_ != nullptr) {
        viewer_->machine().stopSlideshow();
    }
}

void Tfullscreen::Timer1Timer() {
    // Glide ticks begin in the constructor, before setViewer can have been called.
    if (viewer_ != nullptr) {
        viewer_->glideTick();
    }
}

void Tfullscreen::Timer3Timer() {
    if (viewer_ != nullptr) {
        viewer_->slideshowTick();
    }
}

void Tfullscreen::closeitemClick() {
    // Closing sends a close event, so the menu item takes the same way out as Viewer::closeViewer,
    // through FormClose.
    close();
}

}  // namespace lumaq
