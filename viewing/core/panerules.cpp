#include "viewing/core/panerules.h"

#include <algorithm>

namespace lumaq::panes {

namespace {

// C++ integer division truncates toward zero, as the rules ask; a window too narrow for the
// rule gets an empty pane rather than a negative width.
int halfOrNothing(int numerator) {
    return std::max(0, numerator / 2);
}

void synchroniseAxis(ScrollPositions& panes, Axis axis, int last) {
    const int original = panes.position(Pane::Original, axis);
    const int compressed = panes.position(Pane::Compressed, axis);
    if (original != last) {
        panes.setPosition(Pane::Compressed, axis, original);
    } else if (compressed != last) {
        panes.setPosition(Pane::Original, axis, compressed);
    }
}

}  // namespace

int compressedWidth(int clientWidth, int panelWidth, int paneSplitterWidth) {
    return halfOrNothing(clientWidth - panelWidth - paneSplitterWidth + 1);
}

int compressedWidthAfterSplitterMove(int clientWidth, int panelWidth, int paneSplitterWidth,
                                     int browserSplitterWidth) {
    return halfOrNothing(clientWidth - panelWidth - paneSplitterWidth - browserSplitterWidth + 1);
}

int clampPosition(int position, int range, int visible) {
    return std::clamp(position, 0, std::max(0, range - visible));
}

ScrollPoint synchronise(ScrollPositions& panes, ScrollPoint last) {
    synchroniseAxis(panes, Axis::Horizontal, last.x);
    synchroniseAxis(panes, Axis::Vertical, last.y);
    return {panes.position(Pane::Original, Axis::Horizontal),
            panes.position(Pane::Original, Axis::Vertical)};
}

}  // namespace lumaq::panes
