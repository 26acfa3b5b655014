#include "app/passform.h"

namespace lumaq {

Tpassform::Tpassform(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("passform"));
    setWindowTitle(QStringLiteral("登錄"));
}

}  // namespace lumaq
