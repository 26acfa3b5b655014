#pragma once
// The main window: the folder browser on the left, the original and the compressed picture
// side by side, two toolbars and the command table. Controls carry their design names as
// member names and as objectName.

#include <QMainWindow>
#include <QPoint>
#include <functional>
#include <memory>
#include <string>

#include "app/settingshost.h"
#include "compress/compresshost.h"
#include "files/filehost.h"
#include "viewing/viewinghost.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolBar;

namespace lumaq {

class DriveComboBox;
class FileListBox;
class FilterComboBox;
class FolderListBox;
class PicturePane;
class PictureView;
class Splitter;
class ToolbarButton;

class Tfileexist;
class Taskdirformex;
class Tpassform;
class Toptionform;
class Taskformatform;
class Tabout;
class Tfullscreen;

class CompressCommands;
class Panes;
class FileCommands;
class LinkCommands;
class SettingsStore;
class SpinEdit;
class Viewer;

// The main window implements each subsystem's host interface, so a subsystem sees only what its
// own interface names.
class TForm1 : public QMainWindow,
               public CompressHost,
               public FileHost,
               public ViewingHost,
               public SettingsHost {
    Q_OBJECT

  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Creates the secondary windows, hidden, in their fixed order. Start-up runs it once,
    // right after the main window exists.
    void createSecondaryWindows();

    // The subsystems, for the handlers below and for tests.
    CompressCommands& compressing() { return *compressing_; }
    Panes& panes() { return *panes_; }
    Viewer& viewer() { return *viewer_; }
    FileCommands& filing() { return *filing_; }

    // SIGTERM, SIGINT or SIGHUP: ends the run as a close of the window does, the close
    // handler once and the settings written, unless the start-up read has not ended (the
    // password window still up): then nothing is written. `quitAll` ends every event loop,
    // a modal window's included; the first signal alone counts.
    void endBySignal(const std::function<void()>& quitAll);
    // Opens the full-screen viewer on a pane's picture.
    void showfull(PictureView* image);
    // Switch between the original (compressed) pane enlarged and the normal layout.
    void Image1Click();
    void Image2Click();

    // CompressHost
    const CompressControls& compressControls() const override { return compressControls_; }
    std::string shownFolder() const override;
    // FileHost
    FileListBox& fileList() override;
    FolderListBox& folderList() override;
    void previewEntry(int index) override;
    Taskdirformex& folderChooser() override { return *askdirformex; }
    bool viewerShowing() const override;
    void reloadViewer(int index) override;
    // ViewingHost
    const ViewingControls& viewingControls() const override { return viewingControls_; }
    int viewIndex() const override { return viewindex; }
    void setViewIndex(int index) override { viewindex = index; }
    // SettingsHost (with the options dialog's OptionsHost)
    const SettingsControls& settingsControls() const override { return settingsControls_; }
    QWidget* gateParent() override { return this; }
    void endApplication() override;
    void setQuality(int value) override;
    void setViewOnly(bool on) override;
    void setSlideshowInterval(int ms) override;

    // The settings key, open from FormCreate to the end of FormClose.
    std::unique_ptr<SettingsStore> settingsreg;

    // Controls.
    QMenuBar* MainMenu1;
    QMenu* N1;
    QAction* O1;
    QAction* newdir;
    QAction* N21;
    QAction* N5;
    QAction* N6;
    QAction* N3;
    QAction* N22;
    QAction* copytoitem;
    QAction* movetoitem;
    QAction* renameitem;
    QAction* refreshitem;
    QAction* convertitem;
    QAction* N2;
    QAction* closeitem;
    QMenu* N4;
    QAction* grayitem;
    QAction* batchitem;
    QAction* N11;
    QAction* M1;
    QAction* R1;
    QMenu* optionitem;
    QAction* N9;
    QAction* N12;
    QAction* N16;
    QAction* N14;
    QMenu* N7;
    QAction* helpitem;
    QAction* N10;
    QAction* aboutitem;
    QAction* N23;
    QAction* N24;
    QAction* N25;
    QAction* N27;
    QAction* N26;
    QAction* N28;

    QMenu* PopupMenu1;
    QAction* popdelitem;
    QAction* popcopytoitem;
    QAction* popmovetoitem;
    QAction* poprenameitem;
    QAction* popconvertitem;
    QAction* N15;
    QAction* popcompressitem;
    QAction* poprefreshitem;
    QAction* N13;
    QAction* N8;
    QAction* popcloseitem;

    QMenu* PopupMenu2;
    QAction* N17;
    QAction* N20;
    QAction* N18;
    QAction* N19;

    QToolBar* Toolbar971;
    ToolbarButton* openbutton;
    ToolbarButton* savebutton;
    ToolbarButton* saveasbutton;
    ToolbarButton* compressbutton;
    ToolbarButton* delbutton;
    ToolbarButton* copytobutton;
    ToolbarButton* movetobutton;
    ToolbarButton* renamebutton;
    ToolbarButton* convertbutton;
    ToolbarButton* batchbutton;
    ToolbarButton* graybutton;
    ToolbarButton* fullbutton;
    ToolbarButton* fullcompress;
    ToolbarButton* ToolbarButton976;
    ToolbarButton* helpbutton;

    QToolBar* Toolbar972;
    QLabel* Label2;
    SpinEdit* SpinEdit1;
    QLabel* Label1;
    QPushButton* Button1;
    QCheckBox* onlyview;

    QWidget* Panel1;
    QWidget* Panel2;
    DriveComboBox* drive;
    FolderListBox* dir;
    Splitter* Splitter2;
    FileListBox* files;
    QWidget* filterpanel;
    FilterComboBox* fcb;
    Splitter* Splitter1;
    PicturePane* ScrollBox1;
    PictureView* Image1;
    Splitter* Splitter6;
    PicturePane* ScrollBox2;
    PictureView* Image2;
    QTimer* Timer1;

    // Secondary windows, owned through Qt parenthood for the whole run.
    Tfileexist* fileexist = nullptr;
    Taskdirformex* askdirformex = nullptr;
    Tpassform* passform = nullptr;
    Toptionform* optionform = nullptr;
    Taskformatform* askformatform = nullptr;
    Tabout* about = nullptr;
    Tfullscreen* fullscreen = nullptr;

    // The entry the viewer starts from (the file list's current item at the last click).
    int viewindex = 0;
    // The file list's menu waits for the load that a right click starts.
    bool popuppending = false;
    QPoint popuppoint{0, 0};

    // Handlers of the command table and of the controls.
    void openbuttonClick();
    void newdirClick();
    void savebuttonClick();
    void saveasbuttonClick();
    void popdelitemClick();
    void popcopytoitemClick();
    void popmovetoitemClick();
    void poprenameitemClick();
    void poprefreshitemClick();
    void convertitemClick();
    void closeitemClick();
    void grayitemClick();
    void batchitemClick();
    void compressbuttonClick();
    void N9Click();
    void N16Click();
    void N14Click();
    void aboutitemClick();
    void N24Click();
    void N25Click();
    void N27Click();
    void N26Click();
    void N28Click();
    void popcompressitemClick();
    void popcloseitemClick();
    void N19Click();
    void batchbuttonClick();
    void graybuttonClick();
    void fullbuttonClick();
    void fullcompressClick();
    void helpbuttonClick();

    void filesClick();
    void filesDblClick();
    void filesKeyDown(int key);
    void filesMouseDown(Qt::MouseButton button, int x, int y);
    void Button1Click();
    void onlyviewClick();
    void SpinEdit1Change();

    void FormCreate();
    void FormShow();
    void FormClose();
    void FormResize();
    void Timer1Timer();
    void Splitter1Moved();
    void Panel2Resize();
    void filterpanelResize();
    void Image1MouseDown(PictureView* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         int x, int y);
    void Image1MouseMove(PictureView* sender, Qt::KeyboardModifiers shift, int x, int y);
    void Image1MouseUp(PictureView* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                       int x, int y);
    void Image1DblClick();
    void Image2DblClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildMenus();
    void buildToolbars();
    void buildBrowser();
    void buildPanes();
    void connectCommands();
    void servePopupRequest();

    CompressControls compressControls_;
    ViewingControls viewingControls_;
    SettingsControls settingsControls_;
    std::unique_ptr<CompressCommands> compressing_;
    std::unique_ptr<Panes> panes_;
    std::unique_ptr<Viewer> viewer_;
    std::unique_ptr<FileCommands> filing_;
    std::unique_ptr<LinkCommands> linking_;
    bool shown_ = false;
    bool signalled_ = false;
};

}  // namespace lumaq
