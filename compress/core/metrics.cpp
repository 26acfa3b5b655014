#include "compress/core/metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/threads.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMAQ_FAST_SSIM 1
#include <immintrin.h>
#endif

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

// The SSIM filter works in floats on the luma less 128, on four planes of the two pictures'
// luma x and y: their sum x + y, their difference x - y, and the squares of both. The window's
// means, variances and covariance all come from those four:
//   ux + uy = mean(x + y) + 256,   ux - uy = mean(x - y),
//   var(x + y) = varx + vary + 2 cov,   var(x - y) = varx + vary - 2 cov,
// so the variance of the difference, the one figure a close re-encoding makes small, is
// filtered from small numbers and keeps its precision in floats: the mean comes within about
// 1e-7 of scikit-image's, which works in doubles.
constexpr float kOffset = 128.0f;
constexpr float kRed = 0.299f;
constexpr float kGreen = 0.587f;
constexpr float kBlue = 0.114f;
// Twice C1 and C2, since the four planes give twice the figures of the usual formula.
constexpr float kTwoC1 = float(2 * (0.01 * 255) * (0.01 * 255));
constexpr float kTwoC2 = float(2 * (0.03 * 255) * (0.03 * 255));

float lumaOf(unsigned r, unsigned g, unsigned b) {
    return kRed * float(r) + kGreen * float(g) + kBlue * float(b) - kOffset;
}

// The window is symmetric: w[k] == w[kWindow - 1 - k], so each pair of taps costs one product;
// w[kRadius] is the centre's.
struct Weights {
    float w[kRadius + 1];
};

Weights halfWindow() {
    double full[kWindow];
    double sum = 0;
    for (int i = -kRadius; i <= kRadius; ++i) {
        full[i + kRadius] = std::exp(-0.5 * i * i / (1.5 * 1.5));
        sum += full[i + kRadius];
    }
    Weights h{};
    for (int k = 0; k <= kRadius; ++k) {
        h.w[k] = static_cast<float>(full[k] / sum);
    }
    return h;
}

// The work goes a chunk of window centres at a time, each chunk down the whole band: its 11
// rows of the four planes, filtered along the row, stay in the processor's nearest cache.
constexpr int kChunk = 128;         // centres a chunk; a multiple of 8
constexpr int kSpan = kChunk + 32;  // luma a chunk reads, with room for 8-wide reads past it
constexpr int kPlanes = 4;
constexpr int kSlot = kPlanes * kChunk;  // one filtered row: plane p's n values at p * kChunk
constexpr int kAhead = 12;               // rows ahead a chunk's pixels are asked for

// One window's SSIM from the four filtered planes, never above 1 (as the exact figure never
// is; the target search's early stop relies on it).
inline float windowSsim(float sum, float difference, float sumSquares, float differenceSquares) {
    const float s = sum + 2 * kOffset;
    const float s2 = s * s;
    const float d2 = difference * difference;
    const float varDifference = differenceSquares - d2;
    const float varSum = sumSquares - sum * sum;
    const float num = (s2 - d2 + kTwoC1) * (varSum - varDifference + kTwoC2);
    const float den = (s2 + d2 + kTwoC1) * (varSum + varDifference + kTwoC2);
    return std::min(num / den, 1.0f);
}

// The kernels of one build.
struct Kernels {
    // The luma less 128 of `count` pixels of three bytes, blue first.
    void (*lumaBgr)(const uint8_t* bgr, int count, float* out);
    // The four planes of x and y (n + 10 columns, kSpan readable) filtered along the row:
    // n values of each into slot.
    void (*horizontal)(const Weights& h, const float* x, const float* y, int n, float* slot);
    // The SSIM map at n centres, from the 11 filtered rows rows[0..10] top to bottom, summed.
    double (*verticalMap)(const Weights& h, const float* const* rows, int n);
};

void lumaBgrPortable(const uint8_t* bgr, int count, float* out) {
    for (int i = 0; i < count; ++i) {
        out[i] = lumaOf(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
    }
}

void horizontalPortable(const Weights& h, const float* x, const float* y, int n, float* slot) {
    float planes[kPlanes][kSpan];
    for (int i = 0; i < n + 2 * kRadius; ++i) {
        const float s = x[i] + y[i];
        const float d = x[i] - y[i];
        planes[0][i] = s;
        planes[1][i] = d;
        planes[2][i] = s * s;
        planes[3][i] = d * d;
    }
    for (int p = 0; p < kPlanes; ++p) {
        for (int c = 0; c < n; ++c) {
            const float* v = planes[p] + c;
            float acc = h.w[kRadius] * v[kRadius];
            for (int k = kRadius - 1; k >= 0; --k) {
                acc += h.w[k] * (v[k] + v[kWindow - 1 - k]);
            }
            slot[p * kChunk + c] = acc;
        }
    }
}

double verticalMapPortable(const Weights& h, const float* const* rows, int n) {
    double sum = 0;
    for (int c = 0; c < n; ++c) {
        float f[kPlanes];
        for (int p = 0; p < kPlanes; ++p) {
            const int o = p * kChunk + c;
            float acc = h.w[kRadius] * rows[kRadius][o];
            for (int k = kRadius - 1; k >= 0; --k) {
                acc += h.w[k] * (rows[k][o] + rows[kWindow - 1 - k][o]);
            }
            f[p] = acc;
        }
        sum += windowSsim(f[0], f[1], f[2], f[3]);
    }
    return sum;
}

constexpr Kernels kPortable{lumaBgrPortable, horizontalPortable, verticalMapPortable};

// The fast build: AVX2 and FMA, chosen by the processor at run time (by a test in the code,
// not an ifunc, which the thread sanitizer's instrumentation cannot run before it starts).
#ifdef LUMAQ_FAST_SSIM
#define LUMAQ_FAST __attribute__((target("avx2,fma")))

LUMAQ_FAST void lumaBgrFast(const uint8_t* bgr, int count, float* out) {
    // Eight pixels are 24 bytes: four from bytes 0..11 of one 16-byte load, four from bytes
    // 4..15 of a load 8 bytes on, each byte widened into its own 32-bit lane.
    const __m256i blue =
        _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1,
                         7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
    const __m256i green =
        _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 5, -1, -1, -1,
                         8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1);
    const __m256i red =
        _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 6, -1, -1, -1,
                         9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
    const __m256 wr = _mm256_set1_ps(kRed);
    const __m256 wg = _mm256_set1_ps(kGreen);
    const __m256 wb = _mm256_set1_ps(kBlue);
    const __m256 offset = _mm256_set1_ps(kOffset);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* p = bgr + 3 * i;
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
        const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, blue));
        const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, green));
        const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, red));
        __m256 luma = _mm256_fmsub_ps(b, wb, offset);
        luma = _mm256_fmadd_ps(g, wg, luma);
        luma = _mm256_fmadd_ps(r, wr, luma);
        _mm256_storeu_ps(out + i, luma);
    }
    for (; i < count; ++i) {
        out[i] = lumaOf(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
    }
}

// Eight window sums around centres c..c+7, from the 11 taps at[0..10] (at[k] + o is tap k).
LUMAQ_FAST inline __m256 filter8(const __m256* w, const float* const* at, std::size_t o) {
    __m256 acc = _mm256_mul_ps(w[kRadius], _mm256_loadu_ps(at[kRadius] + o));
#pragma GCC unroll 5
    for (int k = kRadius - 1; k >= 0; --k) {
        acc = _mm256_fmadd_ps(
            w[k],
            _mm256_add_ps(_mm256_loadu_ps(at[k] + o), _mm256_loadu_ps(at[kWindow - 1 - k] + o)),
            acc);
    }
    return acc;
}

LUMAQ_FAST void horizontalFast(const Weights& h, const float* x, const float* y, int n,
                               float* slot) {
    alignas(32) float planes[kPlanes][kSpan];
    const int n8 = (n + 7) & ~7;
    // The planes up to n8 + 16 columns, so that the filter's reads past n stay in them; the
    // figures there are of stale luma, never used.
    for (int i = 0; i < n8 + 16; i += 8) {
        const __m256 a = _mm256_loadu_ps(x + i);
        const __m256 b = _mm256_loadu_ps(y + i);
        const __m256 s = _mm256_add_ps(a, b);
        const __m256 d = _mm256_sub_ps(a, b);
        _mm256_store_ps(planes[0] + i, s);
        _mm256_store_ps(planes[1] + i, d);
        _mm256_store_ps(planes[2] + i, _mm256_mul_ps(s, s));
        _mm256_store_ps(planes[3] + i, _mm256_mul_ps(d, d));
    }
    __m256 w[kRadius + 1];
    for (int k = 0; k <= kRadius; ++k) {
        w[k] = _mm256_set1_ps(h.w[k]);
    }
    for (int p = 0; p < kPlanes; ++p) {
        const float* at[kWindow];
        for (int k = 0; k < kWindow; ++k) {
            at[k] = planes[p] + k;
        }
        for (int c = 0; c < n8; c += 8) {
            _mm256_storeu_ps(slot + p * kChunk + c, filter8(w, at, static_cast<std::size_t>(c)));
        }
    }
}

LUMAQ_FAST double verticalMapFast(const Weights& h, const float* const* rows, int n) {
    __m256 w[kRadius + 1];
    for (int k = 0; k <= kRadius; ++k) {
        w[k] = _mm256_set1_ps(h.w[k]);
    }
    const __m256 twiceOffset = _mm256_set1_ps(2 * kOffset);
    const __m256 c1 = _mm256_set1_ps(kTwoC1);
    const __m256 c2 = _mm256_set1_ps(kTwoC2);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    const float* at[kWindow];
    for (int k = 0; k < kWindow; ++k) {
        at[k] = rows[k];
    }
    for (int c = 0; c < n; c += 8) {
        __m256 f[kPlanes];
#pragma GCC unroll 4
        for (int p = 0; p < kPlanes; ++p) {
            f[p] = filter8(w, at, static_cast<std::size_t>(p * kChunk + c));
        }
        const __m256 s = _mm256_add_ps(f[0], twiceOffset);
        const __m256 s2 = _mm256_mul_ps(s, s);
        const __m256 d2 = _mm256_mul_ps(f[1], f[1]);
        const __m256 varDifference = _mm256_sub_ps(f[3], d2);
        const __m256 varSum = _mm256_fnmadd_ps(f[0], f[0], f[2]);
        const __m256 num = _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(s2, d2), c1),
                                         _mm256_add_ps(_mm256_sub_ps(varSum, varDifference), c2));
        const __m256 den = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(s2, d2), c1),
                                         _mm256_add_ps(_mm256_add_ps(varSum, varDifference), c2));
        __m256 v = _mm256_min_ps(_mm256_div_ps(num, den), one);
        if (c + 8 > n) {
            const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - c), lanes);
            v = _mm256_and_ps(v, _mm256_castsi256_ps(keep));
        }
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
    }
    alignas(32) double part[4];
    _mm256_store_pd(part, _mm256_add_pd(low, high));
    return (part[0] + part[1]) + (part[2] + part[3]);
}

constexpr Kernels kFast{lumaBgrFast, horizontalFast, verticalMapFast};
#endif

const Kernels& kernelsOf(SsimBuild build) {
#ifdef LUMAQ_FAST_SSIM
    if (build == SsimBuild::Fastest && hasFastSsimBuild()) {
        return kFast;
    }
#endif
    (void)build;
    return kPortable;
}

// The luma less 128 of spans of one picture's rows, whatever its format.
class LumaReader {
  public:
    LumaReader(const TBitmap& picture, int top, const Kernels& k)
        : picture_(picture), top_(top), k_(k) {
        const auto& palette = picture.Palette();
        for (std::size_t i = 0; i < lut_.size(); ++i) {
            const TRGB c = i < palette.size() ? palette[i] : TRGB{};  // missing entries read black
            lut_[i] = lumaOf(c.r, c.g, c.b);
        }
    }

    // Pixels x0..x0+count-1 of the whole picture's row y.
    void read(int y, int x0, int count, float* out) const {
        const int row = y - top_;
        const uint8_t* p = picture_.ScanLine(row);
        switch (picture_.PixelFormat()) {
            case TPixelFormat::pf24bit:
            case TPixelFormat::pfDevice:
                k_.lumaBgr(p + 3 * static_cast<std::size_t>(x0), count, out);
                break;
            case TPixelFormat::pf8bit:
                for (int i = 0; i < count; ++i) {
                    out[i] = lut_[p[x0 + i]];
                }
                break;
            case TPixelFormat::pf32bit:
                for (int i = 0; i < count; ++i) {
                    const uint8_t* px = p + 4 * static_cast<std::size_t>(x0 + i);
                    out[i] = lumaOf(px[2], px[1], px[0]);
                }
                break;
            default:
                for (int i = 0; i < count; ++i) {
                    const TRGB c = picture_.Pixel(x0 + i, row);
                    out[i] = lumaOf(c.r, c.g, c.b);
                }
                break;
        }
    }

    // Asks for the bytes of that span of row y ahead of their use, when the picture has row y:
    // a chunk goes down the rows, and the processor does not foresee a step of a whole row.
    void prefetch(int y, int x0, int count) const {
        const int row = y - top_;
        if (row < 0 || row >= picture_.Height()) {
            return;
        }
        const int bits = bitsPerPixel(picture_.PixelFormat());
        const uint8_t* p = picture_.ScanLine(row);
        const std::size_t from = static_cast<std::size_t>(x0) * bits / 8;
        const std::size_t to = static_cast<std::size_t>(x0 + count) * bits / 8;
        for (std::size_t at = from; at < to + 64; at += 64) {
            __builtin_prefetch(p + std::min(at, to - 1));
        }
    }

  private:
    const TBitmap& picture_;
    int top_;
    const Kernels& k_;
    std::array<float, 256> lut_{};
};

}  // namespace

bool hasFastSsimBuild() {
#ifdef LUMAQ_FAST_SSIM
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

void ssimRowSums(const TBitmap& a, int aTop, const TBitmap& b, int bTop, int first, int last,
                 double* sums, SsimBuild build) {
    static const Weights h = halfWindow();
    const Kernels& k = kernelsOf(build);
    const int centres = a.Width() - 2 * kRadius;
    const LumaReader lumaA(a, aTop, k);
    const LumaReader lumaB(b, bTop, k);
    std::vector<float> ring(static_cast<std::size_t>(kWindow * kSlot), 0.0f);
    std::vector<float> x(kSpan, 0.0f);
    std::vector<float> y(kSpan, 0.0f);
    std::fill(sums, sums + (last - first), 0.0);
    const int top = first - kRadius;  // the first row the band reads
    auto slot = [&](int row) {
        return ring.data() + static_cast<std::size_t>((row - top) % kWindow) * kSlot;
    };
    // Each row's sum adds its chunks left to right, whatever the band.
    for (int x0 = 0; x0 < centres; x0 += kChunk) {
        const int n = std::min(kChunk, centres - x0);
        for (int row = top; row < last + kRadius; ++row) {
            if (kAhead)
                lumaA.prefetch(row + kAhead, x0, n + 2 * kRadius);
            if (kAhead)
                lumaB.prefetch(row + kAhead, x0, n + 2 * kRadius);
            lumaA.read(row, x0, n + 2 * kRadius, x.data());
            lumaB.read(row, x0, n + 2 * kRadius, y.data());
            k.horizontal(h, x.data(), y.data(), n, slot(row));
            const int centre = row - kRadius;
            if (centre >= first) {
                const float* rows[kWindow];
                for (int i = 0; i < kWindow; ++i) {
                    rows[i] = slot(centre - kRadius + i);
                }
                sums[centre - first] += k.verticalMap(h, rows, n);
            }
        }
    }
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

void requireSsimWindow(const TBitmap& picture) {
    if (picture.Width() < kWindow || picture.Height() < kWindow) {
        throw EMetricError("The picture is smaller than the 11 x 11 SSIM window");
    }
}

double ssim(const TBitmap& original, const TBitmap& other, unsigned threads, SsimBuild build) {
    requireSameSize(original, other);
    requireSsimWindow(original);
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
        ssimRowSums(original, 0, other, 0, from, to, sums.data() + (from - first), build);
    });
    return ssimFromRowSums(sums, original.Width());
}

}  // namespace lumaq::metrics
