// The desktop program: the application, the main window, the secondary windows in their
// fixed order, then the event loop.

#include <QCommandLineParser>

#include "app/form1.h"
#include "gif/gifbitmap.h"
#include "platform/application.h"
#include "platform/eventpump.h"
#include "platform/translations.h"

int main(int argc, char** argv) {
    lumaq::Application app(argc, argv);
    lumaq::Application::setApplicationVersion(QStringLiteral(LUMAQ_VERSION));
    lumaq::installQtTranslations(app);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("要顯示的目錄，或要選定的圖像文件。"),
                                 QStringLiteral("[PATH...]"));
    parser.process(app);

    lumaq::installGifHooks();
    // Generic picture loading (the save dialog's preview) reads ".gif" through our codec.
    struct GifFormat {
        GifFormat() { lumaq::registerGifFormat(); }
        ~GifFormat() { lumaq::unregisterGifFormat(); }
    } gifFormat;
    lumaq::TForm1 form;
    form.createSecondaryWindows();
    form.showMaximized();
    return app.exec();
}
