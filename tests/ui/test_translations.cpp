// Qt's own dialogs speak Traditional Chinese once the program's translations are installed.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <fstream>
#include <memory>

#include "platform/dialogs.h"
#include "platform/translations.h"
#include "uitest.h"

namespace lumaq {
namespace {

// Installs the translations for one test and takes them away again, so other tests see Qt's
// texts as they were.
class QtTranslations : public ::testing::Test {
  protected:
    void SetUp() override {
        uitest::app();
        translator_.reset(installQtTranslations(*QCoreApplication::instance()));
        ASSERT_NE(translator_, nullptr) << "qt6-translations-l10n is not installed";
    }
    void TearDown() override {
        if (translator_) {
            QCoreApplication::removeTranslator(translator_.get());
        }
    }

  private:
    std::unique_ptr<QTranslator> translator_;
};

TEST_F(QtTranslations, StandardButtonsAreChinese) {
    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("儲存"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text(), QStringLiteral("是(&Y)"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text(), QStringLiteral("否(&N)"));
}

// The program's own save dialog, shown for real: its buttons, and the question it asks
// before it replaces a file.
TEST_F(QtTranslations, SaveDialogAndItsOverwriteQuestionAreChinese) {
    TempDir folder;
    const std::string existing = folder.path() + "/photo.jpg";
    std::ofstream(existing) << "x";

    QStringList buttonTexts;
    QString question;
    QStringList questionButtons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (auto* button : box->findChildren<QDialogButtonBox*>().front()->buttons()) {
            buttonTexts.append(button->text());
        }
        box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("photo.jpg"));
        // Accepting an existing name asks first; answer no, then leave the dialog.
        QTimer::singleShot(0, [&] {
            auto* ask = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(ask, nullptr);
            question = ask->text();
            for (auto* button : ask->buttons()) {
                questionButtons.append(button->text());
            }
            ask->button(QMessageBox::No)->click();
        });
        QMetaObject::invokeMethod(box, "accept");
        box->reject();
    });
    SaveFileRequest request;
    request.title = QStringLiteral("另存為..");
    request.folder = QString::fromStdString(folder.path());
    request.filters = {QStringLiteral("JPEG files(*.jpg)")};
    QtDialogs qt;
    EXPECT_FALSE(qt.saveFile(request).has_value());

    EXPECT_EQ(buttonTexts, QStringList({QStringLiteral("儲存(&S)"), QStringLiteral("取消")}));
    EXPECT_EQ(question, QStringLiteral("photo.jpg 已存在。\n是否取代？"));
    EXPECT_EQ(questionButtons, QStringList({QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")}));
}

}  // namespace
}  // namespace lumaq
