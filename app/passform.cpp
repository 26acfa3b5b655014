/*
 * Asks for the password at start and leaves the outcome in passwordok. The OK button checks the
 * typed text against storedpassword: a match sets the flag and closes the window, while a wrong
 * entry or a damaged record shows a message and leaves it open. Closing leads to FormClose, which
 * runs the end-of-application callback unless the flag is set. The typed text is wiped on closing,
 * the stored password on destruction.
 */
#include "app/passform.h"

#include <openssl/crypto.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "platform/dialogs.h"
#include "platform/errorguard.h"
#include "platform/wipe.h"
#include "settings/digest.h"

namespace lumaq {

Tpassform::Tpassform(QWidget* parent, std::string stored)
    // The close box is the only title-bar button.
    : Prompt(parent, kFixedDialogFrame), storedpassword(std::move(stored)) {
    setObjectName(QStringLiteral("passform"));
    setWindowTitle(QStringLiteral("登錄"));
    setFixedSize(321, 106);

    Label1 = new QLabel(QStringLiteral("對不起，此程序被設置了口令，請輸入您的口令:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(16, 14);
    Label1->adjustSize();
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 38, 289, 22);
    Edit1->setEchoMode(QLineEdit::Password);
    Edit1->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    BitBtn1 = new QPushButton(QStringLiteral("確定"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(230, 70, 75, 25);
    BitBtn1->setDefault(true);
    Edit1->setFocus();

    connect(BitBtn1, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn1Click(); }); });
    // Both ways the window closes (OK, the close box) end in finished.
    connect(this, &QDialog::finished, this, [this] { guarded([this] { FormClose(); }); });
}

// Wipes the field here too, for a window destroyed without having been closed.
Tpassform::~Tpassform() {
    wipeText(*Edit1);
    OPENSSL_cleanse(storedpassword.data(), storedpassword.size());
}

void Tpassform::showEvent(QShowEvent* event) {
    // Centred on the screen: the main window it belongs to is not on the screen yet.
    if (QScreen* shown = screen()) {
        // rect().center() is half the window's size, so the difference is its top-left corner: a
        // screen centred at (960, 540) puts the 321 by 106 window at (800, 488).
        move(shown->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

void Tpassform::BitBtn1Click() {
    QByteArray entry = Edit1->text().toUtf8();
    digest::Check result;
    try {
        result = digest::check(std::string_view(entry.constData(), entry.size()), storedpassword);
    } catch (...) {
        // The UTF-8 copy is wiped before the error goes on to the guard around the click.
        wipeBytes(entry);
        throw;
    }
    wipeBytes(entry);
    switch (result) {
        case digest::Check::Match:
            // Must come before done(), whose finished signal runs FormClose: with the flag still
            // false, the right password would end the application.
            passwordok = true;
            wipeText(*Edit1);
            done(mrOk);
            return;
        case digest::Check::Damaged:
            dialogs().messageBox(
                QStringLiteral("設置文件中保存的口令記錄已損壞（迭代次數超過 %1），無法核對口令。")
                    .arg(digest::kMaxIterations),
                QStringLiteral("錯誤"), MessageButtons::Ok);
            break;
        case digest::Check::Mismatch:
            dialogs().messageBox(QStringLiteral("对不起，您的口令不正确！"), QStringLiteral("錯誤"),
                                 MessageButtons::Ok);
            break;
    }
    // After either message the entry is selected, so the next try replaces it.
    Edit1->setFocus();
    Edit1->selectAll();
}

void Tpassform::FormClose() {
    // A repeated finished signal stops here, so the callback runs at most once.
    if (closed_) {
        return;
    }
    closed_ = true;
    if (passwordok) {
        return;
    }
    wipeText(*Edit1);
    if (endApplication_) {
        endApplication_();
    }
}

}  // namespace lumaq
