/*
 * Stands in for the dialogs during tests. Answers are queued in advance; each dialog call is
 * recorded and then takes the front answer if its kind fits, or falls back to a default.
 * ScopedScriptedDialogs installs the service for a scope.
 */
#include "support/scripteddialogs.h"

#include <QDialog>

namespace lumaq {

void ScriptedDialogs::answer(int code) {
    script_.push_back(Answer{AnswerKind::Code, code, {}, {}, {}});
}

void ScriptedDialogs::answerInput(std::optional<QString> text) {
    script_.push_back(Answer{AnswerKind::Input, mrNone, std::move(text), {}, {}});
}

void ScriptedDialogs::answerSave(std::optional<SaveFileAnswer> file) {
    script_.push_back(Answer{AnswerKind::SaveFile, mrNone, {}, std::move(file), {}});
}

void ScriptedDialogs::answerModal(int code, WhileShown whileShown) {
    script_.push_back(Answer{AnswerKind::Modal, code, {}, {}, std::move(whileShown)});
}

// Only the front of the queue is looked at. An answer of the wrong kind stays there and the call
// counts as unanswered, so one mismatch also holds up the answers behind it.
std::optional<ScriptedDialogs::Answer> ScriptedDialogs::take(AnswerKind kind, AnswerKind alsoKind) {
    if (script_.empty() || (script_.front().kind != kind && script_.front().kind != alsoKind)) {
        ++unanswered_;
        return std::nullopt;
    }
    Answer next = std::move(script_.front());
    script_.pop_front();
    return next;
}

int ScriptedDialogs::messageBox(const QString& text, const QString& caption,
                                MessageButtons buttons) {
    calls_.push_back(Call{Kind::Message, text, caption, buttons, {}, {}, {}});
    const auto next = take(AnswerKind::Code, AnswerKind::Code);
    if (next) {
        return next->code;
    }
    // Without an answer, a box with only an OK button is accepted and the others are cancelled.
    return buttons == MessageButtons::Ok ? mrOk : mrCancel;
}

std::optional<QString> ScriptedDialogs::inputBox(const QString& caption, const QString& prompt,
                                                 const QString& value) {
    calls_.push_back(Call{Kind::Input, prompt, caption, MessageButtons::OkCancel, value, {}, {}});
    const auto next = take(AnswerKind::Input, AnswerKind::Input);
    return next ? next->text : std::nullopt;
}

std::optional<SaveFileAnswer> ScriptedDialogs::saveFile(const SaveFileRequest& request) {
    calls_.push_back(
        Call{Kind::SaveFile, request.title, {}, MessageButtons::OkCancel, {}, {}, request});
    const auto next = take(AnswerKind::SaveFile, AnswerKind::SaveFile);
    return next ? next->file : std::nullopt;
}

int ScriptedDialogs::showModal(QDialog& window) {
    calls_.push_back(Call{
        Kind::Modal, {}, window.windowTitle(), MessageButtons::Ok, {}, window.objectName(), {}});
    // A plain code will do for a window too; it just has no callback to run.
    const auto next = take(AnswerKind::Modal, AnswerKind::Code);
    if (!next) {
        return mrCancel;
    }
    if (next->whileShown) {
        // The window is not executed here, so the callback is the test's chance to work on it
        // before the code is returned.
        next->whileShown(window);
    }
    return next->code;
}

ScopedScriptedDialogs::ScopedScriptedDialogs() {
    auto service = std::make_unique<ScriptedDialogs>();
    // Taken before the move, which leaves the unique_ptr empty.
    service_ = service.get();
    previous_ = setDialogs(std::move(service));
}

ScopedScriptedDialogs::~ScopedScriptedDialogs() {
    setDialogs(std::move(previous_));
}

}  // namespace lumaq
