/*
 * Ties the state machine in machine_ to the full-screen window and the main window's controls.
 * showfull puts a pane's picture into Image2, which holds the viewed picture, and shows the
 * window; the show event then calls draw, which passes picture and zoomed size to the surface. For
 * another file, the index kept by the host must be set first, then readPicture replaces the held
 * picture and redraw displays it. On closing, the held picture goes back to the main window.
 */
#include "viewing/viewer.h"

#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <optional>

#include "imaging/filetype.h"
#include "platform/cursor.h"
#include "platform/dialogs.h"
#include "platform/filelist.h"
#include "platform/picturepane.h"
#include "viewing/core/surface.h"
#include "viewing/core/viewedfile.h"
#include "viewing/fullscreen.h"
#include "viewing/viewinghost.h"

namespace lumaq {

namespace {

// Plus on the keypad carries KeypadModifier and becomes KeypadPlus; the same Key_Plus typed on the
// main keyboard becomes Other. The paging and arrow keys ignore the flag, so they work from either
// place.
viewer::Key viewerKey(int key, Qt::KeyboardModifiers modifiers) {
    // Only the numeric keypad's * + - zoom; the main keyboard's do nothing.
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    switch (key) {
        case Qt::Key_Escape:
            return viewer::Key::Escape;
        case Qt::Key_PageUp:
            return viewer::Key::PageUp;
        case Qt::Key_PageDown:
            return viewer::Key::PageDown;
        case Qt::Key_End:
            return viewer::Key::End;
        case Qt::Key_Home:
            return viewer::Key::Home;
        case Qt::Key_Left:
            return viewer::Key::Left;
        case Qt::Key_Up:
            return viewer::Key::Up;
        case Qt::Key_Right:
            return viewer::Key::Right;
        case Qt::Key_Down:
            return viewer::Key::Down;
        case Qt::Key_Asterisk:
            return keypad ? viewer::Key::KeypadMultiply : viewer::Key::Other;
        case Qt::Key_Plus:
            return keypad ? viewer::Key::KeypadPlus : viewer::Key::Other;
        case Qt::Key_Minus:
            return keypad ? viewer::Key::KeypadMinus : viewer::Key::Other;
        case Qt::Key_F9:
            return viewer::Key::F9;
        default:
            return viewer::Key::Other;
    }
}

// Paths need Qt's file name encoding, unlike the hint text in readPicture, which uses toStdString.
std::string toPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// Every entry of a menu bar and its submenus, the submenus' own entries included.
void collectActions(const QList<QAction*>& actions, QList<QAction*>& into) {
    for (QAction* a : actions) {
        into.append(a);
        // The entry that opens a submenu is itself in the list, followed by the submenu's
        // contents.
        if (a->menu() != nullptr) {
            collectActions(a->menu()->actions(), into);
        }
    }
}

}  // namespace

Viewer::Viewer(ViewingHost& host, Tfullscreen& window) : host_(host), window_(window) {
    window_.setViewer(this);
    // The main menu's keys keep acting while the viewer is in front.
    if (QMenuBar* menu = controls().MainMenu1) {
        QList<QAction*> actions;
        collectActions(menu->actions(), actions);
        // The actions are shared with the main menu, not copied. The list is taken once, so
        // entries added to the menu later are not included.
        window_.addActions(actions);
    }
}

const ViewingControls& Viewer::controls() const {
    return host_.viewingControls();
}

Viewer::~Viewer() {
    // The window may outlive this object, and its handlers test the pointer for null.
    window_.setViewer(nullptr);
}

// Without a picture this returns a shared empty bitmap, so callers need no null check. The
// reference is good only until setHeld replaces the picture.
const TBitmap& Viewer::held() const {
    static const TBitmap none;
    const auto& picture = window_.Image2->picture();
    return picture ? *picture : none;
}

void Viewer::setHeld(std::shared_ptr<const TBitmap> picture) {
    window_.Image2->setPicture(std::move(picture));
}

void Viewer::showfull(ViewedPane pane) {
    // Must be set before showFullScreen, whose show event calls draw(true) and would otherwise
    // return without drawing.
    redrawpending_ = true;
    host_.setViewIndex(controls().files->itemIndex());
    if (pane == ViewedPane::Original) {
        setHeld(std::make_shared<const TBitmap>(controls().Image1->bitmap()));
    } else {
        if (controls().onlyview->isChecked()) {
            controls().onlyview->setChecked(false);  // the main window compresses again
        }
        // Read after the check box has changed, since handlers connected to it run inside
        // setChecked and may replace this bitmap.
        setHeld(std::make_shared<const TBitmap>(controls().Image2->bitmap()));
    }
    machine_.setOffset({0, 0});
    if (window_.isVisible()) {
        bringToFront();
        return;
    }
    const QScreen* screen = window_.screen();
    const double ratio = screen->devicePixelRatio();
    // Qt gives the screen size in logical pixels: 1280 x 720 at ratio 1.5 is 1920 x 1080 device
    // pixels.
    const QSize device = screen->size() * ratio;
    // The surface is sized before the window is shown because the draw during the show event reads
    // its width and height.
    window_.Image1->setSurface(viewer::surfaceSizeFor({device.width(), device.height()}), ratio);
    window_.showFullScreen();
}

bool Viewer::isShowing() const {
    return window_.isVisible();
}

void Viewer::bringToFront() {
    window_.raise();
    window_.activateWindow();
}

void Viewer::loadpicture() {
    machine_.loadpicture();
}

void Viewer::readPicture() {
    FileListBox& files = *controls().files;
    const int index = host_.viewIndex();
    if (index < 0 || index >= files.count()) {
        return;  // opened with no current item, a step can leave the list: it loads nothing
    }
    const QString name = files.itemText(index);
    // Selecting from code runs no selection handler: the panes keep their pictures.
    files.setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    // Held in an optional so that the busy cursor can be ended early, before the error message
    // opens; otherwise it lasts until the function returns.
    std::optional<BusyCursor> busy(std::in_place);
    try {
        std::optional<TBitmap> picture =
            viewer::readViewedFile(joinPath(toPath(files.directory()), toPath(name)));
        // An empty result without an exception leaves the held picture in place.
        if (picture) {
            setHeld(std::make_shared<const TBitmap>(std::move(*picture)));
        }
    } catch (const viewer::EViewedFileError& e) {
        busy.reset();
        const viewer::LoadMessage message = viewer::loadMessage(e.format());
        dialogs().messageBox(QString::fromUtf8(message.text), QString::fromUtf8(message.caption),
                             MessageButtons::Ok);
        // After a failed load the held picture, hint and offset stay as they were, though the list
        // has already moved to the new row.
        return;
    }
    // Comes after setHeld, because held() supplies the width and height for the hint.
    window_.Image1->setHint(QString::fromStdString(
        viewer::surfaceHint(name.toStdString(), held().Width(), held().Height())));
    machine_.setOffset({0, 0});
}

void Viewer::draw(bool bySystem) {
    // Only the first show after showfull draws. Later shows by the system find the flag cleared,
    // and the surface still has its drawing.
    if (bySystem && !redrawpending_) {
        return;
    }
    // Cleared before the memory check, so a failed draw is not tried again, with its message, at
    // the next show event.
    redrawpending_ = false;
    const viewer::Size target =
        viewer::zoomedSize({held().Width(), held().Height()}, machine_.zoomPercent());
    // The frame of what the screen shows is this platform's drawing surface.
    const viewer::Rect seen = viewer::deviceArea(
        viewer::visibleArea(machine_.offset(), {window_.width(), window_.height()},
                            {window_.Image1->width(), window_.Image1->height()}),
        window_.devicePixelRatioF());
    // On failure the surface keeps its former drawing, because setDrawing is not reached.
    if (!window_.Image1->reserveFrame(QSize(seen.width(), seen.height()))) {
        dialogs().messageBox(QString::fromUtf8(viewer::kSurfaceErrorText),
                             QString::fromUtf8(viewer::kSurfaceErrorCaption), MessageButtons::Ok);
        return;
    }
    // Passes the shared pointer, so no pixels are copied. A later setHeld does not alter what is
    // displayed until the next draw.
    window_.Image1->setDrawing(window_.Image2->picture(), target);
}

void Viewer::redraw() {
    draw(false);
    // setDrawing only schedules a paint; this one happens before redraw returns.
    window_.Image1->repaint();
}

void Viewer::reloadAt(int index) {
    // Set before loading, because readPicture takes the index from the host.
    host_.setViewIndex(index);
    // A list emptied by the delete (-1) has nothing to load: the last picture stays in view.
    loadpicture();
    redraw();
}

void Viewer::setSlideshowInterval(int ms) {
    // If the timer is running, Qt restarts it with the new interval, so the current slide's wait
    // begins again.
    window_.Timer3->setInterval(ms);
}

int Viewer::slideshowInterval() const {
    return window_.Timer3->interval();
}

void Viewer::keyDown(int key, Qt::KeyboardModifiers modifiers) {
    // A modifier's own press is part of a chord, not a key: Shift+Alt+PgDn must reach the
    // handler with a running slideshow.
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
            return;
        default:
            break;
    }
    // The keypad flag is already folded into the key by viewerKey; shift, alt and ctrl travel
    // separately.
    machine_.keyDown(viewerKey(key, modifiers), {.shift = modifiers.testFlag(Qt::ShiftModifier),
                                                 .alt = modifiers.testFlag(Qt::AltModifier),
                                                 .ctrl = modifiers.testFlag(Qt::ControlModifier)});
}

void Viewer::closed() {
    try {
        // Stopped first, so the timer is not left running if a later step throws.
        machine_.stopSlideshow();
        // The picture goes to Image1 whichever pane it came from; with none held, this is the
        // empty bitmap.
        controls().Image1->setBitmap(held());
        controls().files->setFocus();
    } catch (...) {
        // Closing must always succeed; the main window keeps what it had.
    }
}

int Viewer::viewIndex() const {
    return host_.viewIndex();
}

void Viewer::setViewIndex(int index) {
    host_.setViewIndex(index);
}

int Viewer::fileCount() const {
    return controls().files->count();
}

void Viewer::offsetChanged() {
    const viewer::Point at = machine_.offset();
    // Panning moves the whole surface widget inside the window. paintEvent reads the position back
    // to find the visible part.
    window_.Image1->move(at.x, at.y);
}

void Viewer::closeViewer() {
    window_.close();
}

// The timer itself is the record of whether a slideshow runs; no separate flag has to be kept in
// step.
bool Viewer::slideshowRunning() const {
    return window_.Timer3->isActive();
}

void Viewer::setSlideshowRunning(bool on) {
    if (!on) {
        window_.Timer3->stop();
    } else if (!window_.Timer3->isActive()) {
        window_.Timer3->start();
    }
}

}  // namespace lumaq
