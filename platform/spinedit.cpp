/*
 * Makes the inner line edit read-only, which refuses typing but leaves stepping working.
 */
#include "platform/spinedit.h"

#include <QLineEdit>

namespace lumaq {

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
    lineEdit()->setReadOnly(true);
}

}  // namespace lumaq
