#include "gif/gifnotify.h"

#include <utility>

#include "imaging/scopeguard.h"

namespace lumaq {

namespace {

// The program installs the hooks once at start, before any codec work, so reading them needs
// no lock. The busy state is per thread: the command-line companion runs the codec on several
// threads at once, each with its own load or save.
WarningHook warningHook;
ProgressHook progressHook;
MessagePumpHook messagePumpHook;
CursorHook cursorHook;
thread_local bool busyCursor = false;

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
    ScopeGuard restore([wasBusy] {
        if (wasBusy) {
            SetBusyCursor(true);
        }
    });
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
