#pragma once
// Only the program's own menus open on a right click or the menu key: Qt's menus of text
// fields, spin boxes, scroll bars and the main window's toolbar list never do. The file
// dialog, the desktop's own, keeps its menu.

class QApplication;
class QWidget;

namespace lumaq {

// `widget` opens a menu of its own on the context-menu event (its scroll bars do not).
void ownsContextMenu(QWidget& widget);

// Installs the rule on the application, once.
void allowOnlyOwnContextMenus(QApplication& app);

}  // namespace lumaq
