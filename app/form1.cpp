/*
 * Builds the main window and routes its events to the objects that do the work. The constructor
 * creates menus, toolbars, the browser column and the two picture panes, then the command objects
 * that work on them, and connects signals last. Handlers run through guarded and mostly forward to
 * compressing_, filing_, linking_, panes_ or viewer_. Choosing a folder updates the file list;
 * selecting a file loads it and refreshes the preview. createSecondaryWindows must run after the
 * constructor, since the dialogs and the viewer exist only from then on, while settings are read
 * at the first show and written at closing.
 */
#include "app/form1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <optional>

#include "about/about.h"
#include "about/links.h"
#include "app/optionform.h"
#include "app/passform.h"
#include "app/settingsstore.h"
#include "compress/askformat.h"
#include "compress/compresscommands.h"
#include "compress/core/preview.h"
#include "compress/fileexist.h"
#include "files/askdir.h"
#include "files/filecommands.h"
#include "imaging/errors.h"
#include "imaging/formats.h"
#include "platform/cursor.h"
#include "platform/errorguard.h"
#include "platform/filelist.h"
#include "platform/folderlist.h"
#include "platform/menukeys.h"
#include "platform/picturepane.h"
#include "platform/spinedit.h"
#include "platform/splitter.h"
#include "platform/toolbutton.h"
#include "platform/updown.h"
#include "settings/settingstable.h"
#include "viewing/fullscreen.h"
#include "viewing/panes.h"
#include "viewing/viewer.h"

namespace lumaq {

namespace {

// Gives the bytes the file system uses for the name, which the parts working with std::string
// paths need, rather than the text shown on screen.
std::string toPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QKeySequence ctrl(Qt::Key key) {
    return QKeySequence(Qt::CTRL | key);
}

// A toolbar separator of a given width, drawn as an etched line in its middle.
QWidget* separatorOf(int width, QWidget* parent) {
    // The holder has the full width and the thin line is centred in it, so the gap around the line
    // is part of the separator; its parent deletes it together with its layout.
    auto* holder = new QWidget(parent);
    holder->setFixedWidth(width);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line, 0, Qt::AlignHCenter);
    return holder;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Lumaq 2.1"));
    resize(800, 599);

    // The order matters: MenuKeys needs the finished menu bar, buildBrowser hangs PopupMenu2 and
    // its actions on the folder list, and buildPanes adds to the row layout that buildBrowser
    // installs.
    buildMenus();
    new MenuKeys(*this, *MainMenu1);
    buildToolbars();
    buildBrowser();
    buildPanes();
    // The values are matched by position, so they must follow the order of the members they fill.
    // The nulls at the end belong to windows that are not built yet; createSecondaryWindows
    // supplies fileexist, askformatform and smallestfile.
    compressControls_ = {
        files,    ScrollBox1, Image1,       Splitter6,  ScrollBox2,  Image2,     SpinEdit1,
        onlyview, savebutton, saveasbutton, graybutton, batchbutton, fullbutton, fullcompress,
        N5,       N6,         grayitem,     batchitem,  nullptr,     nullptr,    nullptr};
    // These objects are made before any signal is connected, because the handlers use them without
    // testing for null.
    compressing_ = std::make_unique<CompressCommands>(*this);
    filing_ = std::make_unique<FileCommands>(*this);
    linking_ = std::make_unique<LinkCommands>(this);
    viewingControls_ = {Panel1,      Splitter1, ScrollBox1, Image1,   Splitter6,
                        ScrollBox2,  Image2,    files,      Panel2,   drive,
                        filterpanel, fcb,       onlyview,   MainMenu1};
    panes_ = std::make_unique<Panes>(*this);
    // Connecting only now keeps the initial setValue, setChecked and filter choice made during
    // building from running handlers. The folder set further down does need the connections, as
    // the file list and the drive box follow the folder list through its signal.
    connectCommands();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(20);
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    // The timer first fires once the event loop runs, and then about every 20 ms; its handler goes
    // straight to panes_, which exists by now.
    Timer1->start();

    // The list starts at the process's working folder (the home folder if that is gone).
    const QString start = QDir::currentPath();
    dir->setDirectory(start.isEmpty() || !QDir(start).exists() ? QDir::homePath() : start);
    files->setFocus();

    // Comes last because it uses panes_, compressing_ and the save controls.
    guarded([this] { FormCreate(); });
}

// Defined here, where the classes behind the owning pointers are complete, as deleting them
// requires.
TForm1::~TForm1() = default;

void TForm1::buildMenus() {
    // Entries appear in the order of these calls. The menu becomes the parent and so owns the
    // action; leaving out the key gives an empty sequence, that is, no shortcut.
    auto action = [](QWidget* menu, const char* name, const QString& caption,
                     const QKeySequence& key = {}) {
        auto* a = new QAction(caption, menu);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        menu->addAction(a);
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto submenu = [this](const char* name, const QString& caption) {
        QMenu* m = MainMenu1->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };

    // menuBar creates the bar on its first call and the window owns it; the submenu lambda above
    // relies on MainMenu1 being set before it is used.
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    N1 = submenu("N1", QStringLiteral("文件(&F)"));
    O1 = action(N1, "O1", QStringLiteral("快速打開目錄(&O)"), ctrl(Qt::Key_O));
    newdir = action(N1, "newdir", QStringLiteral("新建目錄(&N)"), ctrl(Qt::Key_N));
    N21 = separator(N1, "N21");
    N5 = action(N1, "N5", QStringLiteral("保存壓縮圖像(&S)"), ctrl(Qt::Key_S));
    N6 = action(N1, "N6", QStringLiteral("另存壓縮圖像為...(&A)"), ctrl(Qt::Key_A));
    N3 = separator(N1, "N3");
    N22 = action(N1, "N22", QStringLiteral("刪除(&D)"), QKeySequence(Qt::Key_Delete));
    copytoitem = action(N1, "copytoitem", QStringLiteral("複製到(&C)..."), ctrl(Qt::Key_C));
    movetoitem = action(N1, "movetoitem", QStringLiteral("移動到(&M)..."), ctrl(Qt::Key_X));
    renameitem = action(N1, "renameitem", QStringLiteral("更名(&R)"), ctrl(Qt::Key_R));
    refreshitem = action(N1, "refreshitem", QStringLiteral("刷新文件列表(&F)"), ctrl(Qt::Key_F));
    convertitem =
        action(N1, "convertitem", QStringLiteral("轉換原圖像格式為...(&V)"), ctrl(Qt::Key_V));
    N2 = separator(N1, "N2");
    closeitem = action(N1, "closeitem", QStringLiteral("退出(&Q)"), ctrl(Qt::Key_Q));

    N4 = submenu("N4", QStringLiteral("壓縮(&C)"));
    grayitem = action(N4, "grayitem", QStringLiteral("灰度(&G)"), ctrl(Qt::Key_G));
    // Checkable only lets the entry show a mark; the wrapper in connectCommands undoes the flip Qt
    // makes on a click, leaving the mark to the handler.
    grayitem->setCheckable(true);
    batchitem = action(N4, "batchitem", QStringLiteral("批次處理(&B)"), ctrl(Qt::Key_B));
    batchitem->setCheckable(true);
    N11 = separator(N4, "N11");
    M1 = action(N4, "M1", QStringLiteral("開始壓縮(&P)"), QKeySequence(Qt::Key_F2));
    R1 = action(N4, "R1", QStringLiteral("重新壓縮"), QKeySequence(Qt::Key_F3));

    optionitem = submenu("optionitem", QStringLiteral("選項(&E)"));
    // The submenu's own key exists and opens nothing.
    optionitem->menuAction()->setShortcut(ctrl(Qt::Key_E));
    N9 = action(optionitem, "N9", QStringLiteral("系統設置"), QKeySequence(Qt::Key_F4));
    N12 = separator(optionitem, "N12");
    N16 = action(optionitem, "N16", QStringLiteral("隱藏基本操作工具列"), QKeySequence(Qt::Key_F5));
    N14 = action(optionitem, "N14", QStringLiteral("隱藏壓縮比工具列"), QKeySequence(Qt::Key_F6));

    N7 = submenu("N7", QStringLiteral("幫助(&H)"));
    helpitem =
        action(N7, "helpitem", QStringLiteral("幫助主題"), QKeySequence(Qt::CTRL | Qt::Key_F1));
    N10 = separator(N7, "N10");
    aboutitem =
        action(N7, "aboutitem", QStringLiteral("關於此軟件...(&A)"), QKeySequence(Qt::Key_F1));
    N23 = separator(N7, "N23");
    N24 = action(N7, "N24", QStringLiteral("下載最新版本"));
    N25 = action(N7, "N25", QStringLiteral("訪問[Quobel網站]"));
    N27 = action(N7, "N27", QStringLiteral("給Quobel意見"));
    N26 = action(N7, "N26", QStringLiteral("發送電子郵件給Quobel"));
    N28 = action(N7, "N28", QStringLiteral("給Quobel發送賀卡"));

    // The file list's menu is opened by the program only. Its keys are shown, but as the menu
    // hangs nowhere they do not act; the main menu's entries with the same keys do.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    popdelitem =
        action(PopupMenu1, "popdelitem", QStringLiteral("刪除     "), QKeySequence(Qt::Key_Delete));
    popcopytoitem =
        action(PopupMenu1, "popcopytoitem", QStringLiteral("複製到       "), ctrl(Qt::Key_C));
    popmovetoitem = action(PopupMenu1, "popmovetoitem", QStringLiteral("移動到"), ctrl(Qt::Key_X));
    poprenameitem = action(PopupMenu1, "poprenameitem", QStringLiteral("改名"), ctrl(Qt::Key_R));
    popconvertitem = action(PopupMenu1, "popconvertitem", QStringLiteral("轉換原圖像格式為..."),
                            ctrl(Qt::Key_V));
    N15 = separator(PopupMenu1, "N15");
    popcompressitem =
        action(PopupMenu1, "popcompressitem", QStringLiteral("保存壓縮圖像"), ctrl(Qt::Key_S));
    poprefreshitem =
        action(PopupMenu1, "poprefreshitem", QStringLiteral("刷新文件列表"), ctrl(Qt::Key_F));
    N13 = action(PopupMenu1, "N13", QStringLiteral("選項"), ctrl(Qt::Key_E));
    N8 = separator(PopupMenu1, "N8");
    popcloseitem = action(PopupMenu1, "popcloseitem", QStringLiteral("退出程序"), ctrl(Qt::Key_Q));

    // The folder list's menu; the list itself makes its keys act while it has the focus.
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    N17 = action(PopupMenu2, "N17", QStringLiteral("快速進入目錄"), ctrl(Qt::Key_O));
    N20 = action(PopupMenu2, "N20", QStringLiteral("快建目錄"), ctrl(Qt::Key_N));
    N18 = separator(PopupMenu2, "N18");
    N19 = action(PopupMenu2, "N19", QStringLiteral("退出系統"), ctrl(Qt::Key_Q));
    // Limits these keys to the moment when the widget holding the actions has the focus;
    // buildBrowser adds them to dir. With the default window-wide context, Ctrl+O, Ctrl+N and
    // Ctrl+Q would compete with the main menu's entries for the same keys.
    for (QAction* a : PopupMenu2->actions()) {
        a->setShortcutContext(Qt::WidgetShortcut);
    }
}

void TForm1::buildToolbars() {
    Toolbar971 = new QToolBar(QStringLiteral("基本工具檔"), this);
    Toolbar971->setObjectName(QStringLiteral("Toolbar971"));
    Toolbar972 = new QToolBar(QStringLiteral("設置工具檔"), this);
    Toolbar972->setObjectName(QStringLiteral("Toolbar972"));
    for (QToolBar* bar : {Toolbar971, Toolbar972}) {
        bar->setMovable(true);
        bar->setFloatable(true);
        bar->setAllowedAreas(Qt::AllToolBarAreas);
        addToolBar(Qt::TopToolBarArea, bar);
    }

    // Adds each button to the first toolbar as it is made, so the order of the calls and of the
    // separators between them is the order on screen.
    auto button = [this](const char* name, const QString& hint, QStyle::StandardPixmap icon) {
        auto* b = new ToolbarButton(Toolbar971);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(icon));
        Toolbar971->addWidget(b);
        return b;
    };
    openbutton = button("openbutton", QStringLiteral("快速進入指定目錄"), QStyle::SP_DirOpenIcon);
    savebutton = button("savebutton", QStringLiteral("保存壓縮圖像"), QStyle::SP_DialogSaveButton);
    saveasbutton =
        button("saveasbutton", QStringLiteral("另存壓縮圖像為..."), QStyle::SP_DriveFDIcon);
    compressbutton = button("compressbutton", QStringLiteral("開始壓縮"), QStyle::SP_MediaPlay);
    Toolbar971->addSeparator();
    delbutton = button("delbutton", QStringLiteral("刪除選定文件"), QStyle::SP_TrashIcon);
    copytobutton =
        button("copytobutton", QStringLiteral("複製選定文件到..."), QStyle::SP_FileLinkIcon);
    movetobutton =
        button("movetobutton", QStringLiteral("移動指定文件到..."), QStyle::SP_ArrowRight);
    renamebutton = button("renamebutton", QStringLiteral("更名選定文件..."),
                          QStyle::SP_FileDialogDetailedView);
    convertbutton = button("convertbutton", QStringLiteral("轉換選定文件為新的圖像格式..."),
                           QStyle::SP_BrowserReload);
    Toolbar971->addSeparator();
    batchbutton =
        button("batchbutton", QStringLiteral("批次處理模式"), QStyle::SP_FileDialogListView);
    batchbutton->setCheckable(true);
    graybutton = button("graybutton", QStringLiteral("黑白模式"), QStyle::SP_DesktopIcon);
    graybutton->setCheckable(true);
    Toolbar971->addSeparator();
    fullbutton =
        button("fullbutton", QStringLiteral("全螢幕查看原圖像"), QStyle::SP_TitleBarMaxButton);
    fullcompress = button("fullcompress", QStringLiteral("全螢幕查看壓縮後的圖像"),
                          QStyle::SP_TitleBarNormalButton);
    ToolbarButton976 = button("ToolbarButton976", QStringLiteral("參數設置..."),
                              QStyle::SP_FileDialogContentsView);
    helpbutton =
        button("helpbutton", QStringLiteral("關於此軟體..."), QStyle::SP_MessageBoxQuestion);

    Label2 = new QLabel(QStringLiteral("壓縮比"), Toolbar972);
    Label2->setObjectName(QStringLiteral("Label2"));
    Toolbar972->addWidget(Label2);
    SpinEdit1 = new SpinEdit(Toolbar972);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    // The range is set before the value because a spin box starts with 0 to 99 and would cut a
    // larger value down.
    SpinEdit1->setRange(0, 100);
    SpinEdit1->setValue(options::kCompressionRatio.scale.design);
    SpinEdit1->setFixedWidth(47);
    SpinEdit1->setToolTip(QStringLiteral("改變此大小可調整圖像的效果"));
    Toolbar972->addWidget(SpinEdit1);
    Label1 = new QLabel(QStringLiteral("%"), Toolbar972);
    Label1->setObjectName(QStringLiteral("Label1"));
    Toolbar972->addWidget(Label1);
    Button1 = new QPushButton(QStringLiteral("確定"), Toolbar972);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Leaves 8 pixels beside the caption but never goes below 28: a caption 30 pixels wide gives
    // 38, one of 16 gives 28.
    Button1->setFixedWidth(
        std::max(28, Button1->fontMetrics().horizontalAdvance(Button1->text()) + 8));
    Toolbar972->addWidget(Button1);
    Toolbar972->addWidget(separatorOf(24, Toolbar972));
    onlyview = new QCheckBox(QStringLiteral("只看圖不壓縮"), Toolbar972);
    onlyview->setObjectName(QStringLiteral("onlyview"));
    onlyview->setChecked(options::kOnlyView.on);
    onlyview->setToolTip(QStringLiteral("選中後可將此程序作為JPG圖像瀏覽器,而不作壓縮處理"));
    Toolbar972->addWidget(onlyview);
}

// Lays out the left column from top to bottom and then the splitter beside it. The folder list is
// the stretching part; the file list has a fixed height that Splitter2 is handed to control, so
// what one gains the other loses.
void TForm1::buildBrowser() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedWidth(177);
    auto* column = new QVBoxLayout(Panel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel2 = new QWidget(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* top = new QHBoxLayout(Panel2);
    top->setContentsMargins(0, 0, 0, 0);
    drive = new DriveComboBox(Panel2);
    drive->setObjectName(QStringLiteral("drive"));
    top->addWidget(drive);
    column->addWidget(Panel2);

    dir = new FolderListBox(Panel1);
    dir->setObjectName(QStringLiteral("dir"));
    dir->setPopupMenu(PopupMenu2);
    // A pop-up menu alone does not make its keys act. Adding the same actions to the list ties
    // their shortcuts to its focus.
    for (QAction* a : PopupMenu2->actions()) {
        dir->addAction(a);
    }
    column->addWidget(dir, 1);

    Splitter2 = new Splitter(Qt::Vertical, 10, Panel1);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    column->addWidget(Splitter2);

    files = new FileListBox(Panel1);
    files->setObjectName(QStringLiteral("files"));
    files->setFixedHeight(362);
    files->setToolTip(QStringLiteral("單擊放大--雙擊全螢幕觀看"));
    Splitter2->setControl(files, Splitter::Side::After);
    column->addWidget(files);

    filterpanel = new QWidget(Panel1);
    filterpanel->setObjectName(QStringLiteral("filterpanel"));
    filterpanel->setMinimumHeight(22);
    auto* bottom = new QHBoxLayout(filterpanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    fcb = new FilterComboBox(filterpanel);
    fcb->setObjectName(QStringLiteral("fcb"));
    // The filter for all known pictures goes in first and is then selected as index 0; one filter
    // for each format and the one for all files follow.
    fcb->addFilter(QString::fromStdString(formats::pictureListCaption()),
                   QString::fromStdString(formats::pictureListMask()));
    for (const formats::PictureFormat& format : formats::all()) {
        fcb->addFilter(QString::fromUtf8(format.listCaption),
                       QString::fromStdString(formats::maskOf(format)));
    }
    fcb->addFilter(QStringLiteral("All files (*.*)"), QStringLiteral("*.*"));
    fcb->setCurrentIndex(0);
    bottom->addWidget(fcb);
    column->addWidget(filterpanel);
    // Passed on by hand, because maskChanged is not connected yet and the file list would
    // otherwise start without this filter.
    files->setMask(fcb->mask());

    row->addWidget(Panel1);
    Splitter1 = new Splitter(Qt::Horizontal, 10, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setControl(Panel1, Splitter::Side::Before);
    row->addWidget(Splitter1);
}

void TForm1::buildPanes() {
    QWidget* central = centralWidget();
    // The cast is unchecked: it relies on buildBrowser having given the central widget a
    // QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(central->layout());

    // Returns the scrolling pane and hands back the picture view inside it through the last
    // argument, which is how Image1 and Image2 get their values.
    auto pane = [central](const char* paneName, const char* pictureName, const QString& hint,
                          PictureView*& picture) {
        auto* p = new PicturePane(central);
        p->setObjectName(QString::fromLatin1(paneName));
        picture = new PictureView(p);
        picture->setObjectName(QString::fromLatin1(pictureName));
        picture->setHint(hint);
        p->setPicture(picture);
        return p;
    };
    ScrollBox1 =
        pane("ScrollBox1", "Image1", QStringLiteral("原圖像--單擊放大--雙擊全螢幕觀看"), Image1);
    // Only the original's pane has a stretch factor, so it takes the width left over when the
    // window grows. The second pane is the one Splitter6 controls.
    row->addWidget(ScrollBox1, 1);
    Splitter6 = new Splitter(Qt::Horizontal, 10, central);
    Splitter6->setObjectName(QStringLiteral("Splitter6"));
    row->addWidget(Splitter6);
    ScrollBox2 = pane("ScrollBox2", "Image2", QStringLiteral("壓縮後的圖像--點擊放大"), Image2);
    Splitter6->setControl(ScrollBox2, Splitter::Side::After);
    row->addWidget(ScrollBox2);
}

void TForm1::connectCommands() {
    // Every entry point runs through the error display. A menu entry's check mark changes
    // only by its handler, as on the design platform: undo Qt's own flip before the handler.
    auto bind = [this](QAction* action, void (TForm1::*handler)()) {
        connect(action, &QAction::triggered, this, [this, action, handler](bool checked) {
            if (action->isCheckable()) {
                // Clicking an unchecked entry makes Qt check it and send true; it is set back to
                // unchecked here with its signals held, so nothing sees the brief change. The
                // blocker ends with this block, before the handler runs, so the handler's own
                // changes are announced.
                const QSignalBlocker quiet(action);
                action->setChecked(!checked);
            }
            guarded([&] { (this->*handler)(); });
        });
    };
    // Toolbar buttons report through activated and need no such undoing here; a check mark on them
    // is left to the button and the handlers.
    auto press = [this](ToolbarButton* button, void (TForm1::*handler)()) {
        connect(button, &ToolbarButton::activated, this,
                [this, handler] { guarded([&] { (this->*handler)(); }); });
    };

    bind(O1, &TForm1::openbuttonClick);
    bind(newdir, &TForm1::newdirClick);
    bind(N5, &TForm1::savebuttonClick);
    bind(N6, &TForm1::saveasbuttonClick);
    bind(N22, &TForm1::popdelitemClick);
    bind(copytoitem, &TForm1::popcopytoitemClick);
    bind(movetoitem, &TForm1::popmovetoitemClick);
    bind(renameitem, &TForm1::poprenameitemClick);
    bind(refreshitem, &TForm1::poprefreshitemClick);
    bind(convertitem, &TForm1::convertitemClick);
    bind(closeitem, &TForm1::closeitemClick);
    bind(grayitem, &TForm1::grayitemClick);
    bind(batchitem, &TForm1::batchitemClick);
    bind(M1, &TForm1::compressbuttonClick);
    // Compressing and compressing again share one handler, so the two entries differ in caption
    // and key alone.
    bind(R1, &TForm1::compressbuttonClick);
    bind(N9, &TForm1::N9Click);
    bind(N16, &TForm1::N16Click);
    bind(N14, &TForm1::N14Click);
    bind(aboutitem, &TForm1::aboutitemClick);
    bind(N24, &TForm1::N24Click);
    bind(N25, &TForm1::N25Click);
    bind(N27, &TForm1::N27Click);
    bind(N26, &TForm1::N26Click);
    bind(N28, &TForm1::N28Click);

    bind(popdelitem, &TForm1::popdelitemClick);
    bind(popcopytoitem, &TForm1::popcopytoitemClick);
    bind(popmovetoitem, &TForm1::popmovetoitemClick);
    bind(poprenameitem, &TForm1::poprenameitemClick);
    bind(popconvertitem, &TForm1::convertitemClick);
    bind(popcompressitem, &TForm1::popcompressitemClick);
    bind(poprefreshitem, &TForm1::poprefreshitemClick);
    bind(popcloseitem, &TForm1::popcloseitemClick);

    bind(N17, &TForm1::openbuttonClick);
    bind(N20, &TForm1::newdirClick);
    bind(N19, &TForm1::N19Click);

    press(openbutton, &TForm1::openbuttonClick);
    press(savebutton, &TForm1::savebuttonClick);
    press(saveasbutton, &TForm1::saveasbuttonClick);
    press(compressbutton, &TForm1::compressbuttonClick);
    press(delbutton, &TForm1::popdelitemClick);
    press(copytobutton, &TForm1::popcopytoitemClick);
    press(movetobutton, &TForm1::popmovetoitemClick);
    press(renamebutton, &TForm1::poprenameitemClick);
    press(convertbutton, &TForm1::convertitemClick);
    press(batchbutton, &TForm1::batchbuttonClick);
    press(graybutton, &TForm1::graybuttonClick);
    press(fullbutton, &TForm1::fullbuttonClick);
    press(fullcompress, &TForm1::fullcompressClick);
    press(helpbutton, &TForm1::helpbuttonClick);

    // Wraps a body so that it takes whatever the signal sends and runs under guarded. The body is
    // copied into the connection, since the local lambda is gone by the time a signal arrives;
    // pointers it captured by value, such as image, stay usable.
    auto run = [](auto&& body) {
        return [body](auto&&... args) { guarded([&] { body(args...); }); };
    };
    connect(Button1, &QPushButton::clicked, this, run([this](bool) { Button1Click(); }));
    // Runs on every change of the check state, by the user or by the program.
    connect(onlyview, &QCheckBox::toggled, this, run([this](bool) { onlyviewClick(); }));
    connect(SpinEdit1, &QSpinBox::valueChanged, this, run([this](int) { SpinEdit1Change(); }));

    connect(files, &FileListBox::selectionClick, this, run([this] { filesClick(); }));
    connect(files, &FileListBox::dblClick, this, run([this] { filesDblClick(); }));
    connect(files, &FileListBox::keyDown, this, run([this](int key) { filesKeyDown(key); }));
    connect(files, &FileListBox::mouseDown, this,
            run([this](Qt::MouseButton b, int x, int y) { filesMouseDown(b, x, y); }));

    // The folder list leads: the open dialog and the drive box change only dir, and this signal
    // then brings the file list and the drive display into line. Setting the file list's folder
    // directly would leave the other two behind.
    connect(dir, &FolderListBox::directoryChanged, this, run([this](const QString& folder) {
                files->setDirectory(folder);
                drive->showFolder(folder);
            }));
    connect(drive, &DriveComboBox::driveChosen, this,
            run([this](const QString& root) { dir->setDirectory(root); }));
    connect(fcb, &FilterComboBox::maskChanged, this,
            run([this](const QString& mask) { files->setMask(mask); }));

    connect(Splitter1, &Splitter::moved, this, run([this] { Splitter1Moved(); }));
    // Both views share their mouse handlers, so each connection carries its own view to tell the
    // handler which pane was meant. Double clicks are connected separately, as each opens a
    // different picture.
    for (PictureView* image : {Image1, Image2}) {
        connect(image, &PictureView::mouseDown, this,
                run([this, image](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
                    Image1MouseDown(image, b, m, x, y);
                }));
        connect(image, &PictureView::mouseMove, this,
                run([this, image](Qt::KeyboardModifiers m, int x, int y) {
                    Image1MouseMove(image, m, x, y);
                }));
        connect(image, &PictureView::mouseUp, this,
                run([this, image](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
                    Image1MouseUp(image, b, m, x, y);
                }));
    }
    connect(Image1, &PictureView::dblClick, this, run([this] { Image1DblClick(); }));
    connect(Image2, &PictureView::dblClick, this, run([this] { Image2DblClick(); }));
    // The panels are plain widgets without a resize signal, so the window watches their events
    // instead. This is done after panes_ exists, because the resize handlers use it.
    Panel2->installEventFilter(this);
    filterpanel->installEventFilter(this);
}

// Sees the event before the panel does and passes on the base class's answer, so the panel still
// handles its own resize. Returning true here would swallow it.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == Panel2) {
            guarded([this] { Panel2Resize(); });
        } else if (watched == filterpanel) {
            guarded([this] { filterpanelResize(); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Makes the dialogs with this window as parent, and completes the structures the constructor left
// open. Until it has run, optionform is null, which the spin box and view-only handlers test for,
// and viewer_ is null, which showfull does not. It must therefore come before any full-screen
// command.
void TForm1::createSecondaryWindows() {
    fileexist = new Tfileexist(this);
    askdirformex = new Taskdirformex(this);
    passform = new Tpassform(this);
    optionform = new Toptionform(this);
    askformatform = new Taskformatform(this);
    compressControls_.fileexist = fileexist;
    compressControls_.askformatform = askformatform;
    // Points at a control inside the option dialog, so the dialog has to exist first.
    compressControls_.smallestfile = optionform->smallestfile;
    settingsControls_ = {onlyview, dir, SpinEdit1, askdirformex, optionform};
    optionform->setHost(this);
    about = new Tabout(this);
    fullscreen = new Tfullscreen(this);
    // Comes last because the viewer works on the full-screen window made just above.
    viewer_ = std::make_unique<Viewer>(*this, *fullscreen);
}

std::string TForm1::shownFolder() const {
    return toPath(dir->directory());
}

// --- Start, show, close ---

void TForm1::FormCreate() {
    // Only creates the store; the reading waits for FormShow.
    settingsreg = std::make_unique<SettingsStore>(*this, settingsfile::defaultPath());
    panes_->FormResize();
    compressing_->currentfile.clear();
    move(0, 0);
    // Nothing is loaded yet, so there is nothing to save. filesClick turns these four on when a
    // single file is selected and view-only mode is off.
    savebutton->setEnabled(false);
    saveasbutton->setEnabled(false);
    N5->setEnabled(false);
    N6->setEnabled(false);
}

void TForm1::FormShow() {
    if (settingsreg) {
        settingsreg->startupRead();
    }
}

void TForm1::FormClose() {
    if (settingsreg) {
        settingsreg->exitWrite();
    }
}

// Ends the program on an outside request. A repeated signal returns at once without calling
// quitAll again; the first one calls it after either way of ending has been started.
void TForm1::endBySignal(const std::function<void()>& quitAll) {
    if (signalled_) {
        return;
    }
    signalled_ = true;
    if (settingsreg && settingsreg->abandonUnread()) {
        // The password window (or the read before it) is still up: end as the gate does.
        endApplication();
    } else {
        // Closing goes through closeEvent and so writes the settings. The branch above does not
        // close the window, and so does not start that write while the stored settings are still
        // unread.
        close();
    }
    quitAll();
}

void TForm1::endApplication() {
    // Never shown, and the application ends as soon as its event loop runs.
    setAttribute(Qt::WA_DontShowOnScreen);
    resize(0, 1);
    setWindowState(windowState() | Qt::WindowMinimized);
    // quit has no effect before the event loop has started, so it is queued with a zero timer that
    // fires on the loop's first turn.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void TForm1::setQuality(int value) {
    // A changed value also runs SpinEdit1Change, which carries it to the option dialog once that
    // exists. The spin box holds it within 0 to 100, so 120 becomes 100.
    SpinEdit1->setValue(value);
}

void TForm1::setViewOnly(bool on) {
    // The toggled signal comes only with a real change; setting the state it already has does not
    // run onlyviewClick.
    onlyview->setChecked(on);
}

void TForm1::setSlideshowInterval(int ms) {
    // Both the store and the viewer keep the interval, and either may be missing at this point:
    // the viewer is made later than the store.
    if (settingsreg) {
        settingsreg->setSlideshowInterval(ms);
    }
    if (viewer_) {
        viewer_->setSlideshowInterval(ms);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    // Qt sends a show event each time the window reappears, but settings are to be read once. The
    // flag is set before FormShow, so a show event arriving while FormShow is still running does
    // not start it again.
    if (!shown_) {
        shown_ = true;
        guarded([this] { FormShow(); });
    }
    QMainWindow::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Skips the write when the store reports that it has ended. The event is accepted in both
    // cases, so unsaved settings do not hold the window open.
    if (!settingsreg || !settingsreg->ended()) {
        guarded([this] { FormClose(); });
    }
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Uses panes_ without a test. The resize made early in the constructor does not arrive here at
    // once, because Qt holds back a hidden widget's resize event until it is shown.
    guarded([this] { FormResize(); });
}

// --- The main window's own commands ---

void TForm1::closeitemClick() {
    close();
}

void TForm1::popcloseitemClick() {
    close();
}

void TForm1::N19Click() {
    close();
}

void TForm1::openbuttonClick() {
    // Any result other than OK leaves the folder alone, and so does OK with nothing chosen.
    // Otherwise the change goes through dir, which updates the file list and the drive box.
    if (dialogs().showModal(*askdirformex) != mrOk) {
        return;
    }
    const QString chosen = askdirformex->selectedFolder();
    if (!chosen.isEmpty()) {
        dir->setDirectory(chosen);
    }
}

void TForm1::N9Click() {
    // Asked before and after, because the viewer may have been closed while the dialog was open
    // and must not then be brought up again.
    const bool viewing = viewerShowing();
    dialogs().showModal(*optionform);
    // The dialog belongs to the main window, which the desktop raises when it closes.
    if (viewing && viewerShowing()) {
        viewer_->bringToFront();
    }
}

void TForm1::N16Click() {
    // isHidden tells whether the bar itself was hidden, whereas isVisible would also be false
    // while the whole window is out of sight. The caption is chosen after the switch and names
    // what the next click will do.
    Toolbar971->setVisible(Toolbar971->isHidden());
    N16->setText(Toolbar971->isHidden() ? QStringLiteral("顯示基本操作工具列")
                                        : QStringLiteral("隱藏基本操作工具列"));
}

void TForm1::N14Click() {
    // Works as N16Click does, on the other toolbar.
    Toolbar972->setVisible(Toolbar972->isHidden());
    N14->setText(Toolbar972->isHidden() ? QStringLiteral("顯示壓縮比  工具列")
                                        : QStringLiteral("隱藏壓縮比  工具列"));
}

void TForm1::filesDblClick() {
    showfull(Image1);
}

void TForm1::filesKeyDown(int key) {
    // Return is the key on the main block and Enter the one on the number pad; Qt reports them
    // separately.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        showfull(Image1);
    }
}

// Opens the list's menu for the right button. With several files selected it opens at once and
// leaves the selection alone; otherwise the file under the pointer has to be selected and loaded
// first, so the menu is only noted as wanted.
void TForm1::filesMouseDown(Qt::MouseButton button, int x, int y) {
    if (button != Qt::RightButton) {
        return;
    }
    QWidget* surface = files->viewport();
    if (files->selCount() > 1) {
        PopupMenu1->popup(surface->mapToGlobal(QPoint(x + 10, y)));
        return;
    }
    // A left click where the right one was: the list selects the file under the pointer and
    // filesClick loads it, then opens the menu.
    const QPointF local(x, y);
    const QPointF global = surface->mapToGlobal(local);
    // Posted rather than sent, so the left click is handled after the current right press is done
    // with. The event queue owns the two events and deletes them, and it delivers them in this
    // order, press before release.
    QCoreApplication::postEvent(
        surface, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        surface, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                 Qt::NoButton, Qt::NoModifier));
    // Setting the flag after posting is in time, because the queued click cannot be handled until
    // this function has returned.
    popuppending = true;
    popuppoint = QPoint(x, y);
}

// Answers a waiting request once: the flag is cleared before the menu opens, so later selections
// do not open it again. The point is kept relative to the list and turned into screen coordinates
// only now, shifted 10 pixels right as in the direct case.
void TForm1::servePopupRequest() {
    if (popuppending) {
        popuppending = false;
        PopupMenu1->popup(files->viewport()->mapToGlobal(popuppoint + QPoint(10, 0)));
    }
}

// --- Loading and the compression preview ---

void TForm1::filesClick() {
    viewindex = files->itemIndex();
    const int selected = files->selCount();
    try {
        // Several files are not previewed, so saving a single result is switched off. With nothing
        // selected neither branch applies, and the controls keep their state.
        if (selected > 1) {
            savebutton->setEnabled(false);
            saveasbutton->setEnabled(false);
            N5->setEnabled(false);
            N6->setEnabled(false);
        } else if (selected == 1) {
            // In view-only mode the file is still loaded through compress, but the four save
            // controls stay off.
            const bool saving = !onlyview->isChecked();
            saveasbutton->setEnabled(saving);
            savebutton->setEnabled(saving);
            compressing_->compress(toPath(files->fileName()));
            N5->setEnabled(saving);
            N6->setEnabled(saving);
        }
    } catch (...) {
        // A failed load must not leave the menu request waiting for a later click.
        popuppending = false;
        throw;
    }
    // Reached only after a load that did not fail, so the menu opens over a list and preview that
    // already show the chosen file.
    servePopupRequest();
}

void TForm1::SpinEdit1Change() {
    // The preview itself changes only on OK, grey mode, the compress commands or a selection.
    if (optionform != nullptr) {
        optionform->UpDown1->setPosition(SpinEdit1->value());
    }
}

// --- The compression commands ---

void TForm1::Button1Click() {
    // This handler and those after it only forward. CompressCommands holds the work and reaches
    // the widgets through this window, so a change in what a command does belongs there, not here.
    compressing_->Button1Click();
}

void TForm1::onlyviewClick() {
    compressing_->onlyviewClick();
    // Keeps the dialog's copy of the switch equal to the toolbar's, whether the user or
    // setViewOnly changed it.
    if (optionform != nullptr) {
        optionform->ifonlyview->setChecked(onlyview->isChecked());
    }
}

void TForm1::graybuttonClick() {
    compressing_->graybuttonClick();
}

void TForm1::grayitemClick() {
    compressing_->grayitemClick();
}

void TForm1::savebuttonClick() {
    compressing_->savebuttonClick();
}

void TForm1::saveasbuttonClick() {
    compressing_->saveasbuttonClick();
}

void TForm1::batchitemClick() {
    compressing_->batchitemClick();
}

void TForm1::batchbuttonClick() {
    compressing_->batchbuttonClick();
}

void TForm1::compressbuttonClick() {
    compressing_->compressbuttonClick();
}

void TForm1::popcompressitemClick() {
    compressing_->popcompressitemClick();
}

void TForm1::convertitemClick() {
    compressing_->convertitemClick();
}

// --- File commands, the about box and the links ---

void TForm1::popdelitemClick() {
    // The main menu, the list's menu and the toolbar all lead to this one handler, so deleting
    // behaves alike from each; copying, moving and renaming are shared in the same way.
    filing_->popdelitemClick();
}

void TForm1::popcopytoitemClick() {
    filing_->popcopytoitemClick();
}

void TForm1::popmovetoitemClick() {
    filing_->popmovetoitemClick();
}

void TForm1::poprenameitemClick() {
    filing_->poprenameitemClick();
}

void TForm1::newdirClick() {
    filing_->newdirClick();
}

void TForm1::poprefreshitemClick() {
    filing_->poprefreshitemClick();
}

void TForm1::aboutitemClick() {
    linking_->showAbout();
}

void TForm1::helpbuttonClick() {
    aboutitemClick();
}

void TForm1::N24Click() {
    linking_->openDownloadPage();
}

void TForm1::N25Click() {
    linking_->openHomePage();
}

void TForm1::N27Click() {
    linking_->openGuestBook();
}

void TForm1::N26Click() {
    linking_->writeMail();
}

void TForm1::N28Click() {
    linking_->sendECard();
}

// --- FileHost and ViewingHost ---

FileListBox& TForm1::fileList() {
    // Lends the widget to the command objects; it still belongs to its Qt parent and must not be
    // deleted or kept beyond this window's life.
    return *files;
}

FolderListBox& TForm1::folderList() {
    return *dir;
}

void TForm1::previewEntry(int index) {
    // ClearAndSelect leaves this row as the only selection, so filesClick, called directly because
    // no mouse click took place, finds one file and loads it.
    files->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    filesClick();
}

bool TForm1::viewerShowing() const {
    // The null test makes this answer false before createSecondaryWindows has made the viewer.
    return viewer_ != nullptr && viewer_->isShowing();
}

void TForm1::reloadViewer(int index) {
    // There is no null test here, so it may be called only once the viewer exists, for instance
    // after viewerShowing has returned true.
    viewer_->reloadAt(index);
}

// --- Viewing: each handler forwards to the panes or the viewer ---

void TForm1::fullbuttonClick() {
    showfull(Image1);
}

void TForm1::fullcompressClick() {
    showfull(Image2);
}

void TForm1::showfull(PictureView* image) {
    // The picture view serves merely as a choice: Image2 means the compressed picture, and any
    // other pointer means the original.
    viewer_->showfull(image == Image2 ? ViewedPane::Compressed : ViewedPane::Original);
}

void TForm1::Image1Click() {
    panes_->Image1Click();
}

void TForm1::Image2Click() {
    panes_->Image2Click();
}

void TForm1::FormResize() {
    panes_->FormResize();
}

void TForm1::Timer1Timer() {
    panes_->Timer1Timer();
}

void TForm1::Splitter1Moved() {
    panes_->Splitter1Moved();
}

void TForm1::Panel2Resize() {
    panes_->Panel2Resize();
}

void TForm1::filterpanelResize() {
    panes_->filterpanelResize();
}

void TForm1::Image1MouseDown(PictureView* sender, Qt::MouseButton button, Qt::KeyboardModifiers,
                             int x, int y) {
    // The view is passed along so the panes know which picture was pressed; the keyboard modifiers
    // play no part.
    panes_->mouseDown(sender, button, x, y);
}

void TForm1::Image1MouseMove(PictureView* sender, Qt::KeyboardModifiers, int x, int y) {
    panes_->mouseMove(sender, x, y);
}

void TForm1::Image1MouseUp(PictureView*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    // Neither the view nor the position is passed, so a release is handled the same wherever it
    // happens.
    panes_->mouseUp();
}

void TForm1::Image1DblClick() {
    showfull(Image1);
}

void TForm1::Image2DblClick() {
    showfull(Image2);
}

}  // namespace lumaq
