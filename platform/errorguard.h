#pragma once
// The application-wide error display: every command entry point runs through `guarded`, so
// an error that no command handles ends that command with a message box showing its text and
// never crosses a Qt event handler.

#include <QString>
#include <exception>

namespace lumaq {

// The title the desktop shows for the program, also the caption of the error display.
inline constexpr const char* kApplicationTitle = "Lumaq";

// Shows `text` in the error display's message box. Never throws.
void showErrorText(const QString& text) noexcept;
// The text of the exception being handled (call inside a catch block).
QString currentExceptionText();

template <class F>
void guarded(F&& command) noexcept {
    try {
        command();
    } catch (...) {
        showErrorText(currentExceptionText());
    }
}

}  // namespace lumaq
