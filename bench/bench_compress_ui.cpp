// Selecting a 24-megapixel JPEG in the main window: compress loads it, re-encodes it at
// quality 70 in memory, decodes the result and both panes are painted (offscreen platform).
// Paired in every iteration with the bare figure: the file read, decoded, encoded at quality
// 70 into memory and decoded again through libjpeg-turbo alone (bench/bare_libjpeg.h), with
// fresh buffers. The summary prints the median of the per-iteration ratios and each side's
// peak resident memory above what it holds between selections (the kernel's high-water mark
// reset before the run). Pin it to three processors: taskset -c 2,3,4 bench_compress_ui.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "bench/bare_libjpeg.h"
#include "compress/compresscommands.h"
#include "compress/core/preview.h"
#include "figures.h"
#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "imaging/pixelmemory.h"
#include "platform/application.h"
#include "platform/folderlist.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 70;

// A photo-like picture, written once as a quality-90 JPEG.
const std::string& picturePath() {
    static lumaq::TempDir folder;
    static const std::string path = [] {
        const lumaq::TBitmap picture = lumaq::fixtures::photoLike(kWidth, kHeight, 7);
        lumaq::TJPEGImage jpeg;
        jpeg.Assign(picture);
        jpeg.SetCompressionQuality(90);
        jpeg.Compress();
        const std::string file = folder.path() + "/photo.jpg";
        jpeg.SaveToFile(file);
        return file;
    }();
    return path;
}

// The bare figure: the file read, then the three steps in turn with fresh buffers.
void bareSelection() {
    const std::vector<uint8_t> file = lumaq::readWholeFile(picturePath());
    benchmark::DoNotOptimize(bare::threeSteps(file, kQuality));
}

// The main window on the offscreen platform, shown over the picture's folder.
struct Window {
    Window() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_compress_ui";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<lumaq::Application>(argc, argv);
        form = std::make_unique<lumaq::TForm1>();
        form->createSecondaryWindows();
        form->resize(1600, 1000);
        form->show();
        form->dir->setDirectory(
            QString::fromStdString(std::filesystem::path(picturePath()).parent_path().string()));
        QApplication::processEvents();
    }
    void select() {
        if (!form->compressing().compress(picturePath())) {
            std::fprintf(stderr, "the picture did not load\n");
            std::exit(1);
        }
        QApplication::processEvents();  // paint both panes
    }
    std::unique_ptr<lumaq::Application> app;
    lumaq::ScopedScriptedDialogs dialogs;
    std::unique_ptr<lumaq::TForm1> form;
};

std::unique_ptr<Window>& windowInstance() {
    static std::unique_ptr<Window> w;
    return w;
}

Window& window() {
    if (!windowInstance()) {
        windowInstance() = std::make_unique<Window>();
    }
    return *windowInstance();
}

using lumaq::bench::statusKiB;

// The resident high-water mark of one run of `work`, after resetting the kernel's mark.
template <class F>
long peakKiB(F&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    work();
    return statusKiB("VmHWM");
}

using lumaq::bench::median;

struct Figures {
    double ratio = 0, uiMs = 0, bareMs = 0;
    double abovePanesMiB = 0, bareGrowthMiB = 0, keptMiB = 0;
};
std::map<std::string, Figures> figures;

constexpr double kPictureMiB = 3.0 * kWidth * kHeight / (1024.0 * 1024.0);

// A selection in the window and the bare figure in every iteration, in alternating order.
// `reuse`: the pixel memory keeps the pictures the panes let go (the program's default);
// without it every selection decodes into fresh pages, like the bare side.
void runPaired(benchmark::State& state, bool reuse) {
    using Clock = std::chrono::steady_clock;
    lumaq::pixelmemory::setReuse(reuse);
    Window& w = window();
    w.select();
    std::vector<double> ratios, ui, bares;
    bool uiFirst = true;
    for (auto _ : state) {
        double u = 0, b = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool runUi = (pass == 0) == uiFirst;
            const auto start = Clock::now();
            if (runUi) {
                w.select();
            } else {
                bareSelection();
            }
            (runUi ? u : b) = std::chrono::duration<double>(Clock::now() - start).count();
        }
        uiFirst = !uiFirst;
        ratios.push_back(u / b);
        ui.push_back(u * 1000);
        bares.push_back(b * 1000);
        state.SetIterationTime(u);
    }
    Figures& f = figures[reuse ? "reuse" : "fresh"];
    f.ratio = median(ratios);
    f.uiMs = median(ui);
    f.bareMs = median(bares);
    // Like with like: each side's peak above the pictures it shows between selections (the
    // window's two panes; the bare side shows none).
    // The kept blocks are resident between selections but are not the panes': they count.
    f.keptMiB = static_cast<double>(lumaq::pixelmemory::keptBytes()) / (1 << 20);
    const long resting = statusKiB("VmRSS");
    f.abovePanesMiB = (peakKiB([&] { w.select(); }) - resting) / 1024.0 + f.keptMiB;
    const long bareResting = statusKiB("VmRSS");
    f.bareGrowthMiB = (peakKiB([] { bareSelection(); }) - bareResting) / 1024.0;
    state.counters["ratio_median"] = f.ratio;
}

}  // namespace

int main(int argc, char** argv) {
    picturePath();
    benchmark::RegisterBenchmark("selection/fresh",
                                 [](benchmark::State& st) { runPaired(st, false); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15)
        ->UseManualTime();
    benchmark::RegisterBenchmark("selection/reuse",
                                 [](benchmark::State& st) { runPaired(st, true); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15)
        ->UseManualTime();
    if (!lumaq::bench::runBenchmarks(&argc, argv)) {
        return 1;
    }
    std::printf("\n%d x %d JPEG, quality %d; one decoded picture is %.1f MiB\n", kWidth, kHeight,
                kQuality, kPictureMiB);
    std::printf("%-7s %8s %9s %9s %22s %16s %10s\n", "memory", "ratio", "window ms", "bare ms",
                "window peak above own", "bare peak growth", "kept MiB");
    for (const char* mode : {"fresh", "reuse"}) {
        const auto it = figures.find(mode);
        if (it == figures.end()) {
            continue;
        }
        const Figures& f = it->second;
        std::printf("%-7s %8.3f %9.1f %9.1f %12.1f MiB (%.2f) %9.1f MiB %10.1f\n", mode, f.ratio,
                    f.uiMs, f.bareMs, f.abovePanesMiB, f.abovePanesMiB / kPictureMiB,
                    f.bareGrowthMiB, f.keptMiB);
    }
    std::printf(
        "(ratio: median of paired iterations, window / bare libjpeg-turbo with fresh "
        "buffers; peaks in MiB and in decoded pictures)\n");
    windowInstance().reset();  // before Qt's own globals go at exit
    benchmark::Shutdown();
    return 0;
}
