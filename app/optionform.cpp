#include "app/optionform.h"

namespace lumaq {

Toptionform::Toptionform(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("optionform"));
    setWindowTitle(QStringLiteral("設置"));
}

}  // namespace lumaq
