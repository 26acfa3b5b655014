/*
 * Builds the options dialog from fixed coordinates, with password, general and slider pages in a
 * tab widget, and keeps its controls in step. On the slider page each number is held three times,
 * in a slider, an up-down and a read-only edit, and a change to one is passed on to the others by
 * the handlers. The compression ratio goes to the host while it is being moved; the view-only flag
 * and the slideshow interval go only on OK, once the two password entries match. Without a host
 * the values stay in the controls.
 */
#include "app/optionform.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <optional>

#include "app/optionshost.h"
#include "platform/dialogs.h"
#include "platform/errorguard.h"
#include "platform/prompt.h"
#include "platform/updown.h"
#include "platform/wipe.h"
#include "settings/options.h"

namespace lumaq {
namespace {

// Counted in characters: QLineEdit cuts typed or pasted text after the tenth.
constexpr int kPasswordLength = 10;

// Hands back the same pointer with its own type, so a widget can be created, named and stored in
// one expression.
template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* label(QWidget* page, const char* name, const QString& text, int x, int y) {
    auto* l = named(new QLabel(text, page), name);
    l->move(x, y);
    l->adjustSize();
    return l;
}

QLineEdit* passwordEdit(QWidget* page, const char* name, int x, int y) {
    auto* edit = named(new QLineEdit(page), name);
    edit->setGeometry(x, y, 161, 21);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    edit->setMaxLength(kPasswordLength);
    // Starts in the state of the need check box, because no toggled signal is connected yet when
    // the pages are built.
    edit->setEnabled(options::kPassNeeded.on);
    return edit;
}

QSlider* trackBar(QWidget* page, const char* name, options::Scale scale, int x, int y, int width) {
    auto* bar = named(new QSlider(Qt::Horizontal, page), name);
    bar->setGeometry(x, y, width, 30);
    // The range must come before the value: a new QSlider spans 0 to 99 and would clamp a design
    // value of 120 to 99.
    bar->setRange(scale.min, scale.max);
    bar->setValue(scale.design);
    bar->setTickPosition(QSlider::NoTicks);
    return bar;
}

QLineEdit* numberEdit(QWidget* page, const char* name, int x, int y) {
    auto* edit = named(new QLineEdit(page), name);
    edit->setGeometry(x, y, 41, 21);
    edit->setReadOnly(true);
    return edit;
}

UpDown* upDown(QWidget* page, const char* name, options::Scale scale, QLineEdit* edit) {
    auto* arrows = named(new UpDown(page), name);
    // Sits flush against the edit's right side, so the edit needs its geometry first: an edit at x
    // 352, 41 wide, puts the arrows at 393 to 409, just short of the unit label at 414.
    arrows->setGeometry(edit->x() + edit->width(), edit->y(), 16, edit->height());
    arrows->setRange(scale.min, scale.max);
    arrows->setPosition(scale.design);
    arrows->setAssociate(edit);
    return arrows;
}

// The number an attached edit shows (always the digits its up-down wrote).
std::optional<int> shownNumber(const QLineEdit* edit) {
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

Toptionform::Toptionform(QWidget* parent) : QDialog(parent, kFixedDialogFrame) {
    setObjectName(QStringLiteral("optionform"));
    setWindowTitle(QStringLiteral("設置"));
    setFixedSize(447, 248);

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    PageControl1->setGeometry(0, 0, 447, 217);
    buildPasswordPage();
    buildGeneralPage();
    buildOtherPage();
    // Opens on the slider page; ts3 exists only after buildOtherPage.
    PageControl1->setCurrentWidget(ts3);

    Button1 = named(new QPushButton(QStringLiteral("確定"), this), "Button1");
    Button1->setGeometry(281, 221, 75, 25);
    Button1->setDefault(true);
    Button2 = named(new QPushButton(QStringLiteral("取消"), this), "Button2");
    Button2->setGeometry(365, 221, 75, 25);
    // Keeps Button1 the default button even while Button2 has the focus.
    Button2->setAutoDefault(false);

    connectHandlers();
}

void Toptionform::buildPasswordPage() {
    // Created without a parent; addTab hands the page to the tab widget, which then owns it and
    // its controls.
    ts1 = named(new QWidget, "ts1");
    PageControl1->addTab(ts1, QStringLiteral("口令設置"));
    need = named(new QCheckBox(QStringLiteral("我需要設置進入口令"), ts1), "need");
    need->setChecked(options::kPassNeeded.on);
    need->move(24, 24);
    need->adjustSize();
    Label1 = label(ts1, "Label1", QStringLiteral("輸入口令："), 48, 67);
    pass1 = passwordEdit(ts1, "pass1", 128, 64);
    Label2 = label(ts1, "Label2", QStringLiteral("口令確認："), 48, 107);
    pass2 = passwordEdit(ts1, "pass2", 128, 104);
    smallestfile = named(new QCheckBox(QStringLiteral("最小文件（較慢）"), ts1), "smallestfile");
    smallestfile->setChecked(options::kSmallestFile.on);
    smallestfile->move(24, 144);
    smallestfile->adjustSize();
}

void Toptionform::buildGeneralPage() {
    ts2 = named(new QWidget, "ts2");
    PageControl1->addTab(ts2, QStringLiteral("綜合設置"));
    ifonlyview =
        named(new QCheckBox(QStringLiteral("只查看圖象，而不壓縮圖象"), ts2), "ifonlyview");
    ifonlyview->setChecked(options::kOnlyView.on);
    ifonlyview->move(24, 32);
    ifonlyview->adjustSize();
    ifinitdir =
        named(new QCheckBox(QStringLiteral("啟動時進入上次離開時的目錄。"), ts2), "ifinitdir");
    ifinitdir->setChecked(options::kIfLastDirectory.on);
    ifinitdir->move(24, 72);
    ifinitdir->adjustSize();
}

void Toptionform::buildOtherPage() {
    ts3 = named(new QWidget, "ts3");
    PageControl1->addTab(ts3, QStringLiteral("其他設置"));
    Label3 = label(ts3, "Label3", QStringLiteral("壓縮比:"), 16, 36);
    TrackBar1 = trackBar(ts3, "TrackBar1", options::kCompressionRatio.scale, 128, 28, 217);
    Edit1 = numberEdit(ts3, "Edit1", 352, 32);
    UpDown1 = upDown(ts3, "UpDown1", options::kCompressionRatio.scale, Edit1);
    Label5 = label(ts3, "Label5", QStringLiteral("%"), 414, 36);
    Label4 = label(ts3, "Label4", QStringLiteral("自動播放時間間隔："), 16, 100);
    TrackBar2 = trackBar(ts3, "TrackBar2", options::kSlideDelay.scale, 128, 92, 217);
    Edit2 = numberEdit(ts3, "Edit2", 352, 96);
    UpDown2 = upDown(ts3, "UpDown2", options::kSlideDelay.scale, Edit2);
    Label6 = label(ts3, "Label6", QStringLiteral("秒"), 414, 100);
}

// Runs after the pages and buttons are built, so setting the design values calls no handler and
// each handler finds its controls in place.
void Toptionform::connectHandlers() {
    auto run = [this](void (Toptionform::*handler)()) {
        // Drops the signal's argument; the handlers read the current state from the controls
        // instead.
        return [this, handler] { guarded([&] { (this->*handler)(); }); };
    };
    connect(need, &QCheckBox::toggled, this, run(&Toptionform::needClick));
    connect(TrackBar1, &QSlider::valueChanged, this, run(&Toptionform::TrackBar1Change));
    connect(TrackBar2, &QSlider::valueChanged, this, run(&Toptionform::TrackBar2Change));
    connect(UpDown1, &UpDown::changing, this, run(&Toptionform::UpDown1Changing));
    connect(UpDown2, &UpDown::changing, this, run(&Toptionform::UpDown2Changing));
    connect(Edit1, &QLineEdit::textChanged, this, run(&Toptionform::Edit1Change));
    connect(Edit2, &QLineEdit::textChanged, this, run(&Toptionform::Edit2Change));
    connect(Button1, &QPushButton::clicked, this, run(&Toptionform::Button1Click));
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void Toptionform::needClick() {
    const bool ticked = need->isChecked();
    pass1->setEnabled(ticked);
    pass2->setEnabled(ticked);
    // Focus moves only when the box is ticked on screen. A change made while the dialog is hidden
    // just enables or disables the edits.
    if (ticked && isVisible()) {
        pass1->setFocus();
        pass1->selectAll();
    }
}

// The round trip through the up-down and the edit ends here: QSlider signals only a real change,
// so setValue(80) on a slider already at 80 calls nothing.
void Toptionform::TrackBar1Change() {
    UpDown1->setPosition(TrackBar1->value());
    if (host_ != nullptr) {
        host_->setQuality(TrackBar1->value());
    }
}

void Toptionform::UpDown1Changing() {
    // If this moves the slider, TrackBar1Change runs first and sends the same quality, so the host
    // can get one value twice in a row.
    TrackBar1->setValue(UpDown1->position());
    if (host_ != nullptr) {
        host_->setQuality(UpDown1->position());
    }
}

void Toptionform::Edit1Change() {
    // Text that is no number, the empty text included, leaves the slider and up-down as they were.
    if (const auto value = shownNumber(Edit1)) {
        UpDown1->setPosition(*value);
        TrackBar1->setValue(*value);
    }
}

// Unlike the compression ratio, the new interval is not sent to the host here; Button1Click does
// that.
void Toptionform::TrackBar2Change() {
    UpDown2->setPosition(TrackBar2->value());
}

void Toptionform::UpDown2Changing() {
    TrackBar2->setValue(UpDown2->position());
}

void Toptionform::Edit2Change() {
    if (const auto value = shownNumber(Edit2)) {
        UpDown2->setPosition(*value);
        TrackBar2->setValue(*value);
    }
}

void Toptionform::Button1Click() {
    // Compared even when the edits are disabled, and two empty entries match. On a mismatch the
    // dialog stays open and nothing below runs.
    if (pass1->text() != pass2->text()) {
        dialogs().messageBox(QStringLiteral("对不起，您输入的两次口令不一致哟！"),
                             QStringLiteral("錯誤！"), MessageButtons::Ok);
        // A disabled edit cannot take the focus, which is the case while need is unticked.
        if (pass1->isEnabled()) {
            pass1->setFocus();
            pass1->selectAll();
        }
        return;
    }
    if (host_ != nullptr) {
        host_->setViewOnly(ifonlyview->isChecked());
        // The up-down counts seconds and the host takes milliseconds: 5 becomes 5000.
        host_->setSlideshowInterval(UpDown2->position() * 1000);
    }
    done(mrOk);
}

// Neither Button1Click nor cancelling calls this, so both entries keep their text after the dialog
// closes, until the caller has read what it needs and wipes them.
void Toptionform::wipePasswords() {
    wipeText(*pass1);
    wipeText(*pass2);
}

}  // namespace lumaq
