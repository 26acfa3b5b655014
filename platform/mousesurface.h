#pragma once
// A control that hands its mouse presses, moves and releases on as signals, at points in its
// own coordinates. Its hint is its tooltip.

#include <QString>
#include <QWidget>

namespace lumaq {

class MouseSurface : public QWidget {
    Q_OBJECT

  public:
    explicit MouseSurface(QWidget* parent = nullptr) : QWidget(parent) {}

    QString hint() const { return toolTip(); }
    void setHint(const QString& text) { setToolTip(text); }

  signals:
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    void mouseMove(Qt::KeyboardModifiers modifiers, int x, int y);
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace lumaq
