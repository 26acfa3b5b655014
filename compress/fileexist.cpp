/*
 * Asks whether an existing file may be overwritten and reports the answer as the dialog's result
 * code. The caller sets the question, shows the prompt modally and reads the code that the clicked
 * button passed to done.
 */
#include "compress/fileexist.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "platform/dialogs.h"

namespace lumaq {

Tfileexist::Tfileexist(QWidget* parent)
    : Prompt(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("fileexist"));
    setWindowTitle(QStringLiteral("提示"));
    setFixedSize(460, 85);

    Label1 = new QLabel(QStringLiteral("文件"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(33, 18);
    Label1->adjustSize();

    struct ButtonLayout {
        // A reference to the member pointer, so that the loop below fills in the class's own
        // fields.
        QPushButton*& button;
        const char* name;
        QString caption;
        int left, width, code;
    };
    const ButtonLayout buttons[] = {
        {yesbutton, "yesbutton", QStringLiteral("是"), 32, 60, mrYes},
        {nobutton, "nobutton", QStringLiteral("另存為"), 102, 60, mrNo},
        {ignorebutton, "ignorebutton", QStringLiteral("否/跳過"), 173, 58, mrIgnore},
        {yestoallbutton, "yestoallbutton", QStringLiteral("全部覆蓋"), 269, 60, mrAll},
        {cancelbutton, "cancelbutton", QStringLiteral("取消"), 346, 60, mrCancel},
    };
    for (const ButtonLayout& s : buttons) {
        s.button = new QPushButton(s.caption, this);
        s.button->setObjectName(QString::fromLatin1(s.name));
        s.button->setGeometry(s.left, 45, s.width, 26);
        // Copied by value, because the table is gone when a click comes.
        const int code = s.code;
        connect(s.button, &QPushButton::clicked, this, [this, code] { done(code); });
    }
    nobutton->setDefault(true);
}

void Tfileexist::setQuestion(const QString& text) {
    Label1->setText(text);
    Label1->adjustSize();
}

void Tfileexist::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // The instance is reused, and Enter presses the focused button: without this the one clicked
    // last time would answer.
    nobutton->setFocus();
}

}  // namespace lumaq
