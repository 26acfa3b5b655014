#include "files/askdir.h"

namespace lumaq {

Taskdirformex::Taskdirformex(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("askdirformex"));
    setWindowTitle(QStringLiteral("請選擇目標目錄"));
}

}  // namespace lumaq
