#include "about/links.h"

#include <memory>

#include "about/about.h"
#include "platform/dialogs.h"
#include "platform/shell.h"

namespace lumaq::links {

QString webSite() {
    return QStringLiteral("https://www.example.com");
}

QString downloadPage() {
    return webSite() + QStringLiteral("/html/download.html");
}

QString homePage() {
    return webSite() + QStringLiteral("/html/index.htm");
}

QString guestBookPage() {
    return webSite() + QStringLiteral("/html/guestbook.html");
}

QString eCardPage() {
    return webSite() + QStringLiteral("/postcard/index.html");
}

QString mailAddress() {
    return QStringLiteral("quobel@example.com");
}

QString mailLink() {
    return QStringLiteral("mailto:") + mailAddress();
}

QString shownWebSite() {
    return QStringLiteral("https://quobel.example.org/");
}

}  // namespace lumaq::links

namespace lumaq {

void LinkCommands::showAbout() {
    // Nothing of an earlier box survives: each opening builds the box anew.
    auto box = std::make_unique<Tabout>(owner_);
    dialogs().showModal(*box);
}

// The shell's answer is not reported: a target it cannot open is the desktop's to explain.
void LinkCommands::openDownloadPage() {
    shell().openTarget(links::downloadPage());
}

void LinkCommands::openHomePage() {
    shell().openTarget(links::homePage());
}

void LinkCommands::openGuestBook() {
    shell().openTarget(links::guestBookPage());
}

void LinkCommands::writeMail() {
    shell().openTarget(links::mailLink());
}

void LinkCommands::sendECard() {
    shell().openTarget(links::eCardPage());
}

}  // namespace lumaq
