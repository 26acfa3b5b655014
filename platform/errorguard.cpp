#include "platform/errorguard.h"

#include "platform/dialogs.h"

namespace lumaq {

void showErrorText(const QString& text) noexcept {
    try {
        dialogs().messageBox(text, QString::fromUtf8(kApplicationTitle), MessageButtons::Ok);
    } catch (...) {
        // The display itself failed (out of memory, say); the command is over either way.
    }
}

QString currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知錯誤");
    }
}

}  // namespace lumaq
