/*
 * Routes the user's clicks and the program's into one signal, activated().
 */
#include "platform/toolbutton.h"

namespace lumaq {

ToolbarButton::ToolbarButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(23, 22);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, &ToolbarButton::activated);
}

void ToolbarButton::clickByProgram() {
    if (isCheckable()) {
        // setChecked() emits no clicked(), so activated() fires once.
        setChecked(!isChecked());
    }
    emit activated();
}

}  // namespace lumaq
