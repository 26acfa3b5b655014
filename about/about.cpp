#include "about/about.h"

namespace lumaq {

Tabout::Tabout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral("關於此軟體"));
}

}  // namespace lumaq
