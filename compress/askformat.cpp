#include "compress/askformat.h"

#include <QEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "platform/dialogs.h"

namespace lumaq {

Taskformatform::Taskformatform(QWidget* parent)
    : Prompt(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("askformatform"));
    setWindowTitle(QStringLiteral("詢問"));
    setFixedSize(329, 154);

    GroupBox1 = new QGroupBox(QStringLiteral("轉換原圖像格式為..."), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(16, 10, 297, 92);

    auto choice = [this](const char* name, const QString& caption, int left) {
        auto* radio = new QRadioButton(caption, GroupBox1);
        radio->setObjectName(QString::fromLatin1(name));
        radio->setGeometry(left, 40, 86, 22);
        radio->installEventFilter(this);
        return radio;
    };
    jpgradio = choice("jpgradio", QStringLiteral("JPG格式"), 16);
    gifradio = choice("gifradio", QStringLiteral("GIF格式"), 108);
    bmpradio = choice("bmpradio", QStringLiteral("BMP格式"), 200);
    jpgradio->setChecked(true);

    Button1 = new QPushButton(QStringLiteral("確定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(80, 114, 75, 26);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });

    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(174, 114, 75, 26);
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

std::string Taskformatform::targetExtension() const {
    if (jpgradio->isChecked()) {
        return ".jpg";
    }
    if (bmpradio->isChecked()) {
        return ".bmp";
    }
    if (gifradio->isChecked()) {
        return ".gif";
    }
    return {};
}

void Taskformatform::jpgradioDblClick() {
    done(mrOk);
}

bool Taskformatform::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == jpgradio || watched == gifradio || watched == bmpradio)) {
        static_cast<QRadioButton*>(watched)->setChecked(true);
        jpgradioDblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace lumaq
