/*
 * Filters the application's ShortcutOverride events, with which Qt asks the focused control
 * whether it wants a key before a shortcut runs. For a key found in the window's menu the filter
 * stops the event, so the control cannot claim it; other keys pass through.
 */
#include "platform/menukeys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

#include "platform/folderlist.h"

namespace lumaq {
namespace {

// Searches sub-menus too. The empty check matters because a key event with code 0 gives an empty
// sequence, equal to that of an action without a shortcut.
bool hasKey(const QWidget& menu, const QKeySequence& pressed) {
    for (const QAction* action : menu.actions()) {
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
            return true;
        }
        if (action->menu() != nullptr && hasKey(*action->menu(), pressed)) {
            return true;
        }
    }
    return false;
}

}  // namespace

MenuKeys::MenuKeys(QWidget& window, QMenuBar& menu)
    : QObject(&window), window_(window), menu_(menu) {
    qApp->installEventFilter(this);
}

bool MenuKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) {
        return false;
    }
    auto* control = static_cast<QWidget*>(watched);
    if (control != &window_ && !window_.isAncestorOf(control)) {
        return false;
    }
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    // Comes before the main menu's test: when both menus hold the key, the list still gets the
    // event.
    if (const auto* list = qobject_cast<FolderListBox*>(control);
        list != nullptr && list->popupMenu() != nullptr && hasKey(*list->popupMenu(), pressed)) {
        return false;
    }
    if (!hasKey(menu_, pressed)) {
        return false;
    }
    // Left unaccepted, the override lets the window's shortcut run instead of the control.
    event->ignore();
    return true;
}

}  // namespace lumaq
