// The desktop program: the application, the main window, the secondary windows in their
// fixed order, then the event loop.

#include <QCommandLineParser>
#include <QIcon>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/startargs.h"
#include "app/form1.h"
#include "app/startarguments.h"
#include "gif/gifbitmap.h"
#include "platform/application.h"
#include "platform/endsignals.h"
#include "platform/eventpump.h"
#include "platform/translations.h"

namespace {

// The paths among the arguments Qt left, as the bytes they were given in: a name need not be
// valid in the locale's encoding. The parser has already refused unknown options.
std::vector<std::string> pathArguments(int argc, char** argv) {
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (optionsEnded || a.size() < 2 || a[0] != '-') {
            paths.push_back(a);
        }
    }
    return paths;
}

// Empty when the folder the program was started in is gone: relative paths then lead nowhere.
std::string workingFolder() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string() : here.string();
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the application connects to a display, so they work on any terminal.
    if (const auto text = lumaq::startargs::earlyAnswer({argv + 1, argv + argc})) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    lumaq::Application app(argc, argv);
    lumaq::Application::setApplicationVersion(QStringLiteral(LUMAQ_VERSION));
    // The desktop finds the menu entry, and so the icon, for the program's windows; installed,
    // the icon theme holds the icon itself.
    lumaq::Application::setDesktopFileName(QStringLiteral("io.github.lumaq.Lumaq"));
    lumaq::Application::setWindowIcon(QIcon::fromTheme(QStringLiteral("lumaq")));
    lumaq::installQtTranslations(app);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("要顯示的目錄，或要選定的圖像文件。"),
                                 QStringLiteral("[PATH...]"));
    parser.process(app);
    // Relative paths are the caller's: resolved now, before the folder list moves the
    // working folder.
    const lumaq::startargs::StartRequest request =
        lumaq::startargs::plan(pathArguments(argc, argv), workingFolder());

    lumaq::installGifHooks();
    // Generic picture loading (the save dialog's preview) reads ".gif" through our codec.
    struct GifFormat {
        GifFormat() { lumaq::registerGifFormat(); }
        ~GifFormat() { lumaq::unregisterGifFormat(); }
    } gifFormat;
    lumaq::TForm1 form;
    form.createSecondaryWindows();
    // A signal to end ends the run as a close does; the password window's read included, so
    // installed before the first show.
    std::optional<lumaq::EndSignals> endSignals;
    try {
        endSignals.emplace();
        QObject::connect(&*endSignals, &lumaq::EndSignals::received, &form,
                         [&form] { form.endBySignal([] { QCoreApplication::exit(0); }); });
    } catch (const std::exception&) {
        // No pipe to be had: the signals keep their default, which ends the program.
    }
    form.showMaximized();
    // After the start-up read and its password gate: the arguments replace the stored start
    // folder for this run.
    lumaq::applyStartArguments(form, request);
    return app.exec();
}
