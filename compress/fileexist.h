#pragma once
// The overwrite prompt of the compression run. One instance, created hidden at start-up and
// reused: every button closes it with its result code, Enter answers "另存為", Escape does
// nothing and a close request from the window system answers cancel.

#include <QString>

#include "platform/prompt.h"

class QLabel;
class QPushButton;

namespace lumaq {

class Tfileexist : public Prompt {
    Q_OBJECT

  public:
    explicit Tfileexist(QWidget* parent = nullptr);

    // Shows the prompt's question; the label follows its text's size.
    void setQuestion(const QString& text);

    QLabel* Label1;
    QPushButton* yesbutton;
    QPushButton* nobutton;
    QPushButton* ignorebutton;
    QPushButton* yestoallbutton;
    QPushButton* cancelbutton;

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace lumaq
