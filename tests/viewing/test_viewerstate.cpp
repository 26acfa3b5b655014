// The viewer's behaviour without its window: zoom, navigation, keys, glide, dragging and
// the slideshow step.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "viewing/core/viewerstate.h"

namespace lumaq::viewer {
namespace {

// Records every effect as a word, so a test states the exact sequence it expects.
class Recorder : public ViewerActions {
  public:
    int viewIndex() const override { return index; }
    void setViewIndex(int i) override { index = i; }
    int fileCount() const override { return count; }
    // The range check comes before the log entry, so a failed load leaves no word in the log and a
    // test can tell it apart from a load that went through.
    void readPicture() override {
        if (index < 0 || index >= count) {
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        }
        log.push_back("load " + std::to_string(index));
        // Called in the middle of the read, so a test can fire ticks while the machine still
        // counts as loading.
        if (duringRead) {
            duringRead();
        }
    }
    void redraw() override { log.push_back("draw"); }
    // Counted instead of logged: a glide changes the offset many times, and the log stays limited
    // to loads, draws and closes.
    void offsetChanged() override { ++moves; }
    void closeViewer() override { log.push_back("close"); }
    bool slideshowRunning() const override { return slideshow; }
    void setSlideshowRunning(bool on) override { slideshow = on; }

    int index = 0;
    // Five entries make 4 the last index; the navigation cases below rely on that.
    int count = 5;
    bool slideshow = false;
    int moves = 0;
    std::vector<std::string> log;
    std::function<void()> duringRead;
};

using Log = std::vector<std::string>;

class Machine : public ::testing::Test {
  protected:
    Recorder actions;
    // The machine keeps a reference to the recorder, so the recorder has to be declared first: it
    // is then built before the machine and destroyed after it.
    ViewerMachine machine{actions};
};

TEST(ZoomedSize, TruncatesEachSide) {
    EXPECT_EQ(zoomedSize({1001, 601}, 20), (Size{200, 120}));
    EXPECT_EQ(zoomedSize({6000, 4000}, 300), (Size{18000, 12000}));
    EXPECT_EQ(zoomedSize({3, 3}, 125), (Size{3, 3}));
    // No overflow on the largest pictures.
    EXPECT_EQ(zoomedSize({30000, 30000}, 300), (Size{90000, 90000}));
}

TEST_F(Machine, ZoomWalksTheTableAndStopsAtBothEnds) {
    EXPECT_EQ(machine.zoomLevel(), 8);
    EXPECT_EQ(machine.zoomPercent(), 100);
    std::vector<int> seen;
    // From level 8, six calls reach level 14 (300 %); the seventh and eighth ask for level 15 and
    // are refused without a draw.
    for (int i = 0; i < 8; ++i) {
        machine.enlarge();
        seen.push_back(machine.zoomPercent());
    }
    EXPECT_EQ(seen, (std::vector<int>{125, 150, 175, 200, 250, 300, 300, 300}));
    // Two enlarges at 300 % drew nothing.
    EXPECT_EQ(actions.log.size(), 6U);
    actions.log.clear();
    // Level 14 to level 1 is 13 steps, each with its draw; the fourteenth call asks for level 0
    // and changes nothing.
    for (int i = 0; i < 14; ++i) {
        machine.shrink();
    }
    EXPECT_EQ(machine.zoomPercent(), 20);
    EXPECT_EQ(actions.log.size(), 13U);
    actions.log.clear();
    machine.originalSize();
    EXPECT_EQ(machine.zoomLevel(), 8);
    // Already at level 8, so this second call adds no draw and the log holds just the one from the
    // call before.
    machine.originalSize();
    EXPECT_EQ(actions.log, (Log{"draw"}));
}

struct NavCase {
    const char* name;
    // A pointer to the command lets one test body serve all four navigation methods.
    void (ViewerMachine::*command)();
    int from;
    int to;  // -1: nothing happens
};

// GoogleTest finds this overload through the parameter's namespace and uses it to describe a
// failing case in words instead of raw bytes.
void PrintTo(const NavCase& c, std::ostream* os) {
    *os << c.name << " from " << c.from;
}

class Navigation : public Machine, public ::testing::WithParamInterface<NavCase> {};

TEST_P(Navigation, MovesLoadsAndDrawsOrDoesNothingAtTheEnds) {
    const NavCase& c = GetParam();
    actions.index = c.from;
    (machine.*c.command)();
    if (c.to < 0) {
        EXPECT_EQ(actions.index, c.from);
        EXPECT_TRUE(actions.log.empty());
    } else {
        EXPECT_EQ(actions.index, c.to);
        // The order matters as well as the words: the new picture has to be read before the draw,
        // and each happens once per move.
        EXPECT_EQ(actions.log, (Log{"load " + std::to_string(c.to), "draw"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Navigation,
    ::testing::Values(NavCase{"NextInside", &ViewerMachine::next, 2, 3},
                      NavCase{"NextOnLast", &ViewerMachine::next, 4, -1},
                      NavCase{"PreviousInside", &ViewerMachine::previous, 2, 1},
                      NavCase{"PreviousOnFirst", &ViewerMachine::previous, 0, -1},
                      NavCase{"First", &ViewerMachine::first, 3, 0},
                      NavCase{"FirstOnFirst", &ViewerMachine::first, 0, -1},
                      NavCase{"Last", &ViewerMachine::last, 1, 4},
                      NavCase{"LastOnLast", &ViewerMachine::last, 4, -1},
                      // Opened with no current item: Next loads the first entry.
                      NavCase{"NextWithoutCurrent", &ViewerMachine::next, -1, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The modifiers must be exactly Shift+Alt: Shift alone, Alt alone or an added Ctrl all stop the
// show. Esc follows its own rule, tested separately below.
TEST_F(Machine, KeysStopTheSlideshowUnlessEscOrExactlyShiftAlt) {
    struct Case {
        Key key;
        Modifiers modifiers;
        bool keepsRunning;
    };
    const Case cases[] = {
        {Key::Other, {}, false},
        {Key::PageDown, {.shift = true}, false},
        {Key::PageDown, {.shift = true, .alt = true}, true},
        {Key::PageDown, {.shift = true, .alt = true, .ctrl = true}, false},
        {Key::Home, {.alt = true}, false},
    };
    for (const Case& c : cases) {
        actions.slideshow = true;
        // Reset for each case because PageDown and Home really navigate here. From 1 in a list of
        // five both have somewhere to go, so no read fails.
        actions.index = 1;
        machine.keyDown(c.key, c.modifiers);
        EXPECT_EQ(actions.slideshow, c.keepsRunning) << static_cast<int>(c.key);
    }
}

// One press does one thing: while the show runs Esc just ends it, and it takes a second press,
// with the show stopped, to close the viewer.
TEST_F(Machine, EscStopsARunningSlideshowFirstThenCloses) {
    actions.slideshow = true;
    machine.keyDown(Key::Escape, {});
    EXPECT_FALSE(actions.slideshow);
    EXPECT_TRUE(actions.log.empty());
    machine.keyDown(Key::Escape, {});
    EXPECT_EQ(actions.log, (Log{"close"}));
}

TEST_F(Machine, KeypadKeysZoomAndF9StartsTheSlideshow) {
    machine.keyDown(Key::KeypadPlus, {});
    EXPECT_EQ(machine.zoomPercent(), 125);
    machine.keyDown(Key::KeypadMinus, {});
    // The second minus is needed to get below 100 %: the table goes from 125 to 100 and then to
    // 80.
    machine.keyDown(Key::KeypadMinus, {});
    EXPECT_EQ(machine.zoomPercent(), 80);
    machine.keyDown(Key::KeypadMultiply, {});
    EXPECT_EQ(machine.zoomPercent(), 100);
    machine.keyDown(Key::F9, {});
    EXPECT_TRUE(actions.slideshow);
}

TEST_F(Machine, AFailingKeyActionIsSwallowedAndStartsNoGlide) {
    actions.index = -1;
    actions.count = 5;
    // Previous from -1 reaches -2, outside the list: the read throws, the key handler drops it.
    EXPECT_NO_THROW(machine.keyDown(Key::PageUp, {}));
    // The index is stored before the read, so it stays at -2 although the read threw; the draw
    // after the read is never reached.
    EXPECT_EQ(actions.index, -2);
    EXPECT_TRUE(actions.log.empty());
    // From the menu the same failure reaches the caller (the error display).
    EXPECT_THROW(machine.previous(), std::out_of_range);
}

TEST_F(Machine, OneArrowGlides150PixelsIn15StepsThenIdles) {
    machine.keyDown(Key::Left, {});
    // A press sets the count to 0 but does not move the picture; the first 10 pixels come with the
    // first tick.
    EXPECT_EQ(machine.glideCount(), 0);
    for (int i = 0; i < 15; ++i) {
        machine.glideTick();
    }
    EXPECT_EQ(machine.offset(), (Point{150, 0}));
    EXPECT_EQ(machine.glideCount(), 15);
    // The sixteenth tick moves nothing and just switches the glide to idle. The one after it finds
    // the glide idle and returns, which is why the offset was reported 15 times and not more.
    machine.glideTick();
    EXPECT_EQ(machine.glideCount(), kGlideIdle);
    machine.glideTick();
    EXPECT_EQ(machine.offset(), (Point{150, 0}));
    EXPECT_EQ(actions.moves, 15);
}

// The step is the movement of the surface, not of the view: Left pushes the surface to the right
// (+10), bringing its left part into the window.
TEST_F(Machine, ArrowDirectionsAndARepeatRestartsTheGlide) {
    const std::pair<Key, Point> steps[] = {
        {Key::Left, {10, 0}}, {Key::Up, {0, 10}}, {Key::Right, {-10, 0}}, {Key::Down, {0, -10}}};
    for (const auto& [key, step] : steps) {
        machine.keyDown(key, {});
        EXPECT_EQ(machine.glideStep(), step);
    }
    machine.setOffset({0, 0});
    machine.keyDown(Key::Down, {});
    for (int i = 0; i < 10; ++i) {
        machine.glideTick();
    }
    // The count starts again at 0 with 10 steps done, so 15 more follow: 10 * 10 + 15 * 10 = 250
    // pixels. Without the restart the glide would end at 150.
    machine.keyDown(Key::Down, {});  // key repeat
    for (int i = 0; i < 15; ++i) {
        machine.glideTick();
    }
    EXPECT_EQ(machine.offset(), (Point{0, -250}));
}

TEST_F(Machine, DraggingShiftsByOneAtTheFirstMoveAndKeepsTheOrigin) {
    // No button is down yet, so the move is ignored.
    machine.move({50, 50});
    EXPECT_EQ(machine.offset(), (Point{0, 0}));
    machine.press({100, 100});
    machine.move({100, 100});
    EXPECT_EQ(machine.offset(), (Point{1, 1}));
    // Each move adds pointer minus grabbed point plus 1 to the current offset, and the grabbed
    // point stays (100, 100): x is 1 + 90 - 100 + 1 = -8, y is 1 + 120 - 100 + 1 = 22.
    machine.move({90, 120});
    EXPECT_EQ(machine.offset(), (Point{-8, 22}));
    machine.release();
    machine.move({0, 0});
    EXPECT_EQ(machine.offset(), (Point{-8, 22}));
}

// From 3 the first tick loads 4. The second finds the last index, sets it to -1 and steps to 0.
// The third loads 1.
TEST_F(Machine, SlideshowStepWrapsFromTheLastToTheFirstAndKeepsRunning) {
    actions.slideshow = true;
    actions.index = 3;
    machine.slideshowTick();
    machine.slideshowTick();
    machine.slideshowTick();
    EXPECT_EQ(actions.log, (Log{"load 4", "draw", "load 0", "draw", "load 1", "draw"}));
    EXPECT_TRUE(actions.slideshow);
}

// Index 0 is first and last at once. The tick sets it to -1 before stepping on, so Next sees a
// move to make and loads 0 again.
TEST_F(Machine, SlideshowOverASinglePictureReloadsIt) {
    actions.count = 1;
    actions.slideshow = true;
    machine.slideshowTick();
    machine.slideshowTick();
    EXPECT_EQ(actions.log, (Log{"load 0", "draw", "load 0", "draw"}));
}

TEST_F(Machine, TicksDuringALoadDoNothingAndTheNextTickGoesOn) {
    actions.slideshow = true;
    // Shift+Alt starts a glide without stopping the show, so both kinds of tick have work waiting
    // when the load begins.
    machine.keyDown(Key::Right, {.shift = true, .alt = true});
    int nested = 0;
    actions.duringRead = [&] {
        // The GIF reader's pump lets both kinds of timers fire in the middle of the read.
        EXPECT_TRUE(machine.loading());
        machine.slideshowTick();
        machine.glideTick();
        ++nested;
    };
    machine.slideshowTick();
    // Proves that the hook ran, and ran once: had the inner slideshow tick started a load of its
    // own, the hook would have been entered again.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(actions.log, (Log{"load 1", "draw"}));
    EXPECT_EQ(machine.offset(), (Point{0, 0}));
    EXPECT_FALSE(machine.loading());
    // Takes the hook away so the next load is a plain one; the glide is still at count 0 and makes
    // its first step afterwards.
    actions.duringRead = nullptr;
    machine.slideshowTick();
    machine.glideTick();
    EXPECT_EQ(actions.index, 2);
    EXPECT_EQ(machine.offset(), (Point{-10, 0}));
}

// The flag must fall when the read throws too; if it stayed set, every later slideshow and glide
// tick would return at once.
TEST_F(Machine, AFailedLoadEndsTheLoadingState) {
    actions.index = 7;  // outside the list
    EXPECT_THROW(machine.loadpicture(), std::out_of_range);
    EXPECT_FALSE(machine.loading());
}

}  // namespace
}  // namespace lumaq::viewer
