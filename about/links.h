#pragma once
// The help menu's entries that open the about box or hand one of the maker's addresses to
// the desktop. Every address lives here; they are placeholders on reserved example domains.

#include <QString>

class QWidget;

namespace lumaq::links {

// The web site the four web entries share, and the paths they open on it.
QString webSite();
QString downloadPage();
QString homePage();
QString guestBookPage();
QString eCardPage();
// The maker's mail address, shown in the about box; the mail entry writes to it.
QString mailAddress();
QString mailLink();
// The web address the about box shows, a value of its own.
QString shownWebSite();

}  // namespace lumaq::links

namespace lumaq {

// The commands behind the help menu's about entry and its five link entries.
class LinkCommands {
  public:
    // `owner`: the window that owns each about box while it is shown.
    explicit LinkCommands(QWidget* owner) : owner_(owner) {}

    // A fresh about box, shown modally and gone when it closes.
    void showAbout();
    void openDownloadPage();
    void openHomePage();
    void openGuestBook();
    void writeMail();
    void sendECard();

  private:
    QWidget* owner_;
};

}  // namespace lumaq
