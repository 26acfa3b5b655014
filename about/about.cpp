/*
 * Builds the about box from fixed pixel geometry and fills it while constructing, so nothing is
 * loaded later. The picture is read from the program's resources, decoded by the GIF reader and
 * moved into the picture view, while the memo gets its text from fixed lines and two addresses in
 * links. Showing the box centres it and gives the button the focus; pressing the button accepts
 * the dialog, which ends a modal run.
 */
#include "about/about.h"

#include <QFile>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <memory>
#include <vector>

#include "about/links.h"
#include "gif/giffile.h"
#include "imaging/memorystream.h"
#include "platform/errorguard.h"
#include "platform/picturepane.h"
#include "platform/prompt.h"

namespace lumaq {

namespace {

// The title picture kept with the program, through the program's own GIF reader.
TBitmap titlePicture() {
    // A resource that cannot be opened gives a default-constructed bitmap instead of an error, so
    // the constructor goes on and lays out the rest of the box.
    QFile file(QStringLiteral(":/about/title.gif"));
    if (!file.open(QIODevice::ReadOnly)) {
        return TBitmap();
    }
    const QByteArray bytes = file.readAll();
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TGifFile gif;
    gif.LoadFromStream(stream);
    return std::move(*gif.ToBitmap());
}

QStringList memoLines() {
    return {
        QStringLiteral("         關於此軟體"),
        QString(),
        QStringLiteral("如果您喜歡這個軟體，歡迎給作者寄一張電子賀卡。"),
        QStringLiteral("電子郵件：") + links::mailAddress(),
        QStringLiteral("網站：") + links::shownWebSite(),
    };
}

}  // namespace

Tabout::Tabout(QWidget* parent)
    : QDialog(parent,
              kFixedDialogFrame | Qt::WindowSystemMenuHint | Qt::WindowContextHelpButtonHint) {
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral("關於此軟體"));
    setFixedSize(634, 292);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(5, 5, 303, 228);

    Image1 = new PictureView(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    TBitmap picture = titlePicture();
    // The size has to be read before the next line moves the bitmap into the view; after that,
    // picture no longer holds anything to measure.
    Image1->setGeometry(6, 6, picture.Width(), picture.Height());
    Image1->setBitmap(std::move(picture));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(320, 5, 305, 228);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(memoLines().join(u'\n'));

    Button1 = new QPushButton(QStringLiteral("確定(&O)"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(554, 250, 71, 27);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
}

void Tabout::Button1Click() {
    accept();
}

void Tabout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Both centres are taken from rectangles that count from zero: this 634 x 292 box has its
    // centre at (316, 145), so on a 1920 x 1040 area at the origin, centred on (959, 519), it
    // moves to (643, 374).
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    Button1->setFocus();
}

}  // namespace lumaq
