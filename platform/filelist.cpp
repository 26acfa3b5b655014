#include "platform/filelist.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

namespace lumaq {

bool matchesMask(const QString& name, const QString& mask) {
    for (const QString& raw : mask.split(u';', Qt::SkipEmptyParts)) {
        const QString pattern = raw.trimmed();
        if (pattern == QStringLiteral("*.*") || pattern == QStringLiteral("*")) {
            return true;
        }
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(name).hasMatch()) {
            return true;
        }
    }
    return false;
}

QStringList listFiles(const QString& folder, const QString& mask) {
    QStringList names;
    std::error_code ec;
    std::filesystem::directory_iterator it(QFile::encodeName(folder).toStdString(), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename()));
        if (matchesMask(name, mask)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void FileListBox::setDirectory(const QString& folder) {
    directory_ = folder;
    refresh();
}

void FileListBox::setMask(const QString& mask) {
    mask_ = mask;
    refresh();
}

void FileListBox::refresh() {
    clear();
    if (!directory_.isEmpty()) {
        addItems(listFiles(directory_, mask_));
    }
    setCurrentRow(-1, QItemSelectionModel::Clear);
}

int FileListBox::selCount() const {
    return static_cast<int>(selectedItems().size());
}

bool FileListBox::isSelected(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr && it->isSelected();
}

QString FileListBox::itemText(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr ? it->text() : QString();
}

QString FileListBox::fileName() const {
    const int index = currentRow();
    if (!isSelected(index)) {
        return {};
    }
    QString path = directory_;
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    return path + itemText(index);
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
    // As on the design platform, only the left button selects.
    if (event->button() == Qt::LeftButton) {
        QListWidget::mousePressEvent(event);
    }
    const QPoint at = event->position().toPoint();
    emit mouseDown(event->button(), at.x(), at.y());
}

void FileListBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    QListWidget::mouseReleaseEvent(event);
    emit selectionClick();
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QListWidget::mouseDoubleClickEvent(event);
        emit dblClick();
    }
}

void FileListBox::keyPressEvent(QKeyEvent* event) {
    emit keyDown(event->key());
    const int currentBefore = currentRow();
    const auto selectionBefore = selectionModel()->selectedIndexes();
    QListWidget::keyPressEvent(event);
    if (currentRow() != currentBefore || selectionModel()->selectedIndexes() != selectionBefore) {
        emit selectionClick();
    }
}

}  // namespace lumaq
