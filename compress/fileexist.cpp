#include "compress/fileexist.h"

namespace lumaq {

Tfileexist::Tfileexist(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fileexist"));
    setWindowTitle(QStringLiteral("提示"));
}

}  // namespace lumaq
