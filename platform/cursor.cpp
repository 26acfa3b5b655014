/*
 * Pushes a cursor on Qt's override stack and pops it on destruction, so nested scopes must end in
 * reverse order.
 */
#include "platform/cursor.h"

#include <QApplication>
#include <QCursor>

namespace lumaq {

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

DefaultCursor::DefaultCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
}

DefaultCursor::~DefaultCursor() {
    QApplication::restoreOverrideCursor();
}

}  // namespace lumaq
