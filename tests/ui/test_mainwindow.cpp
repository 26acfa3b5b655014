// The main window's structure: controls, the command table, the secondary windows, start-up
// state, and the conventions of program-made state changes.

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>
#include <map>

#include "about/about.h"
#include "app/optionform.h"
#include "app/passform.h"
#include "compress/askformat.h"
#include "compress/fileexist.h"
#include "files/askdir.h"
#include "imaging/formats.h"
#include "platform/picturepane.h"
#include "platform/toolbutton.h"
#include "uitest.h"
#include "viewing/fullscreen.h"

namespace lumaq::uitest {
namespace {

// One entry of a menu or toolbar, in order. An empty caption with kind Separator is a line.
enum class Kind { Item, Check, Separator, Submenu };
// One expected row, read by expectMenu and by the toolbar test. Kind and enabled default to a
// plain, enabled entry, so three strings are enough for most rows; a disabled plain entry has to
// spell out Kind::Item to reach the last field.
struct Entry {
    const char* name;
    const char* caption;  // menu caption, or a toolbar button's hint
    // The shortcut in portable text, such as "Ctrl+O"; an empty string stands for no shortcut. The
    // toolbar test does not read it.
    const char* key;
    Kind kind = Kind::Item;
    bool enabled = true;
};

// A row's index is its position in the menu, so moving an entry in the form means moving its row
// here. Separators carry their names too, because expectMenu compares the object name before it
// skips the rest.
const std::vector<Entry> kFileMenu = {
    {"O1", "快速打開目錄(&O)", "Ctrl+O"},
    {"newdir", "新建目錄(&N)", "Ctrl+N"},
    {"N21", "", "", Kind::Separator},
    {"N5", "保存壓縮圖像(&S)", "Ctrl+S", Kind::Item, false},
    {"N6", "另存壓縮圖像為...(&A)", "Ctrl+A", Kind::Item, false},
    {"N3", "", "", Kind::Separator},
    {"N22", "刪除(&D)", "Del"},
    {"copytoitem", "複製到(&C)...", "Ctrl+C"},
    {"movetoitem", "移動到(&M)...", "Ctrl+X"},
    {"renameitem", "更名(&R)", "Ctrl+R"},
    {"refreshitem", "刷新文件列表(&F)", "Ctrl+F"},
    {"convertitem", "轉換原圖像格式為...(&V)", "Ctrl+V"},
    {"N2", "", "", Kind::Separator},
    {"closeitem", "退出(&Q)", "Ctrl+Q"},
};
const std::vector<Entry> kCompressMenu = {
    {"grayitem", "灰度(&G)", "Ctrl+G", Kind::Check},
    {"batchitem", "批次處理(&B)", "Ctrl+B", Kind::Check},
    {"N11", "", "", Kind::Separator},
    {"M1", "開始壓縮(&P)", "F2"},
    {"R1", "重新壓縮", "F3"},
};
const std::vector<Entry> kOptionMenu = {
    {"N9", "系統設置", "F4"},
    {"N12", "", "", Kind::Separator},
    {"N16", "隱藏基本操作工具列", "F5"},
    {"N14", "隱藏壓縮比工具列", "F6"},
};
const std::vector<Entry> kHelpMenu = {
    {"helpitem", "幫助主題", "Ctrl+F1"},
    {"N10", "", "", Kind::Separator},
    {"aboutitem", "關於此軟件...(&A)", "F1"},
    {"N23", "", "", Kind::Separator},
    {"N24", "下載最新版本", ""},
    {"N25", "訪問[Quobel網站]", ""},
    {"N27", "給Quobel意見", ""},
    {"N26", "發送電子郵件給Quobel", ""},
    {"N28", "給Quobel發送賀卡", ""},
};
// The runs of spaces at the end of the first two captions belong to the expected text, as captions
// are compared whole. The entry on Ctrl+S is expected to be enabled here, while the two save
// entries of kFileMenu start disabled.
const std::vector<Entry> kPopupMenu1 = {
    {"popdelitem", "刪除     ", "Del"},
    {"popcopytoitem", "複製到       ", "Ctrl+C"},
    {"popmovetoitem", "移動到", "Ctrl+X"},
    {"poprenameitem", "改名", "Ctrl+R"},
    {"popconvertitem", "轉換原圖像格式為...", "Ctrl+V"},
    {"N15", "", "", Kind::Separator},
    {"popcompressitem", "保存壓縮圖像", "Ctrl+S"},
    {"poprefreshitem", "刷新文件列表", "Ctrl+F"},
    {"N13", "選項", "Ctrl+E"},
    {"N8", "", "", Kind::Separator},
    {"popcloseitem", "退出程序", "Ctrl+Q"},
};
// These three keys also stand in kFileMenu. The focus tests below rely on that overlap: the same
// key must reach this menu from the folder list and the main menu from elsewhere.
const std::vector<Entry> kPopupMenu2 = {
    {"N17", "快速進入目錄", "Ctrl+O"},
    {"N20", "快建目錄", "Ctrl+N"},
    {"N18", "", "", Kind::Separator},
    {"N19", "退出系統", "Ctrl+Q"},
};
// The captions here are tool tips. Separators need no name, since the toolbar test checks nothing
// about them but that they are separators.
const std::vector<Entry> kToolbar971 = {
    {"openbutton", "快速進入指定目錄", ""},
    {"savebutton", "保存壓縮圖像", "", Kind::Item, false},
    {"saveasbutton", "另存壓縮圖像為...", "", Kind::Item, false},
    {"compressbutton", "開始壓縮", ""},
    {"", "", "", Kind::Separator},
    {"delbutton", "刪除選定文件", ""},
    {"copytobutton", "複製選定文件到...", ""},
    {"movetobutton", "移動指定文件到...", ""},
    {"renamebutton", "更名選定文件...", ""},
    {"convertbutton", "轉換選定文件為新的圖像格式...", ""},
    {"", "", "", Kind::Separator},
    {"batchbutton", "批次處理模式", "", Kind::Check},
    {"graybutton", "黑白模式", "", Kind::Check},
    {"", "", "", Kind::Separator},
    {"fullbutton", "全螢幕查看原圖像", ""},
    {"fullcompress", "全螢幕查看壓縮後的圖像", ""},
    {"ToolbarButton976", "參數設置...", ""},
    {"helpbutton", "關於此軟體...", ""},
};

void expectMenu(const QList<QAction*>& actions, const std::vector<Entry>& expected,
                const char* menu) {
    // The size is asserted first because the loop indexes the actions by the table's rows. A
    // failed ASSERT leaves only this helper, so the calling test goes on to its next menu.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size())) << menu;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Entry& e = expected[i];
        const QAction* a = actions[static_cast<qsizetype>(i)];
        // Adds the menu and entry name to any failure in this round of the loop, which would
        // otherwise show only two differing values.
        SCOPED_TRACE(std::string(menu) + " / " + e.name);
        EXPECT_EQ(a->objectName().toStdString(), e.name);
        EXPECT_EQ(a->isSeparator(), e.kind == Kind::Separator);
        if (e.kind == Kind::Separator) {
            continue;
        }
        EXPECT_EQ(a->text().toStdString(), e.caption);
        // Portable text keeps the key names the same under every locale and platform, so they can
        // be compared with the literals in the tables.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText).toStdString(), e.key);
        EXPECT_EQ(a->isEnabled(), e.enabled);
        EXPECT_EQ(a->isCheckable(), e.kind == Kind::Check);
        // Holds for plain entries and check entries alike: no mode may be switched on when the
        // form has just been created.
        EXPECT_FALSE(a->isChecked());
    }
}

TEST_F(FormTest, MainMenuCarriesEveryEntryInOrder) {
    const QList<QAction*> top = form->MainMenu1->actions();
    // Guards the indexing below, where top[0] to top[3] are matched with the four submenus by
    // position.
    ASSERT_EQ(top.size(), 4);
    const std::vector<std::pair<QMenu*, const char*>> submenus = {{form->N1, "文件(&F)"},
                                                                  {form->N4, "壓縮(&C)"},
                                                                  {form->optionitem, "選項(&E)"},
                                                                  {form->N7, "幫助(&H)"}};
    for (std::size_t i = 0; i < submenus.size(); ++i) {
        EXPECT_EQ(top[static_cast<qsizetype>(i)]->menu(), submenus[i].first);
        EXPECT_EQ(submenus[i].first->title().toStdString(), submenus[i].second);
    }
    EXPECT_EQ(form->N1->objectName(), "N1");
    EXPECT_EQ(form->optionitem->objectName(), "optionitem");
    // The key of a submenu sits on its menu action and not on an entry inside it, so the tables
    // cannot cover it and it is checked here.
    EXPECT_EQ(form->optionitem->menuAction()->shortcut(), QKeySequence("Ctrl+E"));
    expectMenu(form->N1->actions(), kFileMenu, "N1");
    expectMenu(form->N4->actions(), kCompressMenu, "N4");
    expectMenu(form->optionitem->actions(), kOptionMenu, "optionitem");
    expectMenu(form->N7->actions(), kHelpMenu, "N7");
}

TEST_F(FormTest, PopupMenusCarryEveryEntryInOrder) {
    expectMenu(form->PopupMenu1->actions(), kPopupMenu1, "PopupMenu1");
    expectMenu(form->PopupMenu2->actions(), kPopupMenu2, "PopupMenu2");
    // This link is what gives the folder list its own context menu and keys; the key and menu
    // tests further down depend on it.
    EXPECT_EQ(form->dir->popupMenu(), form->PopupMenu2);
}

TEST_F(FormTest, BasicToolbarHasItsButtonsAndSeparators) {
    EXPECT_EQ(form->Toolbar971->windowTitle(), "基本工具檔");
    const QList<QAction*> actions = form->Toolbar971->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(kToolbar971.size()));
    for (std::size_t i = 0; i < kToolbar971.size(); ++i) {
        const Entry& e = kToolbar971[i];
        QAction* a = actions[static_cast<qsizetype>(i)];
        SCOPED_TRACE(std::to_string(i) + " " + e.name);
        if (e.kind == Kind::Separator) {
            EXPECT_TRUE(a->isSeparator());
            continue;
        }
        // The toolbar keeps actions, and the button belonging to one has to be asked for. The cast
        // gives null for a widget of another class, and the assertion then stops the test before
        // the pointer is used.
        auto* button = qobject_cast<ToolbarButton*>(form->Toolbar971->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName().toStdString(), e.name);
        EXPECT_EQ(button->toolTip().toStdString(), e.caption);
        EXPECT_EQ(button->isEnabled(), e.enabled);
        EXPECT_EQ(button->isCheckable(), e.kind == Kind::Check);
        EXPECT_FALSE(button->isDown());
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->size(), QSize(23, 22));
    }
    for (QToolBar* bar : {form->Toolbar971, form->Toolbar972}) {
        EXPECT_TRUE(bar->isMovable());
        EXPECT_TRUE(bar->isFloatable());
        EXPECT_EQ(form->toolBarArea(bar), Qt::TopToolBarArea);
    }
}

TEST_F(FormTest, SettingsToolbarHoldsTheQualityControls) {
    EXPECT_EQ(form->Toolbar972->windowTitle(), "設置工具檔");
    const QList<QAction*> actions = form->Toolbar972->actions();
    // Six places: the four controls in `order` at 0 to 3, a gap at 4 and the view-only box at 5.
    ASSERT_EQ(actions.size(), 6);
    const std::vector<QWidget*> order = {form->Label2, form->SpinEdit1, form->Label1,
                                         form->Button1};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(form->Toolbar972->widgetForAction(actions[static_cast<qsizetype>(i)]), order[i]);
    }
    // The gap has no member of its own in the form, so it is recognised only by its position and
    // its width of 24 pixels.
    EXPECT_EQ(form->Toolbar972->widgetForAction(actions[4])->width(), 24);
    EXPECT_EQ(form->Toolbar972->widgetForAction(actions[5]), form->onlyview);

    EXPECT_EQ(form->Label2->text(), "壓縮比");
    EXPECT_EQ(form->Label1->text(), "%");
    EXPECT_EQ(form->Button1->text(), "確定");
    EXPECT_EQ(form->SpinEdit1->minimum(), 0);
    EXPECT_EQ(form->SpinEdit1->maximum(), 100);
    EXPECT_EQ(form->SpinEdit1->value(), 70);
    EXPECT_EQ(form->SpinEdit1->toolTip(), "改變此大小可調整圖像的效果");
    EXPECT_EQ(form->onlyview->text(), "只看圖不壓縮");
    EXPECT_EQ(form->onlyview->toolTip(), "選中後可將此程序作為JPG圖像瀏覽器,而不作壓縮處理");
    EXPECT_FALSE(form->onlyview->isChecked());

    // Typing does not reach the value; the arrow keys do.
    form->show();
    form->SpinEdit1->setFocus();
    QTest::keyClicks(form->SpinEdit1, "5");
    EXPECT_EQ(form->SpinEdit1->value(), 70);
    // One step up from the untouched 70 gives 71. Had the typed 5 reached the value, the step
    // would have started from another number.
    QTest::keyClick(form->SpinEdit1, Qt::Key_Up);
    EXPECT_EQ(form->SpinEdit1->value(), 71);
}

TEST_F(FormTest, ControlsCarryTheirNamesTextsAndHints) {
    EXPECT_EQ(form->windowTitle(), "Lumaq 2.1");
    EXPECT_EQ(form->objectName(), "Form1");
    for (const char* name :
         {"Panel1",    "Panel2",      "drive",      "dir",        "Splitter2",
          "files",     "filterpanel", "fcb",        "Splitter1",  "ScrollBox1",
          "Image1",    "Splitter6",   "ScrollBox2", "Image2",     "Timer1",
          "MainMenu1", "PopupMenu1",  "PopupMenu2", "Toolbar971", "Toolbar972"}) {
        // The search is recursive and asks for plain QObject, because the list mixes nested
        // widgets with menus and a timer.
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
    }
    // The widths 177 and 10 checked here are the same ones that enter the preview width worked out
    // in StartStateFollowsTheCreationHandler.
    EXPECT_EQ(form->Panel1->width(), 177);
    EXPECT_EQ(form->Splitter1->width(), 10);
    EXPECT_EQ(form->Splitter6->width(), 10);
    EXPECT_EQ(form->Splitter2->height(), 10);
    EXPECT_EQ(form->files->height(), 362);
    EXPECT_EQ(form->files->toolTip(), "單擊放大--雙擊全螢幕觀看");
    EXPECT_EQ(form->files->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The first choice's mask: the three first types as they always were, then the later ones.
    EXPECT_TRUE(form->files->mask().startsWith("*.jpg;*.jpeg;*.gif;*.bmp;*.png"));
    EXPECT_EQ(form->Image1->hint(), "原圖像--單擊放大--雙擊全螢幕觀看");
    EXPECT_EQ(form->Image2->hint(), "壓縮後的圖像--點擊放大");
    EXPECT_EQ(form->Image1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form->Timer1->interval(), 20);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->compressing().savepicture.title, "另存為..");
    EXPECT_EQ(form->compressing().savepicture.defaultSuffix, "jpg");
    // Only the first five filters are pinned as literals, which leaves room for more formats
    // behind them. The whole list is compared with the format table in
    // EveryChoiceOfFormatsComesFromTheTable.
    EXPECT_EQ(form->compressing().savepicture.filters.mid(0, 5),
              QStringList({"All (*.jpg;*.bmp;*.gif)", "JPEG files(*.jpg)", "Bitmaps (*.bmp)",
                           "GIF files(*.gif)", "PNG files(*.png)"}));
    EXPECT_TRUE(form->compressing().savepicture.confirmOverwrite);
    // families() returns the names asked for and not the font the system found, so this holds on a
    // machine without that font. value(0) gives an empty string if the list is empty, which fails
    // the comparison without an index error.
    EXPECT_EQ(form->font().families().value(0), "細明體");
    EXPECT_EQ(form->font().pixelSize(), 12);
}

// The five choices as they always were, the first gaining the later types, which follow the
// three of JPG, BMP and GIF as choices of their own, before "All files".
TEST_F(FormTest, FilterBoxOffersItsChoicesAndSetsTheirMasks) {
    // Caption and mask are separate strings and need not agree in order: the first caption names
    // bmp before gif, its mask gif before bmp.
    const std::vector<std::pair<QString, QString>> choices = {
        {"Picture files(*.jpg;*.jpeg;*.bmp;*.gif;*.png)", "*.jpg;*.jpeg;*.gif;*.bmp;*.png"},
        {"JPG files(*.jpg;*.jpeg)", "*.jpg;*.jpeg"},
        {"BMP files(*.bmp)", "*.bmp"},
        {"GIF files(*.gif)", "*.gif"},
        {"PNG files(*.png)", "*.png"}};
    // The five choices above and the closing "All files" make six. With fewer, the last entry
    // would fall among the five that the loop checks.
    ASSERT_GE(form->fcb->count(), 6);
    form->fcb->setCurrentIndex(0);
    EXPECT_TRUE(form->files->mask().startsWith(choices[0].second));
    // Starts at 1 because choice 0 is only compared by its beginning; its mask may go on after
    // *.png.
    for (int i = 1; i < 5; ++i) {
        form->fcb->setCurrentIndex(i);
        EXPECT_EQ(form->files->mask(), choices[static_cast<std::size_t>(i)].second);
        { EXPECT_EQ(form->fcb->itemText(i), choices[static_cast<std::size_t>(i)].first); }
    }
    // Compared without the closing bracket, since further types may follow *.png inside it.
    EXPECT_TRUE(form->fcb->itemText(0).startsWith("Picture files(*.jpg;*.jpeg;*.bmp;*.gif;*.png"));
    const int last = form->fcb->count() - 1;
    EXPECT_EQ(form->fcb->itemText(last), "All files (*.*)");
    form->fcb->setCurrentIndex(last);
    EXPECT_EQ(form->files->mask(), "*.*");
}

// What each window offers comes from the table of formats: the filter box has one choice a
// format after the first, Save As one filter a format it writes, the conversion question one
// choice a format conversion writes.
TEST_F(FormTest, EveryChoiceOfFormatsComesFromTheTable) {
    const auto& all = formats::all();
    // The two extra entries are the combined choice at the front and "All files" at the end. A
    // table of four formats would give six entries, with format i at index i + 1.
    ASSERT_EQ(form->fcb->count(), static_cast<int>(all.size()) + 2);
    EXPECT_EQ(form->fcb->itemText(0), QString::fromStdString(formats::pictureListCaption()));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        EXPECT_EQ(form->fcb->itemText(at), QString::fromUtf8(all[i].listCaption));
        form->fcb->setCurrentIndex(at);
        // The mask is read straight after the index is set, with no event loop in between, so the
        // box has to pass its choice on within that call.
        EXPECT_EQ(form->files->mask(), QString::fromStdString(formats::maskOf(all[i])));
    }
    // The expected list is built in the order of the table, and comparing string lists checks
    // order as well as content.
    QStringList filters = {QString::fromStdString(formats::saveAsAllFilter())};
    for (const formats::PictureFormat* f : formats::saveAsFormats()) {
        filters << QString::fromUtf8(f->saveAsFilter);
    }
    EXPECT_EQ(form->compressing().savepicture.filters, filters);
    const auto targets = formats::convertTargets();
    const auto radios = form->askformatform->GroupBox1->findChildren<QRadioButton*>();
    // The equal count, together with finding each target by name below, shows that the box holds
    // no radio button beyond those for the targets.
    EXPECT_EQ(radios.size(), static_cast<qsizetype>(targets.size()));
    for (const formats::PictureFormat* f : targets) {
        // The object name is the type name with "radio" added, so a type name of "jpg" is looked
        // up as "jpgradio".
        auto* radio = form->askformatform->findChild<QRadioButton*>(
            QString::fromStdString(formats::typeName(*f) + "radio"));
        ASSERT_NE(radio, nullptr) << f->name;
        EXPECT_EQ(radio->text(), QString::fromUtf8(f->convertCaption));
        // A radio button's geometry is relative to the group box, while the box's own is relative
        // to the dialog. Moving the first by the box's position brings both into one system: a
        // button at (5, 15) in a box at (10, 20) is tested at (15, 35).
        EXPECT_TRUE(form->askformatform->GroupBox1->geometry().contains(
            radio->geometry().translated(form->askformatform->GroupBox1->pos())));
        // Checking one button releases the one before it, so targetExtension() has to follow each
        // change; it must answer with the first extension the format lists.
        radio->setChecked(true);
        EXPECT_EQ(form->askformatform->targetExtension(), f->extensions.front());
    }
    // The loop leaves its last target chosen; this puts the choice back on JPG.
    form->askformatform->jpgradio->setChecked(true);
}

// The preview width below works out as 800 - 177 - 10 + 1 = 614, halved to 307.
TEST_F(FormTest, StartStateFollowsTheCreationHandler) {
    EXPECT_TRUE(form->compressing().currentfile.empty());
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    // (client width - Panel1 - Splitter6 + 1) / 2 at the design width of 800.
    EXPECT_EQ(form->ScrollBox2->width(), (800 - 177 - 10 + 1) / 2);
    EXPECT_EQ(form->viewindex, 0);
    EXPECT_FALSE(form->compressing().batchmode);
    EXPECT_FALSE(form->popuppending);
    EXPECT_TRUE(form->Image1->bitmap().Empty());
    EXPECT_TRUE(form->Image2->bitmap().Empty());
}

TEST_F(FormTest, SecondaryWindowsExistHiddenInTheirOrder) {
    std::vector<std::pair<std::string, std::string>> found;
    // Only direct children count, so a dialog nested in another one is left out. Qt keeps children
    // in the order they were added, which makes the comparison with `expected` a check of the
    // creation order too.
    for (QDialog* d : form->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        found.emplace_back(d->objectName().toStdString(), d->windowTitle().toStdString());
        EXPECT_TRUE(d->isHidden());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"fileexist", "提示"},   {"askdirformex", "請選擇目標目錄"}, {"passform", "登錄"},
        {"optionform", "設置"},  {"askformatform", "詢問"},          {"about", "關於此軟體"},
        {"fullscreen", "全螢幕"}};
    EXPECT_EQ(found, expected);
    // The members are reached through pointers to a base class here, so the cast checks which
    // class was really created.
    EXPECT_NE(dynamic_cast<Tfileexist*>(form->fileexist), nullptr);
    EXPECT_NE(dynamic_cast<Tfullscreen*>(form->fullscreen), nullptr);
}

TEST_F(FormTest, ShownWindowHasTheFocusOnTheFileList) {
    form->show();
    // A widget holds the application's focus only while its window is active, so the window is
    // activated and waited for before the focus is read.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->files);
}

TEST_F(FormTest, ToolbarCommandsFollowTheToolbarsRealVisibility) {
    form->N14->trigger();
    // isHidden() is asked instead of isVisible() because the form is not shown in this test: a
    // child of an unshown window is not visible even when nobody has hidden it.
    EXPECT_TRUE(form->Toolbar972->isHidden());
    EXPECT_EQ(form->N14->text(), "顯示壓縮比  工具列");
    form->N14->trigger();
    EXPECT_FALSE(form->Toolbar972->isHidden());
    // Once the command has run, its caption has two spaces before the last word. The start caption
    // in kOptionMenu has none, so a round trip does not bring back the same text.
    EXPECT_EQ(form->N14->text(), "隱藏壓縮比  工具列");

    // Closed by the user from its own frame: the next use shows it again.
    form->Toolbar971->hide();
    // At this point the caption still offers to hide the toolbar. The command must go by the
    // toolbar's state, which is hidden, and so show it; a flag kept by the command itself would be
    // out of step.
    form->N16->trigger();
    EXPECT_FALSE(form->Toolbar971->isHidden());
    EXPECT_EQ(form->N16->text(), "隱藏基本操作工具列");
    form->N16->trigger();
    EXPECT_TRUE(form->Toolbar971->isHidden());
    EXPECT_EQ(form->N16->text(), "顯示基本操作工具列");
}

TEST_F(FormTest, ExitCommandsCloseTheWindow) {
    // The form is shown again in each round because the exit before it closed the window. Closing
    // must therefore only hide the form and not delete it.
    for (QAction* exit : {form->closeitem, form->popcloseitem, form->N19}) {
        form->show();
        ASSERT_TRUE(form->isVisible());
        exit->trigger();
        EXPECT_FALSE(form->isVisible()) << exit->objectName().toStdString();
    }
}

TEST_F(FormTest, QuickOpenAndOptionsShowTheirWindowsModally) {
    const QString before = form->dir->directory();
    std::filesystem::create_directory(path("sub"));
    // The callback moves the chooser to another folder before the window is cancelled, so the
    // check after the click shows that a cancelled choice is not taken over. Answers are queued
    // before the command that opens the window.
    dialogs->answerModal(mrCancel, [&](QDialog&) {
        form->askdirformex->dir->setDirectory(QString::fromStdString(path("sub")));
    });
    form->openbutton->click();
    EXPECT_EQ(form->dir->directory(), before);
    // This answer sets no folder. The final check on "sub" therefore also depends on the chooser
    // still standing where the cancelled round left it.
    dialogs->answer(mrOk);
    form->O1->trigger();
    dialogs->answer(mrOk);
    form->N9->trigger();
    // The calls are indexed below, so their number is asserted first: two for the chooser, one for
    // the options.
    ASSERT_EQ(dialogs->calls().size(), 3u);
    EXPECT_EQ(dialogs->calls()[0].windowName, "askdirformex");
    EXPECT_EQ(dialogs->calls()[0].caption, "請選擇目標目錄");
    EXPECT_EQ(dialogs->calls()[1].windowName, "askdirformex");
    EXPECT_EQ(dialogs->calls()[2].windowName, "optionform");
    EXPECT_EQ(dialogs->calls()[2].caption, "設置");
    EXPECT_EQ(dialogs->unanswered(), 0);
    // OK moves the main folder list to the chooser's folder; cancel did not.
    EXPECT_EQ(form->dir->directory(), QString::fromStdString(path("sub")));
}

// Keys: the main menu's anywhere in the window, the folder list's while it has the focus;
// none may be lost to a clash between the menus that show the same key.
TEST_F(FormTest, KeysReachTheirCommands) {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    // F6 belongs to N14 and Ctrl+G to grayitem, both in the main menu; the second must also press
    // the matching toolbar button.
    QTest::keyClick(form.get(), Qt::Key_F6);
    EXPECT_TRUE(form->Toolbar972->isHidden());
    QTest::keyClick(form.get(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(form->grayitem->isChecked());
    EXPECT_TRUE(form->graybutton->isDown());

    form->dir->setFocus();
    // Ctrl+O is on N17 in the folder list's menu and on O1 in the main menu. Qt triggers neither
    // of two actions whose equal shortcuts are both active, so each focus has to leave exactly one
    // of them; two recorded windows for two key presses show that it does.
    QTest::keyClick(form->dir, Qt::Key_O, Qt::ControlModifier);
    form->files->setFocus();
    QTest::keyClick(form->files, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs->calls().size(), 2u);
    EXPECT_EQ(dialogs->calls()[0].windowName, "askdirformex");
    EXPECT_EQ(dialogs->calls()[1].windowName, "askdirformex");

    form->dir->setFocus();
    // Comes last because it closes the window, after which no more keys could be tried.
    QTest::keyClick(form->dir, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible());
}

// The main menu's entries with a key, submenus and all.
std::vector<QAction*> keyedEntries(const QWidget& menu) {
    std::vector<QAction*> out;
    for (QAction* a : menu.actions()) {
        // A submenu is entered and its own key passed over, so the Ctrl+E of optionitem is not in
        // the result.
        if (a->menu() != nullptr) {
            const auto inner = keyedEntries(*a->menu());
            out.insert(out.end(), inner.begin(), inner.end());
        } else if (!a->shortcut().isEmpty()) {
            out.push_back(a);
        }
    }
    return out;
}

TEST_F(FormTest, MainMenuKeysActWhicheverControlHasTheFocus) {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    // Every keyed entry, of the main menu and of the folder list's, counts its runs instead of
    // running its command; all are enabled, so only the focus decides.
    std::map<QAction*, int> runs;
    const std::vector<QAction*> entries = keyedEntries(*form->MainMenu1);
    // Eleven keyed entries in the file menu, four in the compress menu, three in the options and
    // two in the help menu. A new entry with a key changes this number.
    ASSERT_EQ(entries.size(), 20u);
    std::vector<QAction*> counted = entries;
    for (QAction* a : form->PopupMenu2->actions()) {
        if (!a->shortcut().isEmpty()) {
            counted.push_back(a);
        }
    }
    for (QAction* a : counted) {
        // Null for receiver and slot removes every connection of the signal, so no key press below
        // opens a window, deletes a file or closes the form.
        QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        // The two save entries start disabled, and a disabled action ignores its shortcut.
        a->setEnabled(true);
        QObject::connect(a, &QAction::triggered, a, [&runs, a] { ++runs[a]; });
    }

    std::vector<QWidget*> controls;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // Child dialogs are found by the recursive search too and are dropped by the window()
        // test. A widget with a focus proxy would hand the focus on, and the assertion on the
        // focused widget below would then fail.
        if (w->window() == form.get() && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::ClickFocus) != 0 && w->focusProxy() == nullptr) {
            controls.push_back(w);
        }
    }
    // At least the lists, both boxes of the browser, the quality box, its button and the
    // view-only box.
    ASSERT_GE(controls.size(), 7u);
    for (QWidget* control : controls) {
        control->setFocus();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, control) << control->metaObject()->className();
        const std::string where = control->objectName().isEmpty()
                                      ? std::string(control->metaObject()->className()) + " in " +
                                            control->parentWidget()->objectName().toStdString()
                                      : control->objectName().toStdString();
        for (QAction* entry : entries) {
            // The folder list's own menu takes its keys while it has the focus.
            QAction* expected = entry;
            // For the folder list the entry with the same key in its own menu is expected instead:
            // Ctrl+O, Ctrl+N and Ctrl+Q go to N17, N20 and N19. The other seventeen keys still
            // belong to the main menu.
            if (control == form->dir) {
                for (QAction* own : form->PopupMenu2->actions()) {
                    if (!own->shortcut().isEmpty() && own->shortcut() == entry->shortcut()) {
                        expected = own;
                    }
                }
            }
            runs.clear();
            // Takes the first key combination of the sequence, which is enough because each
            // shortcut in these menus is a single press.
            const QKeyCombination key = entry->shortcut()[0];
            QTest::keyClick(focused, key.key(), key.keyboardModifiers());
            EXPECT_EQ(runs[expected], 1)
                << where << ": " << entry->shortcut().toString().toStdString();
            // The sum catches a second action running beside the right one. If Ctrl+O ran both O1
            // and N17, the expected count would still be 1 but the sum would be 2.
            int all = 0;
            for (const auto& [action, count] : runs) {
                all += count;
            }
            EXPECT_EQ(all, 1) << where << ": " << entry->shortcut().toString().toStdString();
            // A key may move the focus as a side effect, and the next entry has to be tried from
            // the same control.
            if (QApplication::focusWidget() != focused) {
                focused->setFocus();
            }
        }
    }
}

// A right click or the menu key on every widget of the main window (and of the options
// dialog): only the folder list opens a menu, its own. Qt's menus (the toolbar list of the
// main window, a text field's edit menu, a scroll bar's) never open.
TEST_F(FormTest, NoMenuOpensButTheProgramsOwn) {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Its widgets are children of the form and so are found by the search below, but the loop
    // skips invisible ones; the dialog has to be on screen to be covered.
    form->optionform->show();

    std::vector<std::string> opened;
    int ownOpened = 0;
    QWidget* target = nullptr;
    // Captures `target` by reference, so the timer's handler names the widget being tried at the
    // moment it fires.
    const auto describe = [&target] {
        return std::string(target->metaObject()->className()) + " " +
               target->objectName().toStdString() + " in " +
               (target->parentWidget() != nullptr
                    ? target->parentWidget()->objectName().toStdString()
                    : std::string("-"));
    };
    // Menus that run their own loop are closed from inside it.
    QTimer closer;
    // A menu run with exec() keeps sendEvent() from returning until it closes. Its inner loop
    // still serves timers, so this one records the menu and closes it; without that the test would
    // hang.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            opened.push_back(describe() + " (modal)");
            popup->close();
        }
    });
    closer.start(20);

    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.push_back(form.get());
    for (QWidget* w : widgets) {
        // Menus are skipped because they are themselves widgets under the form and not places
        // where a user would ask for one.
        if (!w->isVisible() || qobject_cast<QMenu*>(w) != nullptr) {
            continue;
        }
        target = w;
        for (auto reason : {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
            const QPoint at = w->rect().center();
            QContextMenuEvent event(reason, at, w->mapToGlobal(at));
            // sendEvent() delivers at once. Qt passes a context menu event that a widget ignores
            // on to its parent, so the menu found afterwards may come from further up, though it
            // is recorded under the widget that was tried.
            QApplication::sendEvent(w, &event);
            if (QWidget* popup = QApplication::activePopupWidget()) {
                if (popup == form->PopupMenu2 && (w == form->dir || w == form->dir->viewport())) {
                    ++ownOpened;
                } else {
                    opened.push_back(describe());
                }
                // Closed at once, so that the next event does not find this popup still active and
                // count it again.
                popup->close();
            }
        }
    }
    form->optionform->hide();
    // Comparing with an empty list instead of testing for emptiness makes a failure print which
    // widgets opened a menu.
    EXPECT_EQ(opened, std::vector<std::string>{});
    // The mouse and the keyboard reason on the folder list alone give two; its viewport may add to
    // that.
    EXPECT_GE(ownOpened, 2);
}

TEST_F(FormTest, QuitKeyOutsideTheFolderListUsesTheMainMenu) {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->files->setFocus();
    // The counterpart of the Ctrl+Q press in KeysReachTheirCommands: with the file list focused,
    // N19 is out of reach and closeitem has to answer.
    QTest::keyClick(form->files, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FormTest, ProgramMadeStateChangesFollowTheConventions) {
    // A disabled toggle clicked by the program flips and runs its handler.
    form->graybutton->setEnabled(false);
    form->graybutton->clickByProgram();
    EXPECT_TRUE(form->graybutton->isDown());
    EXPECT_TRUE(form->grayitem->isChecked());

    // Setting the down state or the check mark from code runs nothing.
    form->graybutton->setChecked(false);
    // The button was released from code and the menu entry keeps its check mark, so the two differ
    // here on purpose. After the entry is cleared and set again the button must still be up.
    EXPECT_TRUE(form->grayitem->isChecked());
    form->grayitem->setChecked(false);
    form->grayitem->setChecked(true);
    EXPECT_FALSE(form->graybutton->isDown());

    // Setting view only to the state it has runs nothing (its handler would enable Save).
    form->onlyview->setChecked(false);
    // The box starts unchecked, so the call above changes nothing. An enabled Save button would
    // reveal that the handler had run anyway.
    EXPECT_FALSE(form->savebutton->isEnabled());
    // This is a real change, so here the handler does run from code, unlike for the grey button
    // and its entry: it hides the preview and its splitter.
    form->onlyview->setChecked(true);
    EXPECT_TRUE(form->ScrollBox2->isHidden());
    EXPECT_TRUE(form->Splitter6->isHidden());
}

TEST_F(FormTest, GreyMenuEntryAndButtonAlwaysAgree) {
    // trigger() acts as a user's choice and runs the handler, in contrast to setChecked() in the
    // test above, so both controls must move together.
    form->grayitem->trigger();
    EXPECT_TRUE(form->grayitem->isChecked());
    EXPECT_TRUE(form->graybutton->isDown());
    form->show();
    QTest::mouseClick(form->graybutton, Qt::LeftButton);
    EXPECT_FALSE(form->graybutton->isDown());
    EXPECT_FALSE(form->grayitem->isChecked());
    // Two runs in a row must lead back to the unchecked state in both controls; if one of them
    // missed a step, they would end up different.
    form->grayitem->trigger();
    form->grayitem->trigger();
    EXPECT_FALSE(form->grayitem->isChecked());
    EXPECT_FALSE(form->graybutton->isDown());
}

}  // namespace
}  // namespace lumaq::uitest
