/*
 * Turns keys, timer ticks and pointer moves into changes of zoom, offset and file index, and
 * reports the effects through ViewerActions. Keys and slideshow ticks both go through keyDown,
 * which calls the same navigation and zoom methods as the other callers. A navigation sets the
 * index, loads, then draws. The loading flag, set for the length of a read, holds off glide and
 * slideshow ticks that arrive in the middle of it.
 */
#include "viewing/core/viewerstate.h"

#include <cstdint>

namespace lumaq::viewer {

Size zoomedSize(Size picture, int percent) {
    auto side = [percent](int length) {
        return static_cast<int>(static_cast<std::int64_t>(length) * percent / 100);
    };
    return {side(picture.width), side(picture.height)};
}

void ViewerMachine::setOffset(Point offset) {
    // An unchanged offset is not reported, so the surface is moved just for real changes.
    if (offset != offset_) {
        offset_ = offset;
        actions_.offsetChanged();
    }
}

void ViewerMachine::setZoomLevel(int level) {
    // The one place that guards the level's range, which zoomPercent relies on for its table
    // index. enlarge and shrink may therefore ask for one level too far.
    if (level < kFirstZoomLevel || level > kLastZoomLevel || level == zoomLevel_) {
        return;
    }
    zoomLevel_ = level;
    actions_.redraw();
}

void ViewerMachine::enlarge() {
    setZoomLevel(zoomLevel_ + 1);
}

void ViewerMachine::shrink() {
    setZoomLevel(zoomLevel_ - 1);
}

void ViewerMachine::originalSize() {
    setZoomLevel(kOriginalZoomLevel);
}

void ViewerMachine::navigateTo(int index) {
    // The index goes first because readPicture reads the file at viewIndex(). If the read throws,
    // the new index stays and nothing is drawn.
    actions_.setViewIndex(index);
    loadpicture();
    actions_.redraw();
}

void ViewerMachine::first() {
    if (actions_.viewIndex() != 0) {
        navigateTo(0);
    }
}

// Just index 0 stops the step; from -1 it goes on to -2 and the outcome is left to readPicture.
void ViewerMachine::previous() {
    const int index = actions_.viewIndex();
    if (index != 0) {
        navigateTo(index - 1);
    }
}

void ViewerMachine::next() {
    const int index = actions_.viewIndex();
    if (index != actions_.fileCount() - 1) {
        navigateTo(index + 1);
    }
}

void ViewerMachine::last() {
    const int lastIndex = actions_.fileCount() - 1;
    if (actions_.viewIndex() != lastIndex) {
        navigateTo(lastIndex);
    }
}

void ViewerMachine::loadpicture() {
    struct Loading {
        bool& flag;
        bool before;
        explicit Loading(bool& f) : flag(f), before(f) { flag = true; }
        // Runs on a throw as well. It restores the earlier value instead of false, so a load
        // nested in another would not end the outer one's loading state.
        ~Loading() { flag = before; }
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;
    } loading(loading_);
    actions_.readPicture();
}

void ViewerMachine::startSlideshow() {
    actions_.setSlideshowRunning(true);
}

void ViewerMachine::stopSlideshow() {
    actions_.setSlideshowRunning(false);
}

void ViewerMachine::keyDown(Key key, Modifiers modifiers) {
    // Shift+Alt is the slideshow's own key press: it must not stop the show.
    const bool shiftAlt = modifiers.shift && modifiers.alt && !modifiers.ctrl;
    // Esc is left out because its case below must still see whether the show was running.
    if (key != Key::Escape && !shiftAlt) {
        stopSlideshow();
    }
    bool arrow = false;
    try {
        switch (key) {
            case Key::Escape:
                if (actions_.slideshowRunning()) {
                    stopSlideshow();
                } else {
                    actions_.closeViewer();
                }
                break;
            case Key::PageUp:
                previous();
                break;
            case Key::PageDown:
                next();
                break;
            case Key::End:
                last();
                break;
            case Key::Home:
                first();
                break;
            case Key::Left:
                glideStep_ = {kScrollStep, 0};
                arrow = true;
                break;
            case Key::Up:
                glideStep_ = {0, kScrollStep};
                arrow = true;
                break;
            case Key::Right:
                glideStep_ = {-kScrollStep, 0};
                arrow = true;
                break;
            case Key::Down:
                glideStep_ = {0, -kScrollStep};
                arrow = true;
                break;
            case Key::KeypadMultiply:
                originalSize();
                break;
            case Key::KeypadPlus:
                enlarge();
                break;
            case Key::KeypadMinus:
                shrink();
                break;
            case Key::F9:
                startSlideshow();
                break;
            case Key::Other:
                break;
        }
    } catch (...) {
        // A key's action that fails (an index outside the list) is dropped without a word.
        return;
    }
    // Reached just when the key's action did not throw. Setting the count to 0 starts a glide or
    // restarts a running one.
    if (arrow) {
        glideCount_ = 0;
    }
}

// Counts 0 to 14 each move one step; count 15 makes no move and turns the glide idle.
void ViewerMachine::glideTick() {
    if (loading_ || glideCount_ == kGlideIdle) {
        return;
    }
    if (glideCount_ == kGlideSteps) {
        glideCount_ = kGlideIdle;
        return;
    }
    setOffset({offset_.x + glideStep_.x, offset_.y + glideStep_.y});
    ++glideCount_;
}

void ViewerMachine::slideshowTick() {
    if (loading_) {
        return;
    }
    // From the last picture Next goes to the first.
    if (actions_.viewIndex() == actions_.fileCount() - 1) {
        // Next then steps from -1 to 0, which also reloads a list of one picture.
        actions_.setViewIndex(-1);
    }
    // Exactly Shift+Alt, so keyDown does not stop the show; going through it also drops a failed
    // load's exception instead of letting it out of the timer.
    keyDown(Key::PageDown, {.shift = true, .alt = true, .ctrl = false});
}

void ViewerMachine::press(Point at) {
    dragging_ = true;
    dragFrom_ = at;
}

void ViewerMachine::move(Point at) {
    if (!dragging_) {
        return;
    }
    // The grabbed point is not updated between moves. The extra 1 is added on every move, so even
    // a pointer that stayed put shifts the surface by one pixel.
    setOffset({offset_.x + at.x - dragFrom_.x + 1, offset_.y + at.y - dragFrom_.y + 1});
}

void ViewerMachine::release() {
    dragging_ = false;
}

}  // namespace lumaq::viewer
