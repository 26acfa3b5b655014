/*
 * Each question is first recorded in calls_, then answered from the front of script_ through
 * take(). When the front answer is of another kind or the script is empty, the caller's preset
 * default stands: a cancel code, mrOk for an Ok-only message, or no value.
 */
#include "platform/scripteddialogs.h"

#include <QDialog>

namespace lumaq {

// On a miss `out` is untouched and the answer stays queued. With only a text queued, a message box
// counts one miss and a following input box still gets the text.
template <class T>
bool ScriptedDialogs::take(T& out) {
    if (script_.empty() || !std::holds_alternative<T>(script_.front())) {
        ++unanswered_;
        return false;
    }
    out = std::get<T>(std::move(script_.front()));
    script_.pop_front();
    return true;
}

int ScriptedDialogs::messageBox(const QString& text, const QString& caption,
                                MessageButtons buttons) {
    calls_.push_back(Call{Kind::Message, text, caption, buttons, {}, {}, {}});
    int code = buttons == MessageButtons::Ok ? mrOk : mrCancel;
    take(code);
    return code;
}

std::optional<QString> ScriptedDialogs::inputBox(const QString& caption, const QString& prompt,
                                                 const QString& value) {
    calls_.push_back(Call{Kind::Input, prompt, caption, MessageButtons::OkCancel, value, {}, {}});
    std::optional<QString> text;
    take(text);
    return text;
}

std::optional<SaveFileAnswer> ScriptedDialogs::saveFile(const SaveFileRequest& request) {
    calls_.push_back(
        Call{Kind::SaveFile, request.title, {}, MessageButtons::OkCancel, {}, {}, request});
    std::optional<SaveFileAnswer> file;
    take(file);
    return file;
}

int ScriptedDialogs::showModal(QDialog& window) {
    calls_.push_back(Call{
        Kind::Modal, {}, window.windowTitle(), MessageButtons::Ok, {}, window.objectName(), {}});
    // A plain code also answers a modal window. It is tested first because take() for a Modal
    // would count it as a miss.
    if (!script_.empty() && std::holds_alternative<int>(script_.front())) {
        const int code = std::get<int>(script_.front());
        script_.pop_front();
        return code;
    }
    Modal modal{mrCancel, {}};
    // The answer has left the script before the callback runs, so questions asked inside it take
    // the answers that follow.
    if (take(modal) && modal.whileShown) {
        modal.whileShown(window);
    }
    return modal.code;
}

ScopedScriptedDialogs::ScopedScriptedDialogs() {
    auto service = std::make_unique<ScriptedDialogs>();
    // The pointer is kept before ownership moves to the installed service slot; it is valid while
    // that service lives.
    service_ = service.get();
    previous_ = setDialogs(std::move(service));
}

ScopedScriptedDialogs::~ScopedScriptedDialogs() {
    setDialogs(std::move(previous_));
}

}  // namespace lumaq
