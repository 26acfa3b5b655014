/*
 * Builds the dialog that asks for a conversion format, one radio button for each, and tells the
 * extension of the one selected. The constructor fills choices_, and that list then sets the
 * height of the dialog, answers targetExtension() and tells eventFilter() which widgets a double
 * click counts on.
 */
#include "compress/askformat.h"

#include <QEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "imaging/formats.h"
#include "platform/dialogs.h"

namespace lumaq {

Taskformatform::Taskformatform(QWidget* parent) : Prompt(parent, kFixedDialogFrame) {
    setObjectName(QStringLiteral("askformatform"));
    setWindowTitle(QStringLiteral("詢問"));

    GroupBox1 = new QGroupBox(QStringLiteral("轉換原圖像格式為..."), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));

    // The three first choices keep their names and places; any further format follows them.
    const auto choice = [this](const formats::PictureFormat& format) {
        const std::string type = formats::typeName(format);
        auto* radio = new QRadioButton(QString::fromUtf8(format.convertCaption), GroupBox1);
        radio->setObjectName(QString::fromStdString(type + "radio"));
        // Taken before the button is added, so it is the button's own index in a grid three wide:
        // index 4 is column 1, row 1, at x 108 and y 66.
        const int at = static_cast<int>(choices_.size());
        radio->setGeometry(16 + 92 * (at % 3), 40 + 26 * (at / 3), 86, 22);
        // Sends the button's events through eventFilter(), without which a double click would not
        // answer the dialog.
        radio->installEventFilter(this);
        choices_.emplace_back(radio, format.extensions.front());
        return radio;
    };
    jpgradio = choice(formats::byId(formats::FormatId::Jpeg));
    gifradio = choice(formats::byId(formats::FormatId::Gif));
    bmpradio = choice(formats::byId(formats::FormatId::Bmp));
    for (const formats::PictureFormat* format : formats::convertTargets()) {
        const formats::FormatId id = format->id;
        if (id != formats::FormatId::Jpeg && id != formats::FormatId::Gif &&
            id != formats::FormatId::Bmp) {
            choice(*format);
        }
    }
    // One choice is selected from the start, so targetExtension() has an answer even if the user
    // just confirms.
    jpgradio->setChecked(true);
    // Rows beyond the first make the box and the dialog taller by as much.
    const int extra = 26 * ((static_cast<int>(choices_.size()) - 1) / 3);
    // Three choices give no extra height; a fourth starts a second row and makes the dialog 180
    // high.
    setFixedSize(329, 154 + extra);
    GroupBox1->setGeometry(16, 10, 297, 92 + extra);

    Button1 = new QPushButton(QStringLiteral("確定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(80, 114 + extra, 75, 26);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });

    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(174, 114 + extra, 75, 26);
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

// Radio buttons with the same parent exclude each other, so the first one found checked is the
// selection.
std::string Taskformatform::targetExtension() const {
    for (const auto& [radio, extension] : choices_) {
        if (radio->isChecked()) {
            return extension;
        }
    }
    return {};
}

void Taskformatform::jpgradioDblClick() {
    done(mrOk);
}

bool Taskformatform::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (const auto& choice : choices_) {
            if (watched == choice.first) {
                // The filter runs before the button sees the event, so the choice is set here
                // before the dialog closes.
                choice.first->setChecked(true);
                jpgradioDblClick();
                return true;
            }
        }
    }
    // Other events go on as usual, so single clicks and keys still reach the buttons.
    return QDialog::eventFilter(watched, event);
}

}  // namespace lumaq
