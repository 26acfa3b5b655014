#include "platform/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeView>
#include <algorithm>

#include "platform/picturepane.h"
#include "platform/prompt.h"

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

constexpr int kPreviewSide = 160;
// A list cell's text margins, both sides, as styles draw them.
constexpr int kCellMargins = 20;

// Beside its caption a title bar holds the window's icon and its buttons; window managers
// elide a caption that does not fit with them.
constexpr int kTitleBarRoom = 160;

int captionWidth(const QString& caption) {
    // Title bars set their captions larger and bolder than the dialogs' text.
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 3 / 2 : 18);
    return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarRoom;
}

// The width of the file list's widest size figure ("1,023.99 MiB"), which Qt's default column
// width elides.
int sizeColumnWidth(const QTreeView& view) {
    const QFontMetrics metrics = view.fontMetrics();
    const QLocale locale = QLocale::system();
    const QString title = view.model() != nullptr
                              ? view.model()->headerData(1, Qt::Horizontal).toString()
                              : QString();
    int widest = view.header()->fontMetrics().horizontalAdvance(title) + kCellMargins;
    qint64 unit = 1;
    for (int i = 0; i < 5; ++i, unit *= 1024) {
        const qint64 most = unit * 1023 + unit / 1024 * 1023;
        widest = std::max(widest,
                          metrics.horizontalAdvance(locale.formattedDataSize(most)) + kCellMargins);
    }
    return widest;
}

// Keeps the size column whole and in view beside the names, however wide the list is made.
class SizeColumnFitter : public QObject {
  public:
    explicit SizeColumnFitter(QTreeView& view) : QObject(&view), view_(view) {
        view.header()->resizeSection(1, sizeColumnWidth(view));
        view.viewport()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == view_.viewport()) {
            QHeaderView& header = *view_.header();
            const int room = view_.viewport()->width() - header.sectionSize(1);
            if (header.sectionSize(0) > room) {
                header.resizeSection(0, std::max(kNarrowestNames, room));
            }
        }
        return false;
    }

  private:
    static constexpr int kNarrowestNames = 120;
    QTreeView& view_;
};

void fitSizeColumn(QFileDialog& box) {
    auto* view = box.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view != nullptr && view->header()->count() >= 2) {
        new SizeColumnFitter(*view);
    }
}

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
                    QApplication::activeWindow(), kFixedDialogFrame);
    // The box sizes itself to its layout, so the room for the caption is a row of it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(captionWidth(caption), 0, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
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
    QInputDialog box(QApplication::activeWindow(), kFixedDialogFrame);
    box.setWindowTitle(caption);

    box.setLabelText(prompt);
    box.setTextValue(value);
    box.setOkButtonText(kOkText);
    box.setCancelButtonText(kCancelText);
    const QSize natural = box.sizeHint();
    box.resize(std::max(natural.width(), captionWidth(caption)), natural.height());
    if (box.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return box.textValue();
}

std::optional<SaveFileAnswer> QtDialogs::saveFile(const SaveFileRequest& request) {
    QFileDialog box(QApplication::activeWindow(), request.title, request.folder);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    // Qt reads a filter's patterns from its last parentheses, separated by spaces, while the
    // captions separate them by ";". Each caption gets a Qt pattern list after it, which the
    // dialog hides, so the user sees the caption as it is.
    QStringList filters;
    for (const QString& caption : request.filters) {
        const qsizetype open = caption.lastIndexOf(u'(');
        const QString patterns = open >= 0 && caption.endsWith(u')')
                                     ? caption.mid(open + 1, caption.size() - open - 2)
                                     : QStringLiteral("*");
        filters.append(caption + QStringLiteral(" (") + QString(patterns).replace(u';', u' ') +
                       QStringLiteral(")"));
    }
    box.setOption(QFileDialog::HideNameFilterDetails);
    box.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size()) {
        box.selectNameFilter(filters.at(request.filterIndex - 1));
    }
    box.setDefaultSuffix(request.defaultSuffix);
    // A preview of the picture under the cursor, beside the file list.
    box.setOption(QFileDialog::DontUseNativeDialog);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        auto* preview = new QLabel(&box);
        preview->setObjectName(QStringLiteral("picturePreview"));
        preview->setFixedSize(kPreviewSide, kPreviewSide);
        preview->setAlignment(Qt::AlignCenter);
        grid->addWidget(preview, 1, grid->columnCount(), grid->rowCount() - 1, 1);
        QObject::connect(
            &box, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
                preview->setPixmap(QFileInfo(path).isFile() ? picturePreview(path, kPreviewSide)
                                                            : QPixmap());
            });
    }
    fitSizeColumn(box);
    box.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.fileName.isEmpty()) {
        box.selectFile(request.fileName);
    }
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // Depending on the Qt version the selected filter comes back whole or as its caption.
    const QString selected = box.selectedNameFilter();
    qsizetype index = filters.indexOf(selected);
    if (index < 0) {
        index = request.filters.indexOf(selected);
    }
    return SaveFileAnswer{box.selectedFiles().front(), static_cast<int>(index) + 1};
}

int QtDialogs::showModal(QDialog& window) {
    const int code = window.exec();
    // QDialog reports a close by the frame as Rejected (0).
    return code == QDialog::Rejected ? mrCancel : code;
}

}  // namespace lumaq
