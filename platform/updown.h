#pragma once
// Up-down arrows attached to an edit, as a separate control: a position within a range
// (no wrap) that it writes into the edit as decimal digits whenever it changes. A user's
// click first reports changing() while the position is still the old one, then moves it;
// setting the position from code reports only the change.

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace lumaq {

class UpDown : public QWidget {
    Q_OBJECT

  public:
    explicit UpDown(QWidget* parent = nullptr);

    void setRange(int min, int max);
    int minimum() const { return min_; }
    int maximum() const { return max_; }
    int position() const { return position_; }
    // Kept within the range; a change writes the edit and emits positionChanged.
    void setPosition(int position);
    // The edit that shows the position; the arrow keys in it click the arrows.
    void setAssociate(QLineEdit* edit);

    // A user's click on the up (+1) or down (-1) arrow.
    void click(int step);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

  signals:
    // Before a click moves the position; position() is still the old one.
    void changing(int step);
    void positionChanged(int position);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QToolButton* up_;
    QToolButton* down_;
    QPointer<QLineEdit> associate_;
    const QObject* filtered_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

}  // namespace lumaq
