#include "platform/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace lumaq {

namespace {

std::unique_ptr<Dialogs>& installed() {
    static std::unique_ptr<Dialogs> service;
    return service;
}

// The button texts a Chinese desktop shows.
const QString kOkText = QStringLiteral("確定");
const QString kCancelText = QStringLiteral("取消");
const QString kYesText = QStringLiteral("是(&Y)");
const QString kNoText = QStringLiteral("否(&N)");

}  // namespace

Dialogs& dialogs() {
    auto& service = installed();
    if (!service) {
        service = std::make_unique<QtDialogs>();
    }
    return *service;
}

std::unique_ptr<Dialogs> setDialogs(std::unique_ptr<Dialogs> service) {
    auto previous = std::move(installed());
    installed() = std::move(service);
    return previous;
}

int QtDialogs::messageBox(const QString& text, const QString& caption, MessageButtons buttons) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    struct Choice {
        QMessageBox::ButtonRole role;
        QString label;
        int code;
    };
    std::vector<Choice> choices;
    switch (buttons) {
        case MessageButtons::Ok:
            choices = {{QMessageBox::AcceptRole, kOkText, mrOk}};
            break;
        case MessageButtons::OkCancel:
            choices = {{QMessageBox::AcceptRole, kOkText, mrOk},
                       {QMessageBox::RejectRole, kCancelText, mrCancel}};
            break;
        case MessageButtons::YesNo:
            choices = {{QMessageBox::YesRole, kYesText, mrYes},
                       {QMessageBox::NoRole, kNoText, mrNo}};
            break;
        case MessageButtons::YesNoCancel:
            choices = {{QMessageBox::YesRole, kYesText, mrYes},
                       {QMessageBox::NoRole, kNoText, mrNo},
                       {QMessageBox::RejectRole, kCancelText, mrCancel}};
            break;
    }
    std::vector<std::pair<QAbstractButton*, int>> codes;
    for (const Choice& c : choices) {
        codes.emplace_back(box.addButton(c.label, c.role), c.code);
    }
    box.setDefaultButton(static_cast<QPushButton*>(codes.front().first));
    box.exec();
    for (const auto& [button, code] : codes) {
        if (box.clickedButton() == button) {
            return code;
        }
    }
    return buttons == MessageButtons::Ok ? mrOk : mrCancel;
}

std::optional<QString> QtDialogs::inputBox(const QString& caption, const QString& prompt,
                                           const QString& value) {
    QInputDialog box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setTextValue(value);
    box.setOkButtonText(kOkText);
    box.setCancelButtonText(kCancelText);
    if (box.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return box.textValue();
}

std::optional<SaveFileAnswer> QtDialogs::saveFile(const SaveFileRequest& request) {
    QFileDialog box(QApplication::activeWindow(), request.title, request.folder);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setNameFilters(request.filters);
    if (request.filterIndex >= 1 && request.filterIndex <= request.filters.size()) {
        box.selectNameFilter(request.filters.at(request.filterIndex - 1));
    }
    box.setDefaultSuffix(request.defaultSuffix);
    box.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.fileName.isEmpty()) {
        box.selectFile(request.fileName);
    }
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return SaveFileAnswer{box.selectedFiles().front(),
                          static_cast<int>(request.filters.indexOf(box.selectedNameFilter())) + 1};
}

int QtDialogs::showModal(QDialog& window) {
    const int code = window.exec();
    // QDialog reports a close by the frame as Rejected (0).
    return code == QDialog::Rejected ? mrCancel : code;
}

}  // namespace lumaq
