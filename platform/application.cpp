#include "platform/application.h"

#include <QSettings>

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

void keepQtSettingsNowhere() {
    // Qt's file dialog keeps its folder history in a settings file of Qt's own
    // (QtProject.conf). The program keeps no settings but its own, so Qt's go where no file
    // can ever be made: a folder under /dev/null, which QSettings neither reads nor creates.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    keepQtSettingsNowhere();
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
