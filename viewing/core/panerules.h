#pragma once
// The arithmetic of the main window's two picture panes: how wide the compressed pane is,
// where a dragged picture scrolls to, and the 20 ms rule that keeps both panes at the same
// scroll position. No window code here; the panes call it.

namespace lumaq::panes {

// The compressed pane's width on creation, on resize and when the browser panel comes back:
// (client width - browser panel width - pane splitter width + 1) div 2, never below 0.
int compressedWidth(int clientWidth, int panelWidth, int paneSplitterWidth);

// The same after the user moved the browser splitter: that splitter's width is subtracted too.
int compressedWidthAfterSplitterMove(int clientWidth, int panelWidth, int paneSplitterWidth,
                                     int browserSplitterWidth);

// A scroll position as a pane takes it: 0 .. range - visible extent (0 when the picture fits).
int clampPosition(int position, int range, int visible);

// Where a pan moves a pane: the grabbed point (`origin`, within the picture) goes to where the
// pointer is now; the pane clamps the result.
inline int panPosition(int current, int origin, int pointer) {
    return current + origin - pointer;
}

enum class Pane { Original, Compressed };
enum class Axis { Horizontal, Vertical };

// The scroll positions of both panes as the sync rule sees them. setPosition clamps, as a
// pane does; position reads the clamped value back.
class ScrollPositions {
  public:
    virtual ~ScrollPositions() = default;
    virtual int position(Pane pane, Axis axis) const = 0;
    virtual void setPosition(Pane pane, Axis axis, int position) = 0;
};

struct ScrollPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ScrollPoint&, const ScrollPoint&) = default;
};

// One synchronisation tick. Per axis: the original pane moved since `last` -> the compressed
// pane follows it; else the compressed pane moved -> the original pane follows. Both moved:
// the original wins. Returns the new `last`: the original pane's positions after clamping.
ScrollPoint synchronise(ScrollPositions& panes, ScrollPoint last);

}  // namespace lumaq::panes
