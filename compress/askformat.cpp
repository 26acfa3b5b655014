#include "compress/askformat.h"

namespace lumaq {

Taskformatform::Taskformatform(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("askformatform"));
    setWindowTitle(QStringLiteral("詢問"));
}

}  // namespace lumaq
