#pragma once
// The file list of a folder browser: the regular files of one folder (hidden ones included)
// whose names match a mask, sorted by name, with extended selection and a current item that
// is separate from the selection. It holds bare names; fileName() joins one to the folder.

#include <QListWidget>
#include <QString>

namespace lumaq {

// True when `name` matches one of the ";"-separated wildcard patterns of `mask`, without
// regard to letter case. "*.*" matches every name, with or without a dot.
bool matchesMask(const QString& name, const QString& mask);

// The regular files of `folder` matching `mask`, sorted by name.
QStringList listFiles(const QString& folder, const QString& mask);

class FileListBox : public QListWidget {
    Q_OBJECT

  public:
    explicit FileListBox(QWidget* parent = nullptr);

    QString directory() const { return directory_; }
    // Reads the folder's files again.
    void setDirectory(const QString& folder);
    QString mask() const { return mask_; }
    void setMask(const QString& mask);
    // Reads the folder again; the selection and the current item are cleared.
    void refresh();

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

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString directory_;
    QString mask_ = QStringLiteral("*.*");
};

}  // namespace lumaq
