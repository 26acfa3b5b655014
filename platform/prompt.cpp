/*
 * QDialog would turn Escape into reject(), so the key is swallowed here; a close request ends the
 * dialog through done() with mrCancel as its result.
 */
#include "platform/prompt.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "platform/dialogs.h"

namespace lumaq {

Prompt::Prompt(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

void Prompt::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Prompt::closeEvent(QCloseEvent* event) {
    event->accept();
    done(mrCancel);
}

}  // namespace lumaq
