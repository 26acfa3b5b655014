/*
 * An application-wide filter swallows context-menu events unless ownsContextMenu() has marked the
 * widget with a dynamic property or the widget sits in a QFileDialog. The mark is read at each
 * event, so widgets may be marked before or after the filter is installed.
 */
#include "platform/ownmenus.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QVariant>

namespace lumaq {
namespace {

constexpr char kOwnsMenu[] = "lumaqOwnsContextMenu";

bool ownsMenu(const QWidget& widget) {
    if (widget.property(kOwnsMenu).toBool()) {
        return true;
    }
    // A list's events arrive at its viewport first.
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget.parentWidget());
    // The mark sits on the list, so it is looked up on the parent; comparing with viewport() keeps
    // the area's other children from borrowing it.
    return area != nullptr && area->viewport() == &widget && area->property(kOwnsMenu).toBool();
}

class OwnMenusOnly : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ContextMenu || !watched->isWidgetType()) {
            return false;
        }
        const auto* widget = static_cast<QWidget*>(watched);
        if (ownsMenu(*widget) || qobject_cast<QFileDialog*>(widget->window()) != nullptr) {
            return false;
        }
        // Accepted, so no parent (the main window's toolbar list) gets it either.
        event->accept();
        return true;
    }
};

}  // namespace

void ownsContextMenu(QWidget& widget) {
    widget.setProperty(kOwnsMenu, true);
}

void allowOnlyOwnContextMenus(QApplication& app) {
    app.installEventFilter(new OwnMenusOnly(&app));
}

}  // namespace lumaq
