/*
 * Turns mouse events into signals without calling QWidget's handlers, which would ignore the event
 * and pass it to the parent. During a drag the points can lie outside the control, even below
 * zero.
 */
#include "platform/mousesurface.h"

#include <QMouseEvent>

namespace lumaq {

void MouseSurface::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    emit mouseDown(event->button(), event->modifiers(), at.x(), at.y());
}

void MouseSurface::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    emit mouseMove(event->modifiers(), at.x(), at.y());
}

void MouseSurface::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    emit mouseUp(event->button(), event->modifiers(), at.x(), at.y());
}

}  // namespace lumaq
