// The full-screen viewer on a 24-megapixel picture, 1920 x 1080 window, offscreen platform.
//
// Zoom: one zoom command (the draw and the synchronous repaint of the window) landing at
// 20 %, 100 % and 300 %, beside one nearest-neighbour scale of the picture to the visible
// screen rectangle by the plainest loop (budget: 2x); Qt's QImage::scaled with
// Qt::FastTransformation, which spreads over several threads, is printed as well.
// Next: one Next command over a folder of 24-megapixel JPEGs (read, decode, draw, repaint),
// beside the bare figure: the file read and decoded by libjpeg-turbo alone with the codec's
// settings into fresh memory, plus the plain scale. Budget: 1.1x.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/form1.h"
#include "bench/bare_libjpeg.h"
#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "platform/application.h"
#include "platform/folderlist.h"
#include "platform/picturepane.h"
#include "support/scripteddialogs.h"
#include "support/tempdir.h"
#include "viewing/fullscreen.h"
#include "viewing/viewer.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kFiles = 3;

lumaq::TBitmap photo(unsigned seed) {
    return lumaq::fixtures::photoLike(kWidth, kHeight, seed);
}

// A folder of quality-90 JPEGs of that picture, written once.
const lumaq::TempDir& pictures() {
    static lumaq::TempDir folder;
    static const bool written = [] {
        for (int i = 0; i < kFiles; ++i) {
            lumaq::TJPEGImage jpeg;
            jpeg.Assign(photo(static_cast<unsigned>(i + 1)));
            jpeg.SetCompressionQuality(90);
            jpeg.Compress();
            jpeg.SaveToFile(folder.path() + "/photo" + std::to_string(i) + ".jpg");
        }
        return true;
    }();
    (void)written;
    return folder;
}

std::string filePath(int index) {
    return pictures().path() + "/photo" + std::to_string(index) + ".jpg";
}

// The reference scale: the whole picture to the visible screen rectangle, nearest neighbour.
QImage referenceScale(const uint8_t* pixels, std::size_t stride) {
    const QImage view(pixels, kWidth, kHeight, static_cast<qsizetype>(stride),
                      QImage::Format_BGR888);
    return view.scaled(kScreenWidth, kScreenHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The same scale as the plainest loop does it: a column table, then every output pixel picked
// from its source row, 24-bit pixels widened to 32. No row is shared with the one above.
void plainScale(const uint8_t* pixels, std::size_t stride, std::vector<uint32_t>& out) {
    static const std::vector<int> columns = [] {
        std::vector<int> c(kScreenWidth);
        for (int x = 0; x < kScreenWidth; ++x) {
            c[static_cast<std::size_t>(x)] =
                3 * static_cast<int>(int64_t{x} * kWidth / kScreenWidth);
        }
        return c;
    }();
    out.resize(std::size_t{kScreenWidth} * kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y) {
        const uint8_t* in =
            pixels + stride * static_cast<std::size_t>(int64_t{y} * kHeight / kScreenHeight);
        uint32_t* row = out.data() + std::size_t{kScreenWidth} * static_cast<std::size_t>(y);
        for (int x = 0; x < kScreenWidth; ++x) {
            const uint8_t* p = in + columns[static_cast<std::size_t>(x)];
            row[x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
    }
}

// The real main window over the folder, its viewer showing the original pane's picture.
struct Viewing {
    Viewing() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_viewer";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<lumaq::Application>(argc, argv);
        form = std::make_unique<lumaq::TForm1>();
        form->createSecondaryWindows();
        form->dir->setDirectory(QString::fromStdString(pictures().path()));
        form->Image1->setBitmap(photo(9));
        form->showfull(form->Image1);
        window = form->fullscreen;
        viewer = &form->viewer();
        // The offscreen screen is smaller than the screen this is about.
        window->showNormal();
        window->resize(kScreenWidth, kScreenHeight);
        QApplication::processEvents();
        if (window->size() != QSize(kScreenWidth, kScreenHeight)) {
            std::fprintf(stderr, "the window is not %d x %d\n", kScreenWidth, kScreenHeight);
            std::exit(1);
        }
    }
    // Brings the zoom to `level` (1..14) with no timing interest.
    void zoomTo(int level) {
        while (viewer->machine().zoomLevel() < level) {
            viewer->machine().enlarge();
        }
        while (viewer->machine().zoomLevel() > level) {
            viewer->machine().shrink();
        }
    }
    std::unique_ptr<lumaq::Application> app;
    lumaq::ScopedScriptedDialogs dialogs;
    std::unique_ptr<lumaq::TForm1> form;
    lumaq::Tfullscreen* window = nullptr;
    lumaq::Viewer* viewer = nullptr;
};

std::unique_ptr<Viewing>& viewingInstance() {
    static std::unique_ptr<Viewing> v;
    return v;
}

Viewing& viewing() {
    if (!viewingInstance()) {
        viewingInstance() = std::make_unique<Viewing>();
    }
    return *viewingInstance();
}

void BM_ReferenceScale(benchmark::State& state) {
    const lumaq::TBitmap picture = photo(9);
    for (auto _ : state) {
        const QImage scaled = referenceScale(picture.ScanLine(0), picture.RowBytes());
        benchmark::DoNotOptimize(scaled.constBits());
    }
}
BENCHMARK(BM_ReferenceScale)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PlainScale(benchmark::State& state) {
    const lumaq::TBitmap picture = photo(9);
    std::vector<uint32_t> out;
    for (auto _ : state) {
        plainScale(picture.ScanLine(0), picture.RowBytes(), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainScale)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A zoom command landing at the level given (8 = 100 %): from the level above when there is
// one, else from below.
void BM_ZoomStep(benchmark::State& state) {
    Viewing& v = viewing();
    const int level = static_cast<int>(state.range(0));
    const bool fromAbove = level < lumaq::viewer::kLastZoomLevel;
    for (auto _ : state) {
        state.PauseTiming();
        v.zoomTo(fromAbove ? level + 1 : level - 1);
        state.ResumeTiming();
        if (fromAbove) {
            v.window->shrinkitemClick();
        } else {
            v.window->enlargeitemClick();
        }
    }
    state.SetLabel(std::to_string(v.viewer->machine().zoomPercent()) + " %");
}
BENCHMARK(BM_ZoomStep)
    ->Arg(1)
    ->Arg(lumaq::viewer::kOriginalZoomLevel)
    ->Arg(lumaq::viewer::kLastZoomLevel)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_BareDecodeAndScale(benchmark::State& state) {
    std::vector<uint32_t> out;
    bare::Pixels pixels;
    for (auto _ : state) {
        // The file read and decoded by libjpeg-turbo alone, into fresh memory as a new
        // picture needs.
        const std::vector<uint8_t> file = lumaq::readWholeFile(filePath(1));
        const bare::Picture p =
            bare::decode(file.data(), file.size(), pixels, bare::Buffers::Fresh);
        plainScale(p.rows, p.stride, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareDecodeAndScale)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Next from the first file to the second, at 100 %.
void BM_NextStep(benchmark::State& state) {
    Viewing& v = viewing();
    v.zoomTo(lumaq::viewer::kOriginalZoomLevel);
    for (auto _ : state) {
        state.PauseTiming();
        v.form->viewindex = 0;
        state.ResumeTiming();
        v.window->nextitemClick();
    }
    if (v.viewer->held().Width() != kWidth || !v.dialogs->calls().empty()) {
        state.SkipWithError("the picture did not load");
    }
}
BENCHMARK(BM_NextStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            ms_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ms(const std::string& name) const {
        const auto it = ms_.find(name);
        return it == ms_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    pictures();
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    const double qtScale = summary.ms("BM_ReferenceScale/min_time:1.000");
    const double scale = summary.ms("BM_PlainScale/min_time:1.000");
    std::printf("\n%d x %d picture, %d x %d window\n", kWidth, kHeight, kScreenWidth,
                kScreenHeight);
    if (scale > 0) {
        const std::pair<int, const char*> levels[] = {{1, "20 %"},
                                                      {lumaq::viewer::kOriginalZoomLevel, "100 %"},
                                                      {lumaq::viewer::kLastZoomLevel, "300 %"}};
        for (const auto& [level, percent] : levels) {
            const double zoom =
                summary.ms("BM_ZoomStep/" + std::to_string(level) + "/min_time:1.000");
            if (zoom > 0) {
                std::printf(
                    "zoom step to %-6s %7.2f ms   plain scale %7.2f ms   ratio %.2f (budget 2)"
                    "   Qt's scale %7.2f ms\n",
                    percent, zoom, scale, zoom / scale, qtScale);
            }
        }
    }
    const double bare = summary.ms("BM_BareDecodeAndScale/min_time:2.000");
    const double next = summary.ms("BM_NextStep/min_time:2.000");
    if (bare > 0 && next > 0) {
        std::printf("next step %7.1f ms   bare decode + scale %7.1f ms   ratio %.3f (budget 1.1)\n",
                    next, bare, next / bare);
    }
    viewingInstance().reset();  // before Qt's own globals go at exit
    benchmark::Shutdown();
    return 0;
}
