#pragma once
// A dialogs service for tests and benchmarks: answers from a script, in order, and records
// every question with its exact text and caption. Never shows or blocks.

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <variant>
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
    void answer(int code) { script_.push_back(code); }
    void answerInput(std::optional<QString> text) { script_.push_back(std::move(text)); }
    void answerSave(std::optional<SaveFileAnswer> file) { script_.push_back(std::move(file)); }
    void answerModal(int code, WhileShown whileShown) {
        script_.push_back(Modal{code, std::move(whileShown)});
    }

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
    struct Modal {
        int code;
        WhileShown whileShown;
    };
    using Answer = std::variant<int, std::optional<QString>, std::optional<SaveFileAnswer>, Modal>;

    // Takes the next answer when it is of the asked kind; counts a miss otherwise.
    template <class T>
    bool take(T& out);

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
