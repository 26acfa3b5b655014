/*
 * Stacks two arrow buttons and keeps a clamped position that an attached edit displays. Button
 * clicks and the Up and Down keys caught by the event filter both go through click(), which
 * announces the step and then calls setPosition(). Text typed into the edit is not read back here.
 */
#include "platform/updown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace lumaq {

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto arrow = [this, layout](Qt::ArrowType type, int step) {
        auto* button = new QToolButton(this);
        button->setArrowType(type);
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(button, &QToolButton::clicked, this, [this, step] { click(step); });
        layout->addWidget(button);
        return button;
    };
    up_ = arrow(Qt::UpArrow, 1);
    down_ = arrow(Qt::DownArrow, -1);
}

void UpDown::setRange(int min, int max) {
    min_ = min;
    // A max below min collapses the range to min: (5, 3) becomes 5..5.
    max_ = std::max(min, max);
    // Clamps the old position again: 80 under a new range of 0..50 becomes 50 and is reported.
    setPosition(position_);
}

void UpDown::setPosition(int position) {
    position = std::clamp(position, min_, max_);
    // A click at an end stops here: 100 + 1 clamps back to 100, so changing() goes out without
    // positionChanged().
    if (position == position_) {
        return;
    }
    position_ = position;
    if (associate_) {
        associate_->setText(QString::number(position_));
    }
    emit positionChanged(position_);
}

void UpDown::setAssociate(QLineEdit* edit) {
    if (associate_) {
        associate_->removeEventFilter(this);
    }
    associate_ = edit;
    filtered_ = edit;
    if (associate_) {
        associate_->setText(QString::number(position_));
        associate_->installEventFilter(this);
    }
}

void UpDown::click(int step) {
    emit changing(step);
    setPosition(position_ + step);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: the edit may be half destroyed when its last events pass.
    if (event->type() == QEvent::KeyPress && watched == filtered_ && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            click(key == Qt::Key_Up ? 1 : -1);
            // Consumed, so the edit does not handle the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumaq
