#pragma once
// The about box: the title picture, a few lines about the program and how to reach its
// maker, and an OK button. A fresh one is made for every opening.

#include <QDialog>

class QFrame;
class QPlainTextEdit;
class QPushButton;

namespace lumaq {

class PictureView;

class Tabout : public QDialog {
    Q_OBJECT

  public:
    explicit Tabout(QWidget* parent = nullptr);

    QFrame* Bevel1;
    PictureView* Image1;
    QPlainTextEdit* Memo1;
    QPushButton* Button1;

    void Button1Click();

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace lumaq
