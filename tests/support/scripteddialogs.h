#pragma once
// A dialogs service for tests and benchmarks: answers from a script, in order, and records
// every question with its exact text and caption. Never shows or blocks.

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dialogs.h"

namespace lumaq {

class ScriptedDialogs : public Dialogs {
  public:
    enum class Kind { Message, Input, SaveFile, Modal };

    struct Call {
        Kind kind;
        QString text;     // message text, input prompt, save title
        QString caption;  // message or input caption, the modal window's title
        MessageButtons buttons = MessageButtons::Ok;
        QString value;       // the input box's initial text
        QString windowName;  // the modal window's objectName
        SaveFileRequest request;
    };

    // Runs while a modal window is "shown", for acting on it as its user would.
    using WhileShown = std::function<void(QDialog&)>;

    // Queue the next answers. A message or modal answer is a result code.
    void answer(int code);
    void answerInput(std::optional<QString> text);
    void answerSave(std::optional<SaveFileAnswer> file);
    void answerModal(int code, WhileShown whileShown);

    const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // Questions that found no answer of their kind (or none at all) in the script.
    int unanswered() const { return unanswered_; }
    std::size_t pending() const { return script_.size(); }

    int messageBox(const QString& text, const QString& caption, MessageButtons buttons) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override;
    std::optional<SaveFileAnswer> saveFile(const SaveFileRequest& request) override;
    int showModal(QDialog& window) override;

  private:
    enum class AnswerKind { Code, Input, SaveFile, Modal };
    struct Answer {
        AnswerKind kind = AnswerKind::Code;
        int code = mrCancel;
        std::optional<QString> text;
        std::optional<SaveFileAnswer> file;
        WhileShown whileShown;
    };
    // Takes the next answer when it is of one of the asked kinds; counts a miss otherwise.
    std::optional<Answer> take(AnswerKind kind, AnswerKind alsoKind);

    std::deque<Answer> script_;
    std::vector<Call> calls_;
    int unanswered_ = 0;
};

// Installs a scripted service for a scope and puts the previous one back afterwards.
class ScopedScriptedDialogs {
  public:
    ScopedScriptedDialogs();
    ~ScopedScriptedDialogs();
    ScopedScriptedDialogs(const ScopedScriptedDialogs&) = delete;
    ScopedScriptedDialogs& operator=(const ScopedScriptedDialogs&) = delete;
    ScriptedDialogs& operator*() { return *service_; }
    ScriptedDialogs* operator->() { return service_; }

  private:
    ScriptedDialogs* service_;
    std::unique_ptr<Dialogs> previous_;
};

}  // namespace lumaq
