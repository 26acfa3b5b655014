#pragma once
// What the GIF codec tells the program around it: the colour-depth warning, progress with the
// event pump, and the busy cursor. The codec calls the functions; the program installs hooks.
// Every hook defaults to doing nothing; each setter returns the hook it replaces, so a test
// can put it back.

#include <functional>
#include <string>

namespace lumaq {

using WarningHook = std::function<void(const std::string& text)>;
using ProgressHook = std::function<void(double share)>;
using MessagePumpHook = std::function<void()>;
using CursorHook = std::function<void(bool busy)>;

WarningHook setWarningHook(WarningHook hook);
ProgressHook setProgressHook(ProgressHook hook);
MessagePumpHook setMessagePumpHook(MessagePumpHook hook);
CursorHook setCursorHook(CursorHook hook);

// Shows `text` to the user with the default cursor, then puts back the cursor it found.
void ShowWarning(const std::string& text);
// The share of the work done, 0 to 1.
void GifProgress(double share);
// Lets pending window events run (after every decoded row).
void ProcessMessages();

// Sets the busy (true) or default (false) cursor; the state is remembered for ShowWarning.
void SetBusyCursor(bool busy);
bool IsBusyCursor();

// Busy cursor for a scope; the default cursor comes back on leaving it, also by an error.
class BusyCursorGuard {
  public:
    BusyCursorGuard() { SetBusyCursor(true); }
    ~BusyCursorGuard() { SetBusyCursor(false); }
    BusyCursorGuard(const BusyCursorGuard&) = delete;
    BusyCursorGuard& operator=(const BusyCursorGuard&) = delete;
};

}  // namespace lumaq
