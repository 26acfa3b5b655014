#include "platform/application.h"

#include "platform/errorguard.h"
#include "platform/ownmenus.h"

namespace lumaq {

QFont designFont() {
    QFont font;
    font.setFamilies({QStringLiteral("細明體"), QStringLiteral("Noto Sans CJK TC"),
                      QStringLiteral("Noto Serif CJK TC"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(12);
    return font;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // The name the desktop shows for the program. No display name: Qt would append it to
    // every window caption ("Lumaq 2.1 — Lumaq").
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    setFont(designFont());
    allowOnlyOwnContextMenus(*this);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace lumaq
