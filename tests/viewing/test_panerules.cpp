// The pane arithmetic: the two width rules, clamping, panning and the 20 ms sync rule.

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "viewing/core/panerules.h"

namespace lumaq::panes {
namespace {

struct WidthCase {
    int client, panel, paneSplitter, browserSplitter;
    int rule1, rule2;
};

void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << "client " << c.client << ", panel " << c.panel << ", splitters " << c.paneSplitter
        << " and " << c.browserSplitter;
}

class WidthRules : public ::testing::TestWithParam<WidthCase> {};

TEST_P(WidthRules, TruncateAndNeverGoNegative) {
    const WidthCase& c = GetParam();
    EXPECT_EQ(compressedWidth(c.client, c.panel, c.paneSplitter), c.rule1);
    EXPECT_EQ(
        compressedWidthAfterSplitterMove(c.client, c.panel, c.paneSplitter, c.browserSplitter),
        c.rule2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidthRules,
    ::testing::Values(
        // The design widths: 792 - 177 - 10 + 1 = 606 -> 303; minus the browser splitter 298.
        WidthCase{792, 177, 10, 10, 303, 298},
        // An odd numerator truncates: 605 -> 302, 595 -> 297.
        WidthCase{791, 177, 10, 10, 302, 297},
        // A maximized window at 1920 px.
        WidthCase{1920, 177, 10, 10, 867, 862},
        // Too narrow for the rules: numerators of zero and below give an empty pane.
        WidthCase{186, 177, 10, 10, 0, 0}, WidthCase{100, 177, 10, 10, 0, 0}));

TEST(ClampPosition, KeepsWithinRangeMinusVisible) {
    EXPECT_EQ(clampPosition(50, 1000, 400), 50);
    EXPECT_EQ(clampPosition(700, 1000, 400), 600);
    EXPECT_EQ(clampPosition(-5, 1000, 400), 0);
    // A picture that fits its pane never scrolls.
    EXPECT_EQ(clampPosition(30, 300, 400), 0);
    EXPECT_EQ(clampPosition(30, 400, 400), 0);
}

TEST(PanPosition, GrabbedPointFollowsThePointer) {
    // Grabbed at x 100, the pointer now at 60: the pane scrolls 40 further.
    EXPECT_EQ(panPosition(200, 100, 60), 240);
    EXPECT_EQ(panPosition(200, 100, 130), 170);
}

// Two panes that clamp positions as a pane does, each with its own limit per axis.
class FakePanes : public ScrollPositions {
  public:
    FakePanes(int originalLimit, int compressedLimit)
        : limits_{{Pane::Original, originalLimit}, {Pane::Compressed, compressedLimit}} {}
    int position(Pane pane, Axis axis) const override { return positions_.at({pane, axis}); }
    void setPosition(Pane pane, Axis axis, int position) override {
        positions_[{pane, axis}] = clampPosition(position, limits_.at(pane), 0);
        ++writes;
    }
    // A user's scroll between ticks.
    void scroll(Pane pane, Axis axis, int position) {
        positions_[{pane, axis}] = clampPosition(position, limits_.at(pane), 0);
    }
    int writes = 0;

  private:
    std::map<Pane, int> limits_;
    std::map<std::pair<Pane, Axis>, int> positions_{{{Pane::Original, Axis::Horizontal}, 0},
                                                    {{Pane::Original, Axis::Vertical}, 0},
                                                    {{Pane::Compressed, Axis::Horizontal}, 0},
                                                    {{Pane::Compressed, Axis::Vertical}, 0}};
};

TEST(Synchronise, EitherPaneLeadsOnItsOwnAxis) {
    FakePanes panes(1000, 1000);
    panes.scroll(Pane::Original, Axis::Horizontal, 120);
    panes.scroll(Pane::Compressed, Axis::Vertical, 75);
    const ScrollPoint last = synchronise(panes, {0, 0});
    EXPECT_EQ(panes.position(Pane::Compressed, Axis::Horizontal), 120);
    EXPECT_EQ(panes.position(Pane::Original, Axis::Vertical), 75);
    EXPECT_EQ(last, (ScrollPoint{120, 75}));
    // Nothing moved since: the next tick writes nothing.
    panes.writes = 0;
    EXPECT_EQ(synchronise(panes, last), last);
    EXPECT_EQ(panes.writes, 0);
}

TEST(Synchronise, OriginalWinsWhenBothMovedWithinOneTick) {
    FakePanes panes(1000, 1000);
    panes.scroll(Pane::Original, Axis::Horizontal, 300);
    panes.scroll(Pane::Compressed, Axis::Horizontal, 500);
    synchronise(panes, {0, 0});
    EXPECT_EQ(panes.position(Pane::Original, Axis::Horizontal), 300);
    EXPECT_EQ(panes.position(Pane::Compressed, Axis::Horizontal), 300);
}

TEST(Synchronise, LastIsTakenAfterClampingSoTheOriginalIsPulledBackNextTick) {
    // The compressed pane shows more, so its limit is smaller.
    FakePanes panes(900, 700);
    panes.scroll(Pane::Original, Axis::Vertical, 850);
    ScrollPoint last = synchronise(panes, {0, 0});
    EXPECT_EQ(panes.position(Pane::Compressed, Axis::Vertical), 700);
    EXPECT_EQ(last.y, 850);
    last = synchronise(panes, last);
    EXPECT_EQ(panes.position(Pane::Original, Axis::Vertical), 700);
    EXPECT_EQ(last.y, 700);
}

}  // namespace
}  // namespace lumaq::panes
