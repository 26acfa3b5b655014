#include "viewing/fullscreen.h"

namespace lumaq {

Tfullscreen::Tfullscreen(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fullscreen"));
    setWindowTitle(QStringLiteral("全螢幕"));
}

}  // namespace lumaq
