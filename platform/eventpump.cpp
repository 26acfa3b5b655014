#include "platform/eventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>

#include "gif/gifnotify.h"
#include "platform/cursor.h"
#include "platform/dialogs.h"
#include "platform/errorguard.h"

namespace lumaq {

void pumpEvents() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void installGifHooks() {
    setMessagePumpHook([] { pumpEvents(); });
    setWarningHook([](const std::string& text) {
        const DefaultCursor arrow;
        dialogs().messageBox(QString::fromStdString(text), QString::fromUtf8(kApplicationTitle),
                             MessageButtons::Ok);
    });
    // The codec sets and resets its cursor as a pair; it sits on top of any busy cursor of
    // the command around it.
    setCursorHook([busy = std::shared_ptr<BusyCursor>()](bool on) mutable {
        if (on && !busy) {
            busy = std::make_shared<BusyCursor>();
        } else if (!on) {
            busy.reset();
        }
    });
}

}  // namespace lumaq
