#include "compress/core/metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/budget.h"
#include "imaging/threads.h"

namespace lumaq::metrics {

namespace {

constexpr int kRadius = kWindow / 2;

void requireSameSize(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        throw EMetricError("The pictures differ in size: " + std::to_string(a.Width()) + "x" +
                           std::to_string(a.Height()) + " and " + std::to_string(b.Width()) + "x" +
                           std::to_string(b.Height()));
    }
}

// One row of a picture as red, green, blue bytes, whatever its format.
class RowReader {
  public:
    explicit RowReader(const TBitmap& picture) : picture_(picture), rgb_(3 * picture.Width()) {
        const auto& palette = picture.Palette();
        for (std::size_t i = 0; i < palette.size() && i < lookup_.size(); ++i) {
            lookup_[i] = palette[i];
        }
    }

    const uint8_t* rgb(int y) {
        const int width = picture_.Width();
        const uint8_t* row = picture_.ScanLine(y);
        switch (picture_.PixelFormat()) {
            case TPixelFormat::pf24bit:
            case TPixelFormat::pfDevice:
                for (int x = 0; x < width; ++x) {
                    rgb_[3 * x] = row[3 * x + 2];
                    rgb_[3 * x + 1] = row[3 * x + 1];
                    rgb_[3 * x + 2] = row[3 * x];
                }
                break;
            case TPixelFormat::pf8bit:
                for (int x = 0; x < width; ++x) {
                    put(x, lookup_[row[x]]);
                }
                break;
            default:
                for (int x = 0; x < width; ++x) {
                    put(x, picture_.Pixel(x, y));
                }
                break;
        }
        return rgb_.data();
    }

  private:
    void put(int x, const TRGB& c) {
        rgb_[3 * x] = c.r;
        rgb_[3 * x + 1] = c.g;
        rgb_[3 * x + 2] = c.b;
    }

    const TBitmap& picture_;
    std::vector<uint8_t> rgb_;
    std::array<TRGB, 256> lookup_{};  // missing palette entries read black
};

std::array<double, kWindow> gaussian() {
    std::array<double, kWindow> w{};
    double sum = 0;
    for (int i = -kRadius; i <= kRadius; ++i) {
        w[i + kRadius] = std::exp(-0.5 * i * i / (1.5 * 1.5));
        sum += w[i + kRadius];
    }
    for (double& v : w) {
        v /= sum;
    }
    return w;
}

// The kernels below are plain loops that the compiler vectorises, built once more for AVX2
// and chosen by the processor at run time (by a test in the code, not an ifunc, which the
// thread sanitizer's instrumentation cannot run before it starts). Neither build contracts
// or reorders the arithmetic, so both give the same bits.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMAQ_AVX2_BUILD 1
#define LUMAQ_KERNEL_BODY inline __attribute__((always_inline))
#else
#define LUMAQ_KERNEL_BODY inline
#endif

// The window is symmetric: w[k] == w[kWindow - 1 - k], so each pair of taps costs one product.
struct Weights {
    double w[kRadius + 1];
};

Weights halfWindow() {
    const std::array<double, kWindow> full = gaussian();
    Weights h{};
    for (int k = 0; k <= kRadius; ++k) {
        h.w[k] = full[static_cast<std::size_t>(k)];
    }
    return h;
}

// The vertical pass: for columns 0..n-1, the windowed means of x, y, x^2 + y^2 and xy over
// the 11 rows a[0..10] and b[0..10] (the products taken on the fly). The two variances only
// ever appear as their sum, so their squares are filtered as one.
LUMAQ_KERNEL_BODY void verticalBody(const Weights& h, const double* const* a,
                                    const double* const* b, int n, double* __restrict mx,
                                    double* __restrict my, double* __restrict mss,
                                    double* __restrict mxy) {
    for (int c = 0; c < n; ++c) {
        const double a5 = a[kRadius][c];
        const double b5 = b[kRadius][c];
        double sx = h.w[kRadius] * a5;
        double sy = h.w[kRadius] * b5;
        double sss = h.w[kRadius] * (a5 * a5 + b5 * b5);
        double sxy = h.w[kRadius] * (a5 * b5);
#pragma GCC unroll 5
        for (int k = 0; k < kRadius; ++k) {
            const double a1 = a[k][c];
            const double a2 = a[kWindow - 1 - k][c];
            const double b1 = b[k][c];
            const double b2 = b[kWindow - 1 - k][c];
            const double wk = h.w[k];
            sx += wk * (a1 + a2);
            sy += wk * (b1 + b2);
            sss += wk * ((a1 * a1 + b1 * b1) + (a2 * a2 + b2 * b2));
            sxy += wk * (a1 * b1 + a2 * b2);
        }
        mx[c] = sx;
        my[c] = sy;
        mss[c] = sss;
        mxy[c] = sxy;
    }
}

// The vertical pass of x's mean alone, the same sums as verticalBody's mx.
LUMAQ_KERNEL_BODY void meansBody(const Weights& h, const double* const* a, int n,
                                 double* __restrict mx) {
    for (int c = 0; c < n; ++c) {
        double sx = h.w[kRadius] * a[kRadius][c];
#pragma GCC unroll 5
        for (int k = 0; k < kRadius; ++k) {
            sx += h.w[k] * (a[k][c] + a[kWindow - 1 - k][c]);
        }
        mx[c] = sx;
    }
}

// verticalBody without x's mean, which the original's cached statistics already hold.
LUMAQ_KERNEL_BODY void pairBody(const Weights& h, const double* const* a, const double* const* b,
                                int n, double* __restrict my, double* __restrict mss,
                                double* __restrict mxy) {
    for (int c = 0; c < n; ++c) {
        const double a5 = a[kRadius][c];
        const double b5 = b[kRadius][c];
        double sy = h.w[kRadius] * b5;
        double sss = h.w[kRadius] * (a5 * a5 + b5 * b5);
        double sxy = h.w[kRadius] * (a5 * b5);
#pragma GCC unroll 5
        for (int k = 0; k < kRadius; ++k) {
            const double a1 = a[k][c];
            const double a2 = a[kWindow - 1 - k][c];
            const double b1 = b[k][c];
            const double b2 = b[kWindow - 1 - k][c];
            const double wk = h.w[k];
            sy += wk * (b1 + b2);
            sss += wk * ((a1 * a1 + b1 * b1) + (a2 * a2 + b2 * b2));
            sxy += wk * (a1 * b1 + a2 * b2);
        }
        my[c] = sy;
        mss[c] = sss;
        mxy[c] = sxy;
    }
}

// One tap pair of the horizontal pass around centre c of a vertical-pass column array.
LUMAQ_KERNEL_BODY double horizontal(const Weights& h, const double* v, int c) {
    double s = h.w[kRadius] * v[c + kRadius];
#pragma GCC unroll 5
    for (int k = 0; k < kRadius; ++k) {
        s += h.w[k] * (v[c + k] + v[c + kWindow - 1 - k]);
    }
    return s;
}

// The four running sums in a fixed pattern (centre c goes to lane c % 4): the row's total is
// the same whatever the build.
LUMAQ_KERNEL_BODY void addLanes(const double* map, int n, double* lane) {
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        lane[0] += map[c];
        lane[1] += map[c + 1];
        lane[2] += map[c + 2];
        lane[3] += map[c + 3];
    }
    for (; c < n; ++c) {
        lane[c % 4] += map[c];
    }
}

constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// The horizontal pass and the SSIM map at centres 0..n-1 of the vertical pass's columns
// (which hold n + 10 columns).
LUMAQ_KERNEL_BODY void mapBody(const Weights& h, const double* mx, const double* my,
                               const double* mss, const double* mxy, int n, double* __restrict map,
                               double* __restrict lane) {
    for (int c = 0; c < n; ++c) {
        const double ux = horizontal(h, mx, c);
        const double uy = horizontal(h, my, c);
        const double means = ux * ux + uy * uy;
        const double variances = horizontal(h, mss, c) - means;
        const double covariance = horizontal(h, mxy, c) - ux * uy;
        map[c] =
            ((2 * ux * uy + kC1) * (2 * covariance + kC2)) / ((means + kC1) * (variances + kC2));
    }
    addLanes(map, n, lane);
}

// mapBody with x's windowed means given per centre (`uxs`, n of them).
LUMAQ_KERNEL_BODY void mapCachedBody(const Weights& h, const double* uxs, const double* my,
                                     const double* mss, const double* mxy, int n,
                                     double* __restrict map, double* __restrict lane) {
    for (int c = 0; c < n; ++c) {
        const double ux = uxs[c];
        const double uy = horizontal(h, my, c);
        const double means = ux * ux + uy * uy;
        const double variances = horizontal(h, mss, c) - means;
        const double covariance = horizontal(h, mxy, c) - ux * uy;
        map[c] =
            ((2 * ux * uy + kC1) * (2 * covariance + kC2)) / ((means + kC1) * (variances + kC2));
    }
    addLanes(map, n, lane);
}

// x's windowed means at centres 0..n-1 from its vertical pass.
LUMAQ_KERNEL_BODY void horizontalMeansBody(const Weights& h, const double* mx, int n,
                                           double* __restrict out) {
    for (int c = 0; c < n; ++c) {
        out[c] = horizontal(h, mx, c);
    }
}

// The luma of one row of pixels of three bytes, red at byte R and blue at byte 2 - R.
template <int R>
LUMAQ_KERNEL_BODY void lumaBody(const uint8_t* __restrict px, int width, double* __restrict out) {
    for (int x = 0; x < width; ++x) {
        out[x] = 0.299 * px[3 * x + R] + 0.587 * px[3 * x + 1] + 0.114 * px[3 * x + 2 - R];
    }
}

// The kernels of one build.
struct Kernels {
    void (*luma)(const uint8_t*, int, double*);     // from red, green, blue
    void (*lumaBgr)(const uint8_t*, int, double*);  // from a 24-bit bitmap's own rows
    void (*vertical)(const Weights&, const double* const*, const double* const*, int, double*,
                     double*, double*, double*);
    void (*map)(const Weights&, const double*, const double*, const double*, const double*, int,
                double*, double*);
    void (*means)(const Weights&, const double* const*, int, double*);
    void (*pair)(const Weights&, const double* const*, const double* const*, int, double*, double*,
                 double*);
    void (*mapCached)(const Weights&, const double*, const double*, const double*, const double*,
                      int, double*, double*);
    void (*horizontalMeans)(const Weights&, const double*, int, double*);
};

#define LUMAQ_KERNELS(attributes, name)                                                          \
    attributes void luma##name(const uint8_t* rgb, int width, double* out) {                     \
        lumaBody<0>(rgb, width, out);                                                            \
    }                                                                                            \
    attributes void lumaBgr##name(const uint8_t* bgr, int width, double* out) {                  \
        lumaBody<2>(bgr, width, out);                                                            \
    }                                                                                            \
    attributes void vertical##name(const Weights& h, const double* const* a,                     \
                                   const double* const* b, int n, double* mx, double* my,        \
                                   double* mss, double* mxy) {                                   \
        verticalBody(h, a, b, n, mx, my, mss, mxy);                                              \
    }                                                                                            \
    attributes void map##name(const Weights& h, const double* mx, const double* my,              \
                              const double* mss, const double* mxy, int n, double* map,          \
                              double* lane) {                                                    \
        mapBody(h, mx, my, mss, mxy, n, map, lane);                                              \
    }                                                                                            \
    attributes void means##name(const Weights& h, const double* const* a, int n, double* mx) {   \
        meansBody(h, a, n, mx);                                                                  \
    }                                                                                            \
    attributes void pair##name(const Weights& h, const double* const* a, const double* const* b, \
                               int n, double* my, double* mss, double* mxy) {                    \
        pairBody(h, a, b, n, my, mss, mxy);                                                      \
    }                                                                                            \
    attributes void mapCached##name(const Weights& h, const double* ux, const double* my,        \
                                    const double* mss, const double* mxy, int n, double* map,    \
                                    double* lane) {                                              \
        mapCachedBody(h, ux, my, mss, mxy, n, map, lane);                                        \
    }                                                                                            \
    attributes void horizontalMeans##name(const Weights& h, const double* mx, int n,             \
                                          double* out) {                                         \
        horizontalMeansBody(h, mx, n, out);                                                      \
    }

LUMAQ_KERNELS(, Plain)
#ifdef LUMAQ_AVX2_BUILD
LUMAQ_KERNELS(__attribute__((target("avx2"))), Avx2)
#endif

const Kernels& kernels() {
#ifdef LUMAQ_AVX2_BUILD
    static const Kernels chosen =
        __builtin_cpu_supports("avx2")
            ? Kernels{lumaAvx2,  lumaBgrAvx2, verticalAvx2,  mapAvx2,
                      meansAvx2, pairAvx2,    mapCachedAvx2, horizontalMeansAvx2}
            : Kernels{lumaPlain,  lumaBgrPlain, verticalPlain,  mapPlain,
                      meansPlain, pairPlain,    mapCachedPlain, horizontalMeansPlain};
#else
    static const Kernels chosen{lumaPlain,  lumaBgrPlain, verticalPlain,  mapPlain,
                                meansPlain, pairPlain,    mapCachedPlain, horizontalMeansPlain};
#endif
    return chosen;
}

// Columns are taken a chunk at a time, so the vertical pass's four arrays stay in the
// processor's nearest cache.
constexpr int kChunk = 512;

}  // namespace

void ssimRowSums(const TBitmap& a, int aTop, const TBitmap& b, int bTop, int first, int last,
                 double* sums, const SsimSource* source) {
    static const Weights h = halfWindow();
    const int width = a.Width();
    const int centres = width - 2 * kRadius;
    RowReader ra(a);
    RowReader rb(b);
    // The luma of the 11 rows the window covers, in a ring.
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<double> lumaA(kWindow * w), lumaB(kWindow * w);
    const int top = first - kRadius;  // the first row the band reads
    const Kernels& k = kernels();
    // 24-bit rows are read in place; others through a row of red, green, blue.
    auto lumaOf = [&](const TBitmap& picture, RowReader& reader, int row, double* out) {
        const TPixelFormat f = picture.PixelFormat();
        if (f == TPixelFormat::pf24bit || f == TPixelFormat::pfDevice) {
            k.lumaBgr(picture.ScanLine(row), width, out);
        } else {
            k.luma(reader.rgb(row), width, out);
        }
    };
    auto load = [&](int y) {
        const std::size_t slot = static_cast<std::size_t>((y - top) % kWindow) * w;
        lumaOf(a, ra, y - aTop, lumaA.data() + slot);
        lumaOf(b, rb, y - bTop, lumaB.data() + slot);
    };
    constexpr std::size_t columns = kChunk + 2 * kRadius;
    std::vector<double> vertical(4 * columns);
    double* mx = vertical.data();
    double* my = mx + columns;
    double* mss = my + columns;
    double* mxy = mss + columns;
    std::vector<double> map(kChunk);

    for (int y = top; y < first + kRadius; ++y) {
        load(y);
    }
    for (int centre = first; centre < last; ++centre) {
        load(centre + kRadius);
        const double* rowsA[kWindow];
        const double* rowsB[kWindow];
        for (int i = 0; i < kWindow; ++i) {
            const std::size_t slot =
                static_cast<std::size_t>((centre - kRadius + i - top) % kWindow);
            rowsA[i] = lumaA.data() + slot * w;
            rowsB[i] = lumaB.data() + slot * w;
        }
        double lane[4] = {0, 0, 0, 0};
        for (int x0 = 0; x0 < centres; x0 += kChunk) {
            const int n = std::min(kChunk, centres - x0);
            const double* offA[kWindow];
            const double* offB[kWindow];
            for (int i = 0; i < kWindow; ++i) {
                offA[i] = rowsA[i] + x0;
                offB[i] = rowsB[i] + x0;
            }
            if (source) {
                const double* ux =
                    source->means.data() +
                    static_cast<std::size_t>(centre - kRadius) * static_cast<std::size_t>(centres) +
                    static_cast<std::size_t>(x0);
                k.pair(h, offA, offB, n + 2 * kRadius, my, mss, mxy);
                k.mapCached(h, ux, my, mss, mxy, n, map.data(), lane);
            } else {
                k.vertical(h, offA, offB, n + 2 * kRadius, mx, my, mss, mxy);
                k.map(h, mx, my, mss, mxy, n, map.data(), lane);
            }
        }
        sums[centre - first] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
}

namespace {

// x's windowed means at the centres of rows first..last-1 of `a` into out[0..].
void sourceRows(const TBitmap& a, int first, int last, double* out) {
    static const Weights h = halfWindow();
    const int width = a.Width();
    const int centres = width - 2 * kRadius;
    const std::size_t w = static_cast<std::size_t>(width);
    RowReader reader(a);
    std::vector<double> luma(kWindow * w);
    const int top = first - kRadius;
    const Kernels& k = kernels();
    auto load = [&](int y) {
        double* slot = luma.data() + static_cast<std::size_t>((y - top) % kWindow) * w;
        const TPixelFormat f = a.PixelFormat();
        if (f == TPixelFormat::pf24bit || f == TPixelFormat::pfDevice) {
            k.lumaBgr(a.ScanLine(y), width, slot);
        } else {
            k.luma(reader.rgb(y), width, slot);
        }
    };
    std::vector<double> mx(kChunk + 2 * kRadius);
    for (int y = top; y < first + kRadius; ++y) {
        load(y);
    }
    for (int centre = first; centre < last; ++centre) {
        load(centre + kRadius);
        const double* rows[kWindow];
        for (int i = 0; i < kWindow; ++i) {
            rows[i] =
                luma.data() + static_cast<std::size_t>((centre - kRadius + i - top) % kWindow) * w;
        }
        double* row =
            out + static_cast<std::size_t>(centre - first) * static_cast<std::size_t>(centres);
        for (int x0 = 0; x0 < centres; x0 += kChunk) {
            const int n = std::min(kChunk, centres - x0);
            const double* off[kWindow];
            for (int i = 0; i < kWindow; ++i) {
                off[i] = rows[i] + x0;
            }
            k.means(h, off, n + 2 * kRadius, mx.data());
            k.horizontalMeans(h, mx.data(), n, row + x0);
        }
    }
}

}  // namespace

std::uint64_t ssimSourceBytes(int width, int height) {
    if (width < kWindow || height < kWindow) {
        return 0;
    }
    return std::uint64_t(width - 2 * kRadius) * std::uint64_t(height - 2 * kRadius) *
           sizeof(double);
}

std::optional<SsimSource> ssimSource(const TBitmap& original, unsigned threads) {
    requireSsimWindow(original);
    const std::uint64_t bytes = ssimSourceBytes(original.Width(), original.Height());
    // The cache is one more plane beside the picture; where both do not fit, measure without.
    const std::uint64_t picture = std::uint64_t(original.Width()) *
                                  std::uint64_t(original.Height()) *
                                  std::max(1, bitsPerPixel(original.PixelFormat()) / 8);
    if (bytes + picture > memoryBudget()) {
        return std::nullopt;
    }
    if (threads == 0) {
        threads = lumaq::threads::processors();
    }
    SsimSource source;
    source.width = original.Width();
    source.height = original.Height();
    source.means.resize(static_cast<std::size_t>(bytes / sizeof(double)));
    const int first = kRadius;
    const int rows = original.Height() - 2 * kRadius;
    const std::size_t centres = static_cast<std::size_t>(original.Width() - 2 * kRadius);
    const int bands = std::clamp(rows / 64, 1, static_cast<int>(threads));
    lumaq::threads::forEach(static_cast<std::size_t>(bands), threads, [&](std::size_t band) {
        const auto i = static_cast<long long>(band);
        const int from = first + static_cast<int>(static_cast<long long>(rows) * i / bands);
        const int to = first + static_cast<int>(static_cast<long long>(rows) * (i + 1) / bands);
        sourceRows(original, from, to,
                   source.means.data() + static_cast<std::size_t>(from - first) * centres);
    });
    return source;
}

double ssimFromRowSums(const std::vector<double>& sums, int width) {
    double total = 0;
    for (double s : sums) {
        total += s;
    }
    return total / (double(sums.size()) * double(width - 2 * kRadius));
}

bool isGrey(const TBitmap& picture) {
    if (bitsPerPixel(picture.PixelFormat()) > 8) {
        return false;
    }
    const auto& palette = picture.Palette();
    return std::all_of(palette.begin(), palette.end(),
                       [](const TRGB& c) { return c.r == c.g && c.g == c.b; });
}

double psnr(const TBitmap& original, const TBitmap& other) {
    requireSameSize(original, other);
    const bool grey = isGrey(original) && isGrey(other);
    RowReader ra(original);
    RowReader rb(other);
    const int width = original.Width();
    double squares = 0;
    for (int y = 0; y < original.Height(); ++y) {
        const uint8_t* pa = ra.rgb(y);
        const uint8_t* pb = rb.rgb(y);
        std::uint64_t row = 0;
        for (int i = 0; i < 3 * width; i += grey ? 3 : 1) {
            const int d = int(pa[i]) - int(pb[i]);
            row += static_cast<std::uint64_t>(d * d);
        }
        squares += static_cast<double>(row);
    }
    const double samples = double(width) * double(original.Height()) * (grey ? 1.0 : 3.0);
    if (squares == 0 || samples == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10 * std::log10(255.0 * 255.0 / (squares / samples));
}

void requireSource(const TBitmap& original, const SsimSource* source) {
    if (source && (source->width != original.Width() || source->height != original.Height())) {
        throw EMetricError("The cached SSIM statistics belong to another picture");
    }
}

void requireSsimWindow(const TBitmap& picture) {
    if (picture.Width() < kWindow || picture.Height() < kWindow) {
        throw EMetricError("The picture is smaller than the 11 x 11 SSIM window");
    }
}

double ssim(const TBitmap& original, const TBitmap& other, unsigned threads,
            const SsimSource* source) {
    requireSameSize(original, other);
    requireSsimWindow(original);
    requireSource(original, source);
    const int first = kRadius;
    const int last = original.Height() - kRadius;
    const int rows = last - first;
    if (threads == 0) {
        threads = lumaq::threads::processors();
    }
    // Bands of at least 64 rows, so the rows each band filters twice stay a small share. Each
    // row's sum has its own place, so the mean is the same for any number of bands.
    const int bands = std::clamp(rows / 64, 1, static_cast<int>(threads));
    std::vector<double> sums(static_cast<std::size_t>(rows), 0.0);
    lumaq::threads::forEach(static_cast<std::size_t>(bands), threads, [&](std::size_t band) {
        const auto i = static_cast<long long>(band);
        const int from = first + static_cast<int>(static_cast<long long>(rows) * i / bands);
        const int to = first + static_cast<int>(static_cast<long long>(rows) * (i + 1) / bands);
        ssimRowSums(original, 0, other, 0, from, to, sums.data() + (from - first), source);
    });
    return ssimFromRowSums(sums, original.Width());
}

}  // namespace lumaq::metrics
