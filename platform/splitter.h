#pragma once
// A splitter bar between two controls laid out side by side (or one above the other). Dragging
// it shows a line until the button is released; then the control it sizes takes the new width
// (or height) and moved() follows.

#include <QPointer>
#include <QWidget>

class QRubberBand;

namespace lumaq {

class Splitter : public QWidget {
    Q_OBJECT

  public:
    enum class Side { Before, After };

    // Qt::Horizontal: a vertical bar that moves left and right and sizes a width.
    Splitter(Qt::Orientation orientation, int thickness, QWidget* parent = nullptr);
    // The control this bar sizes, standing before (left of, above) or after it.
    void setControl(QWidget* control, Side side);
    int minSize() const { return minSize_; }

  signals:
    void moved();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int along(const QPoint& p) const;
    int newExtent(int delta) const;

    Qt::Orientation orientation_;
    QPointer<QWidget> control_;
    Side side_ = Side::Before;
    int minSize_ = 30;
    int pressAt_ = 0;
    bool pressed_ = false;
    QRubberBand* line_ = nullptr;
};

}  // namespace lumaq
