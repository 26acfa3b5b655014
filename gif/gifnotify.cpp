#include "gif/gifnotify.h"

#include <utility>

namespace lumaq {

namespace {

// One user-interface thread uses the codec, so plain globals are enough.
WarningHook warningHook;
ProgressHook progressHook;
MessagePumpHook messagePumpHook;
CursorHook cursorHook;
bool busyCursor = false;

}  // namespace

WarningHook setWarningHook(WarningHook hook) {
    return std::exchange(warningHook, std::move(hook));
}
ProgressHook setProgressHook(ProgressHook hook) {
    return std::exchange(progressHook, std::move(hook));
}
MessagePumpHook setMessagePumpHook(MessagePumpHook hook) {
    return std::exchange(messagePumpHook, std::move(hook));
}
CursorHook setCursorHook(CursorHook hook) {
    return std::exchange(cursorHook, std::move(hook));
}

void SetBusyCursor(bool busy) {
    busyCursor = busy;
    if (cursorHook) {
        cursorHook(busy);
    }
}

bool IsBusyCursor() {
    return busyCursor;
}

void ShowWarning(const std::string& text) {
    const bool wasBusy = busyCursor;
    // The message box must not show the hourglass; give the cursor back even if it throws.
    struct Restore {
        bool busy;
        ~Restore() {
            if (busy) {
                SetBusyCursor(true);
            }
        }
    } restore{wasBusy};
    if (wasBusy) {
        SetBusyCursor(false);
    }
    if (warningHook) {
        warningHook(text);
    }
}

void GifProgress(double share) {
    if (progressHook) {
        progressHook(share);
    }
}

void ProcessMessages() {
    if (messagePumpHook) {
        messagePumpHook();
    }
}

}  // namespace lumaq
