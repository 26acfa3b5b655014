#pragma once
// The options dialog: the start-up password, view only and the start folder, the compression
// ratio and the slideshow interval. One instance, created hidden at start-up; its controls are
// the program's working copy of these settings. It writes nothing to the settings file.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

namespace lumaq {

class OptionsHost;
class UpDown;

class Toptionform : public QDialog {
    Q_OBJECT

  public:
    explicit Toptionform(QWidget* parent = nullptr);

    // Where the ratio, view only and the interval go; nothing reaches outside until set.
    void setHost(OptionsHost* host) { host_ = host; }
    // Empties both password fields, leaving no copy of their text.
    void wipePasswords();

    QPushButton* Button1;
    QPushButton* Button2;
    QTabWidget* PageControl1;
    QWidget* ts1;
    QCheckBox* need;
    QLabel* Label1;
    QLineEdit* pass1;
    QLabel* Label2;
    QLineEdit* pass2;
    // Beyond the design: the smallest encoder for the compressed pane and Save.
    QCheckBox* smallestfile;
    QWidget* ts2;
    QCheckBox* ifonlyview;
    QCheckBox* ifinitdir;
    QWidget* ts3;
    QLabel* Label3;
    QSlider* TrackBar1;
    QLineEdit* Edit1;
    UpDown* UpDown1;
    QLabel* Label5;
    QLabel* Label4;
    QSlider* TrackBar2;
    QLineEdit* Edit2;
    UpDown* UpDown2;
    QLabel* Label6;

    void needClick();
    void TrackBar1Change();
    void TrackBar2Change();
    void UpDown1Changing();
    void UpDown2Changing();
    void Edit1Change();
    void Edit2Change();
    void Button1Click();

  private:
    void buildPasswordPage();
    void buildGeneralPage();
    void buildOtherPage();
    void connectHandlers();

    OptionsHost* host_ = nullptr;
};

}  // namespace lumaq
