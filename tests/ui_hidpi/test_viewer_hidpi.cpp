// The viewer on a scaled desktop (two device pixels to a logical one): at 100 % one picture
// pixel is one device pixel, and the surface covers the screen's device pixels.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include "fixtures/pictures.h"
#include "platform/filelist.h"
#include "platform/picturepane.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "viewing/fullscreen.h"
#include "viewing/viewer.h"
#include "viewing/viewinghost.h"

namespace lumaq {
namespace {

class Host : public ViewingHost {
  public:
    Host() {
        files = new FileListBox(&mainWindow);
        files->setDirectory(QString::fromStdString(folder.path()));
        Image1 = new PictureView(&mainWindow);
        Image2 = new PictureView(&mainWindow);
        onlyview = new QCheckBox(&mainWindow);
        controls.files = files;
        controls.Image1 = Image1;
        controls.Image2 = Image2;
        controls.onlyview = onlyview;
    }
    const ViewingControls& viewingControls() const override { return controls; }
    int viewIndex() const override { return viewindex; }
    void setViewIndex(int index) override { viewindex = index; }

    TempDir folder;
    QWidget mainWindow;
    FileListBox* files;
    PictureView* Image1;
    PictureView* Image2;
    QCheckBox* onlyview;
    ViewingControls controls;
    int viewindex = 0;
};

TEST(ViewerOnAScaledDesktop, OnePicturePixelIsOneDevicePixelAtOriginalSize) {
    ScopedScriptedDialogs dialogs;
    Host host;
    Tfullscreen window;
    Viewer viewer(host, window);
    const TBitmap picture = fixtures::photo(6, 4);
    host.Image1->setBitmap(picture);
    viewer.showfull(ViewedPane::Original);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.devicePixelRatioF(), 2.0);

    // The surface covers the screen's device pixels at least.
    const QSize device = window.screen()->size() * 2;
    EXPECT_GE(window.Image1->surfaceSize().width, device.width());
    EXPECT_GE(window.Image1->width() * 2, window.Image1->surfaceSize().width);

    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.devicePixelRatio(), 2.0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const TRGB c = picture.Pixel(x, y);
            ASSERT_EQ(shown.pixel(x, y), qRgb(c.r, c.g, c.b)) << x << "," << y;
        }
    }
    EXPECT_EQ(shown.pixel(6, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(0, 4), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace lumaq

int main(int argc, char** argv) {
    // Before the application exists: every window of this program is scaled by two.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
