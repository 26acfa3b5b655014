// The file list over a huge folder (offscreen platform), paired in every iteration with the
// list as it was built before: a regular expression compiled for every pattern and name, and
// one QListWidget item per name, all on the GUI thread.
//
// - listing/100000: GUI-thread CPU time from setDirectory until the rows are laid out and
//   painted (the worker thread's time is not the window's);
// - window/100000: a window is shown, a click is queued to its button and the folder is set;
//   the time from showing to the list's first paint, and from the click to its handler;
// - memory/1000000 (with LUMAQ_BENCH_MILLION=1; the folder is made once and kept): heap bytes
//   a listed file costs beyond its name's UTF-16 text, every file of the folder listed.
// The folders are kept in /tmp/lumaq-bench-files-N between runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "platform/application.h"
#include "platform/filelist.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumaq::bench::median;

// The listing and window runs use this mask on both sides, so the two lists do the same selection.
const QString kMask = QStringLiteral("*.jpg;*.jpeg;*.gif;*.bmp");

// A folder of `n` files: mostly pictures in mixed case, one in ten of another kind.
std::string folderOf(int n) {
    const std::string path = "/tmp/lumaq-bench-files-" + std::to_string(n);
    // The marker lies beside the folder, not in it, so it is never listed. It is written after the
    // last file, so a run broken off halfway leaves none, and the next run clears the folder and
    // builds it again.
    const std::string done = path + ".done";
    if (fs::exists(done)) {
        return path;
    }
    fs::remove_all(path);
    fs::create_directories(path);
    // Picked by the file's index modulo ten. Nine of the ten match kMask once case is ignored and
    // .txt does not, so a folder of 100000 files gives 90000 rows.
    static const char* kinds[] = {".jpg", ".JPG", ".gif", ".bmp", ".jpeg",
                                  ".jpg", ".Jpg", ".gif", ".jpg", ".txt"};
    char name[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "/%s_%07d%s", i % 3 ? "IMG" : "photo", i * 7919 % n,
                      kinds[i % 10]);
        const int fd = ::open((path + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ::close(::open(done.c_str(), O_CREAT | O_WRONLY, 0644));
    return path;
}

// CPU time of the calling thread only: it stands still while the thread sleeps and leaves out work
// done on other threads. Both readings of a difference must therefore come from the same thread.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The list as it was: the mask's patterns compiled for every name, items for every name.
bool oldMatches(const QString& name, const QString& mask) {
    for (const QString& raw : mask.split(u';', Qt::SkipEmptyParts)) {
        const QString pattern = raw.trimmed();
        // Taken as every name. As a plain wildcard, *.* would demand a dot and miss a file called
        // README.
        if (pattern == QStringLiteral("*.*") || pattern == QStringLiteral("*")) {
            return true;
        }
        // Compiling inside the loop is the cost this reference exists to show, so moving it out
        // would change what the ratio means. The converted wildcard is anchored, so *.jpg takes
        // a.JPG but not a.jpg.txt.
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(name).hasMatch()) {
            return true;
        }
    }
    // An empty mask has no patterns and so matches nothing.
    return false;
}

// Reads, filters, sorts and adds everything before it returns, on the calling thread; no event is
// handled meanwhile. That is what the window run measures as a late click.
void oldFill(QListWidget& list, const std::string& folder, const QString& mask = kMask) {
    QStringList names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // Kept apart from the loop's own error code: a file whose type cannot be read is skipped,
        // while an error in ec ends the whole walk.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        const QString name = QString::fromStdString(it->path().filename().string());
        if (oldMatches(name, mask)) {
            names.push_back(name);
        }
    }
    // Names that differ only in case, such as a.jpg and A.jpg, compare equal when folded, so the
    // exact comparison settles them. The result then does not depend on the order the folder was
    // read in.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    list.clear();
    list.addItems(names);
}

// Handling a show or layout event can post further events, hence several passes. It does not wait
// for events that have yet to arrive.
void settleEvents() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

// Each call of newListing adds one entry, in seconds; BM_Listing empties it after its warming
// call, so the median covers measured runs only.
std::vector<double> newWallTimes;

// GUI-thread seconds to list `folder` and paint the rows.
double newListing(const std::string& folder) {
    // The box is shown and its first events are handled before the clocks start, so building an
    // empty list is not counted. oldListing does the same at the same size.
    lumaq::FileListBox box;
    box.resize(300, 600);
    box.setMask(kMask);
    box.show();
    settleEvents();
    QEventLoop loop;
    // Connected before the folder is set, so the signal already has its receiver when the listing
    // ends.
    QObject::connect(&box, &lumaq::FileListBox::listed, &loop, &QEventLoop::quit);
    const double start = threadSeconds();
    const Clock::time_point wallStart = Clock::now();
    box.setDirectory(QString::fromStdString(folder));
    loop.exec();  // sleeps while the worker lists
    settleEvents();
    // repaint draws at once, where update would only schedule it, so the painting falls between
    // the two clock readings.
    box.viewport()->repaint();
    // Wall time, unlike the returned CPU time, includes the wait for the worker.
    newWallTimes.push_back(std::chrono::duration<double>(Clock::now() - wallStart).count());
    // The value is computed before the box is destroyed, so freeing the rows is not counted.
    return threadSeconds() - start;
}

double oldListing(const std::string& folder) {
    QListWidget list;
    list.resize(300, 600);
    list.show();
    settleEvents();
    const double start = threadSeconds();
    // No event loop is needed here: the items are all in place when this returns.
    oldFill(list, folder);
    settleEvents();
    list.viewport()->repaint();
    return threadSeconds() - start;
}

// Notes when the watched widget is first about to paint. A filter sees the event before the widget
// does, so the time excludes that paint itself. Returning false lets the event go on to the
// widget.
class Watch : public QObject {
  public:
    // The default value stands for not yet painted, and windowRun waits for it to change.
    Clock::time_point painted{};
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && painted == Clock::time_point{}) {
            painted = Clock::now();
        }
        return false;
    }
};

struct WindowTimes {
    double paint = 0, click = 0;
};

// Shows a window, queues a click to its button, then sets the folder; the times from
// showing to the list's first paint and from the click to its handler.
template <class List, class SetFolder>
WindowTimes windowRun(SetFolder setFolder) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("other"), &window);
    auto* list = new List(&window);
    layout->addWidget(button);
    layout->addWidget(list);
    window.resize(300, 700);
    Watch watch;
    // A list is a scroll area and draws its rows on the viewport, so the paint events to catch
    // arrive there.
    list->viewport()->installEventFilter(&watch);
    Clock::time_point clicked{};
    QObject::connect(button, &QPushButton::clicked, [&] { clicked = Clock::now(); });
    const Clock::time_point shown = Clock::now();
    window.show();
    // Taken after show, when the layout has given the button its place and size.
    const QPointF at = QPointF(button->rect().center());
    const QPointF global = QPointF(button->mapToGlobal(at.toPoint()));
    // Posted, not sent: the press and release wait in the queue until the GUI thread returns to
    // it. Whatever setFolder does on this thread therefore delays the click, and that delay is the
    // figure wanted. The queue owns the events and deletes them.
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
    const Clock::time_point posted = Clock::now();
    setFolder(*list);
    // Goes on until both times are set, in whichever order they come, and sleeps while the queue
    // is empty.
    while (clicked == Clock::time_point{} || watch.painted == Clock::time_point{}) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    WindowTimes t;
    t.paint = std::chrono::duration<double>(watch.painted - shown).count();
    t.click = std::chrono::duration<double>(clicked - posted).count();
    // The cast gives null for the QListWidget of the reference, which has no worker to wait for.
    if (auto* box = qobject_cast<lumaq::FileListBox*>(list)) {
        box->settle();  // the worker ends before the next run
    }
    return t;
}

// Shared by two benchmarks: a listing entry fills the first row of fields and a window entry the
// second. The times are in seconds and main turns them into milliseconds.
struct Figures {
    double ratio = 0, ours = 0, old = 0, oursWall = 0;
    double paintOurs = 0, paintOld = 0, clickOurs = 0, clickOld = 0;
};
std::map<std::string, Figures> figures;

void BM_Listing(benchmark::State& state) {
    const std::string folder = folderOf(static_cast<int>(state.range(0)));
    newListing(folder);  // warm the folder's entries in the kernel's cache
    newWallTimes.clear();
    std::vector<double> ratios, ours, old;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, b = 0;
        for (int pass = 0; pass < 2; ++pass) {
            // True for the first pass when ours goes first and for the second pass when it does
            // not, so each side runs exactly once per iteration.
            if ((pass == 0) == oursFirst) {
                o = newListing(folder);
            } else {
                b = oldListing(folder);
            }
        }
        oursFirst = !oursFirst;
        // Ours over before: 0.05 s against 2 s gives 0.025.
        ratios.push_back(o / b);
        ours.push_back(o);
        old.push_back(b);
        state.SetIterationTime(o);
    }
    Figures& f = figures["listing/" + std::to_string(state.range(0))];
    f.ratio = median(ratios);
    f.ours = median(ours);
    f.old = median(old);
    f.oursWall = median(newWallTimes);
    state.counters["ratio_median"] = f.ratio;
}

void BM_Window(benchmark::State& state) {
    const std::string folder = folderOf(static_cast<int>(state.range(0)));
    const QString qfolder = QString::fromStdString(folder);
    std::vector<double> paintOurs, paintOld, clickOurs, clickOld;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            if ((pass == 0) == oursFirst) {
                const WindowTimes t = windowRun<lumaq::FileListBox>([&](lumaq::FileListBox& l) {
                    // The mask is set before the folder, so the listing starts with the mask it is
                    // to use.
                    l.setMask(kMask);
                    l.setDirectory(qfolder);
                });
                paintOurs.push_back(t.paint);
                clickOurs.push_back(t.click);
                // The paint time alone is the benchmark's reported time; the click goes to a
                // counter and the summary.
                state.SetIterationTime(t.paint);
            } else {
                const WindowTimes t =
                    windowRun<QListWidget>([&](QListWidget& l) { oldFill(l, folder); });
                paintOld.push_back(t.paint);
                clickOld.push_back(t.click);
            }
        }
        oursFirst = !oursFirst;
    }
    Figures& f = figures["window/" + std::to_string(state.range(0))];
    f.paintOurs = median(paintOurs);
    f.paintOld = median(paintOld);
    f.clickOurs = median(clickOurs);
    f.clickOld = median(clickOld);
    state.counters["paint_s"] = f.paintOurs;
    state.counters["click_s"] = f.clickOurs;
}

// Counts the whole process, so only the difference between two readings means anything, and
// nothing unrelated should be allocated between them. mallinfo2 has size_t fields, so totals
// beyond 2 GiB do not wrap.
std::size_t heapInUse() {
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // the arenas' blocks in use and the mapped ones
}

// A file count of zero means the benchmark did not run, and main prints no memory line.
struct MemoryFigures {
    int files = 0;
    double oursPerFile = 0, oldPerFile = 0, textPerFile = 0;
};
MemoryFigures memory;

void BM_Memory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string folder = folderOf(n);
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto box = std::make_unique<lumaq::FileListBox>();
        box->resize(300, 600);
        box->setMask(QStringLiteral("*.*"));  // every file of the folder
        box->setDirectory(QString::fromStdString(folder));
        box->show();
        settleEvents();
        const int rows = box->count();
        settleEvents();
        const std::size_t after = heapInUse();
        auto* model = static_cast<lumaq::FileListModel*>(box->model());
        const double text = static_cast<double>(model->names().textBytes());
        memory.files = rows;
        memory.textPerFile = text / rows;
        // The names' own text is taken off, leaving what the list adds to it: growth of 30 million
        // bytes with 24 million of text over a million rows is 6 bytes a file.
        memory.oursPerFile = (static_cast<double>(after - before) - text) / rows;
        // Freed before the next reading, so that the two lists are not in memory together.
        box.reset();

        const std::size_t oldBefore = heapInUse();
        auto list = std::make_unique<QListWidget>();
        list->resize(300, 600);
        oldFill(*list, folder, QStringLiteral("*.*"));
        list->show();
        settleEvents();
        const std::size_t oldAfter = heapInUse();
        // Uses the text size and row count of our list, which holds because both sides list the
        // same folder with the mask *.*.
        memory.oldPerFile = (static_cast<double>(oldAfter - oldBefore) - text) / rows;
        list.reset();
        state.counters["bytes_per_file"] = memory.oursPerFile;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, because Qt picks its platform plugin when that is
    // built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets arguments of its own, so the benchmark's options are left for runBenchmarks. Qt
    // keeps referring to them, so they must live as long as the application.
    int qargc = 1;
    char name[] = "bench_filelist";
    char* qargv[] = {name, nullptr};
    auto app = std::make_unique<lumaq::Application>(qargc, qargv);
    benchmark::RegisterBenchmark("listing", BM_Listing)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(9)
        ->UseManualTime();
    benchmark::RegisterBenchmark("window", BM_Window)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(9)
        ->UseManualTime();
    // Only the variable's presence counts; even 0 turns the run on.
    const bool million = std::getenv("LUMAQ_BENCH_MILLION") != nullptr;
    if (million) {
        benchmark::RegisterBenchmark("memory", BM_Memory)
            ->Arg(1000000)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    if (!lumaq::bench::runBenchmarks(&argc, argv)) {
        return 1;
    }
    std::printf("\n%-16s %8s %12s %12s %16s\n", "GUI thread", "ratio", "ours ms", "before ms",
                "ours wall ms");
    for (const auto& [key, f] : figures) {
        // A prefix test: both kinds of entry share the map, and the key decides which table a row
        // belongs to.
        if (key.rfind("listing/", 0) == 0) {
            std::printf("%-16s %8.3f %12.1f %12.1f %16.1f\n", key.c_str(), f.ratio, f.ours * 1000,
                        f.old * 1000, f.oursWall * 1000);
        }
    }
    std::printf("\n%-16s %14s %14s %14s %14s\n", "window", "paint ours ms", "paint before",
                "click ours ms", "click before");
    for (const auto& [key, f] : figures) {
        if (key.rfind("window/", 0) == 0) {
            std::printf("%-16s %14.1f %14.1f %14.1f %14.1f\n", key.c_str(), f.paintOurs * 1000,
                        f.paintOld * 1000, f.clickOurs * 1000, f.clickOld * 1000);
        }
    }
    if (memory.files > 0) {
        std::printf(
            "\n%d files listed: %.1f bytes a file beyond the names (before: %.1f); "
            "the names' text is %.1f bytes a file\n",
            memory.files, memory.oursPerFile, memory.oldPerFile, memory.textPerFile);
    }
    std::printf(
        "(medians of paired, interleaved runs; 'before': regular expressions per "
        "name and a QListWidget item per name on the GUI thread)\n");
    // The widgets were local to the runs and are gone by now, as they must be before the
    // application object goes.
    app.reset();
    benchmark::Shutdown();
    return 0;
}
