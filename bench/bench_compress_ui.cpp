// Selecting a 24-megapixel JPEG in the main window: TForm1::compress loads it, re-encodes it
// at quality 70 in memory, decodes the result and both panes are painted (offscreen
// platform). Beside it the bare figure: the file read, decoded, encoded at quality 70 into
// memory and decoded again through libjpeg-turbo alone, with the codec's settings. The
// summary prints the time ratio against the budget of 1.25 and the peak memory of one
// selection (resident set growth, the kernel's high-water mark reset before the run).

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "compress/compresscommands.h"
#include "compress/core/preview.h"
#include "fixtures/pictures.h"
#include "imaging/bitmap.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "platform/application.h"
#include "platform/folderlist.h"
#include "support/scripteddialogs.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 70;

class Folder {
  public:
    Folder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumaq-bench-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A photo-like picture, written once as a quality-90 JPEG.
const std::string& picturePath() {
    static Folder folder;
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

std::vector<uint8_t> bareDecode(const uint8_t* data, std::size_t size, int* width, int* height) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    d.do_block_smoothing = TRUE;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    *width = static_cast<int>(d.output_width);
    *height = static_cast<int>(d.output_height);
    const std::size_t stride = (static_cast<std::size_t>(*width) * 3 + 3) & ~std::size_t{3};
    std::vector<uint8_t> pixels(stride * static_cast<std::size_t>(*height));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels.data() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return pixels;
}

std::vector<uint8_t> bareEncode(const std::vector<uint8_t>& pixels, int width, int height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kQuality, TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + stride * c.next_scanline;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + outSize);
    free(out);
    jpeg_destroy_compress(&c);
    return bytes;
}

void bareSelection() {
    const std::vector<uint8_t> file = lumaq::readWholeFile(picturePath());
    int w = 0;
    int h = 0;
    const std::vector<uint8_t> original = bareDecode(file.data(), file.size(), &w, &h);
    const std::vector<uint8_t> encoded = bareEncode(original, w, h);
    int w2 = 0;
    int h2 = 0;
    const std::vector<uint8_t> compressed = bareDecode(encoded.data(), encoded.size(), &w2, &h2);
    benchmark::DoNotOptimize(compressed.data());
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

void BM_BareLibjpeg(benchmark::State& state) {
    picturePath();
    for (auto _ : state) {
        bareSelection();
    }
}
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The Qt-free pipeline alone, to tell the window's own share from the pipeline's.
void BM_PreviewPipeline(benchmark::State& state) {
    picturePath();
    for (auto _ : state) {
        auto result = lumaq::preview::run("/", picturePath(), kQuality, false);
        benchmark::DoNotOptimize(result.compressed.newSize);
    }
}
BENCHMARK(BM_PreviewPipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CompressUi(benchmark::State& state) {
    Window& w = window();
    for (auto _ : state) {
        w.select();
    }
}
BENCHMARK(BM_CompressUi)->Unit(benchmark::kMillisecond)->MinTime(2.0);

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}

// The resident growth of one run of `work`, after resetting the kernel's high-water mark.
template <class F>
long peakGrowthKiB(F&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    work();
    return statusKiB("VmHWM") - before;
}

class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            ms_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the first run whose name starts with `name`.
    double ms(const std::string& name) const {
        for (const auto& [full, time] : ms_) {
            if (full.rfind(name, 0) == 0) {
                return time;
            }
        }
        return 0;
    }

  private:
    std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    const double bare = summary.ms("BM_BareLibjpeg");
    const double ui = summary.ms("BM_CompressUi");
    const double pipeline = summary.ms("BM_PreviewPipeline");
    if (bare > 0 && ui > 0) {
        std::printf("\n%d x %d JPEG, quality %d\n", kWidth, kHeight, kQuality);
        std::printf(
            "selection in the window %8.1f ms   bare libjpeg-turbo %8.1f ms   "
            "ratio %.3f (budget 1.25)\n",
            ui, bare, ui / bare);
        if (pipeline > 0) {
            std::printf("preview pipeline alone %8.1f ms (ratio %.3f); the window adds %.3f\n",
                        pipeline, pipeline / bare, ui / pipeline);
        }
        const long barePeak = peakGrowthKiB([] { bareSelection(); });
        const long uiPeak = peakGrowthKiB([] { window().select(); });
        const long uiHigh = statusKiB("VmHWM");
        const double picture = 3.0 * kWidth * kHeight / (1024.0 * 1024.0);
        std::printf(
            "peak memory of one selection %6.1f MiB   bare %6.1f MiB   "
            "(one decoded picture is %.1f MiB; the growth is above the panes' own pictures)\n"
            "process peak resident during a selection %.1f MiB\n",
            uiPeak / 1024.0, barePeak / 1024.0, picture, uiHigh / 1024.0);
    }
    windowInstance().reset();  // before Qt's own globals go at exit
    benchmark::Shutdown();
    return 0;
}
