// SIGTERM, SIGINT and SIGHUP end the program as a close of its window does: the close handler
// runs once and the settings are written, unless the password window is still up.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "app/passform.h"
#include "app/settingsstore.h"
#include "platform/endsignals.h"
#include "settings/keyfile.h"
#include "uitest.h"

namespace lumaq::uitest {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps every byte as it is for the comparisons below. A file that cannot be opened
// reads as an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the events of this thread until `done` holds or `ms` milliseconds have passed.
template <typename Done>
bool processUntil(Done done, int ms = 2000) {
    QElapsedTimer clock;
    clock.start();
    // `done` is asked before each round, so a condition that already holds runs no events.
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more, so that a condition met in the last round counts even when the time is up.
    return done();
}

class EachSignal : public ::testing::TestWithParam<int> {};

TEST_P(EachSignal, ArrivesAsAnEventOfTheLoop) {
    app();
    // Has to exist before the raise: the default action of these signals would end the test
    // process itself.
    EndSignals ends;
    std::vector<int> got;
    QObject::connect(&ends, &EndSignals::received, [&](int s) { got.push_back(s); });
    // raise() returns only after the handler has run on this thread, so an empty `got` on the next
    // line shows that the delivery waits for the loop.
    ASSERT_EQ(::raise(GetParam()), 0);
    EXPECT_TRUE(got.empty()) << "the handler itself must not run the program's code";
    EXPECT_TRUE(processUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<int>{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Ends, EachSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// Counts the close events the main window gets.
class CloseCounter : public QObject {
  public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        closes += event->type() == QEvent::Close ? 1 : 0;
        // False lets the event go on to the window, so counting a close does not prevent it.
        return false;
    }
};

class SignalRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        // Set before start() makes the form, so that the settings of this run lie under the test's
        // own folder.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
        // An ofstream creates no missing folders, so writeSettings() needs this one to be there.
        std::filesystem::create_directories(config.file("quobel"));
        ends.emplace();
    }
    void TearDown() override {
        // The form is the context object of the connection made in start(), so destroying it first
        // also cuts that connection before `ends` goes.
        form.reset();
        ends.reset();
    }
    std::string settingsPath() const { return config.file("quobel/lumaq2.0.conf"); }
    void writeSettings(const std::string& values) {
        std::ofstream(settingsPath(), std::ios::binary) << "[software\\quobel\\lumaq2.0]\n"
                                                        << values;
    }
    // The main window with its signals wired as the program wires them; `quits` counts the
    // ends of every event loop asked for.
    void start() {
        form = std::make_unique<TForm1>();
        form->createSecondaryWindows();
        form->installEventFilter(&counter);
        // The function handed to endBySignal() only counts, so the test keeps running after the
        // end was asked for and can look at the form.
        QObject::connect(&*ends, &EndSignals::received, form.get(),
                         [this] { form->endBySignal([this] { ++quits; }); });
        form->show();
    }

    TempDir config;
    ScopedScriptedDialogs dialogs;
    std::optional<EndSignals> ends;
    std::unique_ptr<TForm1> form;
    CloseCounter counter;
    int quits = 0;
};

TEST_F(SignalRunTest, AQualityChangedInTheRunIsWrittenOnceAndTheRunEnds) {
    writeSettings("compressionratio=70\n");
    start();
    // The file says 70, so a 42 read back below can only come from the write at the end of this
    // run.
    form->SpinEdit1->setValue(42);
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    ASSERT_TRUE(processUntil([&] { return quits > 0; }));
    processUntil([] { return false; }, 300);  // the second signal has every chance to act
    EXPECT_EQ(counter.closes, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(form->settingsreg->written());
    keyfile::KeyFile file("software\\quobel\\lumaq2.0");
    file.parse(readText(settingsPath()));
    EXPECT_EQ(file.value("compressionratio"), "42");
    EXPECT_TRUE(form->isHidden());
}

TEST_F(SignalRunTest, WhileThePasswordWindowIsUpNothingIsWritten) {
    writeSettings("passneeded=yes\npassword=pw\ncompressionratio=70\n");
    const std::string before = readText(settingsPath());
    bool gateUp = false;
    // Queued before start() because the window comes up inside it: `gateUp` is asserted as soon as
    // start() returns. The signal is raised and its events run while that window is still open.
    dialogs->answerModal(mrCancel, [&](QDialog& window) {
        gateUp = dynamic_cast<Tpassform*>(&window) != nullptr;
        ::raise(SIGTERM);
        processUntil([&] { return quits > 0; });
    });
    start();
    ASSERT_TRUE(gateUp);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(form->settingsreg->ended());
    EXPECT_FALSE(form->settingsreg->passwordok());
    // Neither a later close nor the write at the session's end may change the file, which is
    // compared byte for byte with its first text.
    form->close();
    form->settingsreg->exitWrite();  // what the end of the session would run
    EXPECT_FALSE(form->settingsreg->written());
    EXPECT_EQ(readText(settingsPath()), before);
}

// The desktop program itself on the offscreen platform, ended by a signal.
struct ProgramRun {
    // Stays -1 unless the program exited by itself.
    int status = -1;
    bool killed = false;  // by a signal, or still running after ten seconds
};

// The SigCgt line of /proc holds a hexadecimal mask of the caught signals, signal n at bit n - 1.
// SIGTERM is 15, so bit 14 is tested, mask 0x4000. A process that is gone has no file to read and
// gives false.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
        }
    }
    return false;
}

ProgramRun runAndSignal(const std::string& configHome, const std::string& folder, int signal) {
    const pid_t pid = ::fork();
    // The child only redirects its output, sets its environment and becomes the program. It goes
    // past execl() only if that fails, and _exit() then ends it with 127 without running the exit
    // handlers copied from the test process.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        ::execl(LUMAQ_PROGRAM, LUMAQ_PROGRAM, folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ProgramRun run;
    // Once its handlers are in, the signal is the program's to handle; then a moment more,
    // so that its window is up.
    for (int i = 0; i < 200 && !catches(pid, signal); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(300ms);
    ::kill(pid, signal);
    int status = 0;
    for (int i = 0; i < 400; ++i) {
        // WNOHANG returns 0 while the program runs, so 400 rounds of 25 ms make the ten seconds.
        // After them SIGKILL ends it, and a blocking waitpid() collects it so that no zombie
        // stays.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.killed = !WIFEXITED(status);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        std::this_thread::sleep_for(25ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.killed = true;
    return run;
}

class ProgramEndedBy : public ::testing::TestWithParam<int> {};

TEST_P(ProgramEndedBy, WritesItsSettingsAndExitsAsAfterAClose) {
    // No settings file is made here, so what is read back was written by the program: the folder
    // from its command line, and 70 without any stored value.
    const TempDir config, pictures;
    const ProgramRun run = runAndSignal(config.path(), pictures.path(), GetParam());
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0);
    keyfile::KeyFile file("software\\quobel\\lumaq2.0");
    file.parse(readText(config.file("quobel/lumaq2.0.conf")));
    EXPECT_EQ(file.value("initdirectory"), pictures.path());
    EXPECT_EQ(file.value("compressionratio"), "70");
}

TEST_P(ProgramEndedBy, AtThePasswordWindowWritesNothingAndEnds) {
    const TempDir config, pictures;
    std::filesystem::create_directories(config.file("quobel"));
    const std::string before = "[software\\quobel\\lumaq2.0]\npassneeded=yes\npassword=pw\n";
    std::ofstream(config.file("quobel/lumaq2.0.conf"), std::ios::binary) << before;
    const ProgramRun run = runAndSignal(config.path(), pictures.path(), GetParam());
    EXPECT_FALSE(run.killed) << "still running, or ended by the signal itself";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readText(config.file("quobel/lumaq2.0.conf")), before);
    // One entry means that nothing, such as a temporary file, was left beside the settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.file("quobel")), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEndedBy, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
}  // namespace lumaq::uitest
