#pragma once
// The file list of a folder browser: the regular files of one folder (hidden ones included)
// whose names match a mask, sorted by name, with extended selection and a current item that
// is separate from the selection. It holds bare names; fileName() joins one to the folder.
//
// A folder is read on a worker thread, so the window paints and answers clicks while a huge
// folder is listed; until the names arrive the list is empty. Whatever asks for the entries
// (count(), itemText(), setCurrentRow(), setSelected()) waits for the listing to finish.

#include <QAbstractListModel>
#include <QListView>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumaq {

// A ";"-separated list of wildcard patterns, compiled once. Matching ignores letter case;
// "*.*" matches every name, with or without a dot.
class FileMask {
  public:
    explicit FileMask(const QString& mask);
    bool matches(QStringView name) const;

  private:
    bool all_ = false;
    std::vector<QString> suffixes_;  // "*.ext" patterns, as ".ext"
    std::vector<QRegularExpression> others_;
};

// True when `name` matches one of the ";"-separated wildcard patterns of `mask`, without
// regard to letter case. "*.*" matches every name, with or without a dot.
bool matchesMask(const QString& name, const QString& mask);

// The names of one listing, packed into one text buffer with an end offset per name, and
// the order that sorts them.
class FileNames {
  public:
    int size() const { return static_cast<int>(order_.size()); }
    // The `i`-th name in sorted order.
    QStringView at(int i) const { return raw(order_[static_cast<std::size_t>(i)]); }
    void append(QStringView name);
    // By name without regard to case, then by case.
    void sort();
    // Bytes held beyond the names' text.
    std::size_t overheadBytes() const;
    // Bytes of the names' text.
    std::size_t textBytes() const { return text_.size() * sizeof(char16_t); }

  private:
    QStringView raw(uint32_t n) const {
        const uint32_t begin = n == 0 ? 0 : ends_[n - 1];
        return QStringView(text_.data() + begin, ends_[n] - begin);
    }

    std::vector<char16_t> text_;
    std::vector<uint32_t> ends_;
    std::vector<uint32_t> order_;
};

// The regular files of `folder` matching `mask`, sorted by name; stops early, with what it
// has, once `cancel` is set.
FileNames listFileNames(const QString& folder, const QString& mask,
                        const std::atomic<bool>* cancel = nullptr);

// The regular files of `folder` matching `mask`, sorted by name.
QStringList listFiles(const QString& folder, const QString& mask);

// Called on a FileListBox's worker thread once a folder is read, before its names go to the
// list; tests hold a listing there. The flag is set when the listing is called off.
using ListingHook = std::function<void(const std::atomic<bool>& cancelled)>;
void setListingHook(ListingHook hook);

// The rows of a FileListBox: one column of names.
class FileListModel : public QAbstractListModel {
    Q_OBJECT

  public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const FileNames& names() const { return names_; }
    void setNames(FileNames names);

  private:
    FileNames names_;
};

class FileListBox : public QListView {
    Q_OBJECT

  public:
    explicit FileListBox(QWidget* parent = nullptr);
    ~FileListBox() override;

    QString directory() const { return directory_; }
    // Reads the folder's files again.
    void setDirectory(const QString& folder);
    QString mask() const { return mask_; }
    void setMask(const QString& mask);
    // Reads the folder again; the selection and the current item are cleared.
    void refresh();
    // Whether a listing is still running on the worker thread.
    bool listing() const { return pending_ != nullptr; }
    // Waits for a running listing and shows its names.
    void settle() const;

    int count() const;
    int currentRow() const;
    void setCurrentRow(int row);
    void setCurrentRow(int row, QItemSelectionModel::SelectionFlags command);
    void setSelected(int row, bool selected);
    int selCount() const;
    bool isSelected(int index) const;
    int itemIndex() const { return currentRow(); }
    QString itemText(int index) const;
    // The full path of the current item when it is selected, else empty.
    QString fileName() const;

  signals:
    // Every click, and every key that changed the selection or the current item.
    void selectionClick();
    void dblClick();
    void keyDown(int key);
    // Any button, at a point within the list; the right button changes no selection.
    void mouseDown(Qt::MouseButton button, int x, int y);
    // The names of a listing are shown.
    void listed();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Listing;
    void cancelListing();
    void finish(uint64_t generation);
    void adopt() const;
    bool selectionChangedSince(const QItemSelection& before) const;

    QString directory_;
    QString mask_ = QStringLiteral("*.*");
    FileListModel* model_;
    mutable std::unique_ptr<Listing> pending_;
    uint64_t generation_ = 0;
};

}  // namespace lumaq
