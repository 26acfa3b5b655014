/*
 * A bar dragged to resize one neighbouring control. A press notes the position and shows a rubber
 * band, moves shift just the band, and the release resizes the control and emits moved(). The bar
 * itself is not moved by the drag handlers, so positions in its own coordinates can be compared
 * with pressAt_.
 */
#include "platform/splitter.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <algorithm>

namespace lumaq {

Splitter::Splitter(Qt::Orientation orientation, int thickness, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {
    if (orientation_ == Qt::Horizontal) {
        setFixedWidth(thickness);
        setCursor(Qt::SplitHCursor);
    } else {
        setFixedHeight(thickness);
        setCursor(Qt::SplitVCursor);
    }
}

void Splitter::setControl(QWidget* control, Side side) {
    control_ = control;
    side_ = side;
}

int Splitter::along(const QPoint& p) const {
    return orientation_ == Qt::Horizontal ? p.x() : p.y();
}

// Needs a control. From an extent of 200, a delta of 30 gives 230 for Side::Before and 170
// otherwise; results below minSize_ are raised to it.
int Splitter::newExtent(int delta) const {
    const int extent = orientation_ == Qt::Horizontal ? control_->width() : control_->height();
    return std::max(minSize_, side_ == Side::Before ? extent + delta : extent - delta);
}

void Splitter::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || control_ == nullptr || parentWidget() == nullptr) {
        return;
    }
    pressed_ = true;
    pressAt_ = along(event->position().toPoint());
    if (line_ == nullptr) {
        // The band is a child of the bar's parent because geometry() is in the parent's
        // coordinates. It is made once and reused by later drags.
        line_ = new QRubberBand(QRubberBand::Line, parentWidget());
    }
    line_->setGeometry(geometry());
    line_->show();
}

void Splitter::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) {
        return;
    }
    const int delta = along(event->position().toPoint()) - pressAt_;
    const QRect at = geometry();
    line_->setGeometry(orientation_ == Qt::Horizontal ? at.translated(delta, 0)
                                                      : at.translated(0, delta));
}

void Splitter::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) {
        return;
    }
    pressed_ = false;
    line_->hide();
    const int delta = along(event->position().toPoint()) - pressAt_;
    // The control is tested again since setControl() may have changed it during the drag. A click
    // without movement fixes no size, yet moved() is still emitted.
    if (control_ != nullptr && delta != 0) {
        if (orientation_ == Qt::Horizontal) {
            control_->setFixedWidth(newExtent(delta));
        } else {
            control_->setFixedHeight(newExtent(delta));
        }
    }
    emit moved();
}

}  // namespace lumaq
