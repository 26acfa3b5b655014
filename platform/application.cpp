#include "platform/application.h"

#include "platform/errorguard.h"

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
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
    setFont(designFont());
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace lumaq
