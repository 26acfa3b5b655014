#pragma once
// The start-up password window. One instance is created hidden at start-up and never shown;
// the gate creates a new one with the stored password, shows it modally and destroys it.

#include <QString>
#include <functional>
#include <string>

#include "platform/prompt.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumaq {

// It has no cancel button: Escape does nothing, and only its close box ends the program.
class Tpassform : public Prompt {
    Q_OBJECT

  public:
    // `storedpassword`: the stored "password" value, a digest record or a plain password.
    explicit Tpassform(QWidget* parent = nullptr, std::string storedpassword = {});
    ~Tpassform() override;

    // Runs when the window closes without the right password: it ends the application.
    void setEndApplication(std::function<void()> end) { endApplication_ = std::move(end); }

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* BitBtn1;

    std::string storedpassword;
    // Set once the right password was entered.
    bool passwordok = false;

    void BitBtn1Click();
    void FormClose();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::function<void()> endApplication_;
    bool closed_ = false;
};

}  // namespace lumaq
