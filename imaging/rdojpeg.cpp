#include "imaging/rdojpeg.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/budget.h"
#include "imaging/jpegguard.h"
#include "imaging/jpegscans.h"
#include "imaging/limits.h"
#include "imaging/threads.h"

namespace lumaq {

namespace rdo {

const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

#if !defined(__SSE2__)
int roundHalfAway(float x) {
    return x < 0 ? -static_cast<int>(-x + 0.5f) : static_cast<int>(x + 0.5f);
}
#endif

int bitSize(int v) {
    return static_cast<int>(std::bit_width(static_cast<unsigned>(v < 0 ? -v : v)));
}

// The zigzag position of each natural index.
const std::array<int, 64> kZigzagOf = [] {
    std::array<int, 64> of{};
    for (int k = 0; k < 64; ++k) {
        of[static_cast<std::size_t>(kZigzag[k])] = k;
    }
    return of;
}();

// Bit k set where zigzag position k (1 .. 63) holds a level, from the natural order's bits:
// the loops then visit the few levels a block has instead of testing all 63.
std::uint64_t zigzagBits(std::uint64_t natural) {
    std::uint64_t bits = 0;
    for (; natural != 0; natural &= natural - 1) {
        bits |= std::uint64_t{1} << kZigzagOf[static_cast<std::size_t>(std::countr_zero(natural))];
    }
    return bits & ~std::uint64_t{1};
}

std::uint64_t nonZero(const int* values) {
    std::uint64_t natural = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
        const int zeros = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero)));
        natural |= static_cast<std::uint64_t>(~zeros & 15) << k;
    }
#else
    for (int k = 0; k < 64; ++k) {
        natural |= static_cast<std::uint64_t>(values[k] != 0) << k;
    }
#endif
    return zigzagBits(natural);
}

}  // namespace

std::uint64_t nonZeroLevels(const std::int16_t* levels) {
    std::uint64_t natural = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + k + 8));
        const int zeros =
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
        natural |= static_cast<std::uint64_t>(~zeros & 0xFFFF) << k;
    }
#else
    for (int k = 0; k < 64; ++k) {
        natural |= static_cast<std::uint64_t>(levels[k] != 0) << k;
    }
#endif
    return zigzagBits(natural);
}

void divideAndRound(const float* coefficients, const std::uint16_t* steps, float* quotients,
                    int* rounded) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128 sign = _mm_set1_ps(-0.0f), half = _mm_set1_ps(0.5f);
    for (int k = 0; k < 64; k += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + k));
        const __m128 lowSteps = _mm_cvtepi32_ps(_mm_unpacklo_epi16(s, zero));
        const __m128 highSteps = _mm_cvtepi32_ps(_mm_unpackhi_epi16(s, zero));
        for (int part = 0; part < 2; ++part) {
            const __m128 x =
                _mm_div_ps(_mm_loadu_ps(coefficients + k + 4 * part), part ? highSteps : lowSteps);
            // Truncation is the floor of a sum that is not negative: |x| + 0.5 rounded down.
            const __m128i t = _mm_cvttps_epi32(_mm_add_ps(_mm_andnot_ps(sign, x), half));
            // Negate where x < 0: (t ^ m) - m with m all ones there.
            const __m128i m = _mm_castps_si128(_mm_cmplt_ps(x, _mm_setzero_ps()));
            _mm_storeu_ps(quotients + k + 4 * part, x);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rounded + k + 4 * part),
                             _mm_sub_epi32(_mm_xor_si128(t, m), m));
        }
    }
#else
    for (int k = 0; k < 64; ++k) {
        quotients[k] = coefficients[k] / steps[k];
        rounded[k] = roundHalfAway(quotients[k]);
    }
#endif
}

void quantiseBlock(const float* coefficients, const std::uint16_t* steps, const float* weights,
                   const AcRates& rates, float lambda, std::int16_t* levels) {
    float quotient[64];
    int rounding[64];
    divideAndRound(coefficients, steps, quotient, rounding);
    levels[0] = static_cast<std::int16_t>(std::clamp(rounding[0], -2047, 2047));
    // The positions whose rounded level is not zero: the only places a level may stand, since
    // a level where rounding gives zero costs both distortion and bits.
    int position[63];
    int choice[63][2];    // the candidate levels: rounded, and one step toward zero
    float extra[63][2];   // their distortion above the rounded level's
    float zeroExtra[63];  // the distortion of a zero there, above the rounded level's
    int n = 0;
    std::fill(levels + 1, levels + 64, std::int16_t{0});
    for (std::uint64_t at = nonZero(rounding); at != 0; at &= at - 1) {
        const int k = std::countr_zero(at);
        const int z = kZigzag[k];
        const float x = quotient[z];
        const int r = std::clamp(rounding[z], -1023, 1023);
        const float w = weights[z];
        const float base = (x - r) * (x - r);
        position[n] = k;
        choice[n][0] = r;
        extra[n][0] = 0;
        const int lower = r > 0 ? r - 1 : r + 1;
        choice[n][1] = lower;
        extra[n][1] = w * ((x - lower) * (x - lower) - base);
        zeroExtra[n] = w * (x * x - base);
        ++n;
    }
    // before[t]: the distortion of zeros at the candidate positions before t.
    float before[64];
    before[0] = 0;
    for (int t = 0; t < n; ++t) {
        before[t + 1] = before[t] + zeroExtra[t];
    }
    // best[t]: the least cost of positions 1 .. position[t] with a level at position[t];
    // from[t] the candidate before it (-1 for none), level[t] its level.
    float best[63];
    int from[63];
    int level[63];
    const float zrl = rates.bits[0xF0];
    for (int t = 0; t < n; ++t) {
        // Both candidates in one sweep over the predecessors, the sums kept in the same order.
        // Ties go to the later predecessor and to the rounded level, so that with lambda 0 the
        // rounded block wins even where a coefficient lies half-way.
        const bool stepDown = choice[t][1] != 0;  // else one step toward zero is the zero
        const int size0 = bitSize(choice[t][0]);
        const int size1 = bitSize(choice[t][1]);
        float best0 = INFINITY, best1 = INFINITY;
        int from0 = -1, from1 = -1;
        for (int s = -1; s < t; ++s) {
            const int previous = s < 0 ? 0 : position[s];
            const int run = position[t] - previous - 1;
            const float zeros = static_cast<float>(run >> 4) * zrl;
            const std::size_t symbol = static_cast<std::size_t>((run & 15) << 4);
            const float common = (s < 0 ? 0 : best[s]) + (before[t] - before[s + 1]);
            const float cost0 =
                common +
                lambda * (zeros + rates.bits[symbol | static_cast<std::size_t>(size0)] +
                          static_cast<float>(size0)) +
                extra[t][0];
            if (cost0 <= best0) {
                best0 = cost0;
                from0 = s;
            }
            if (stepDown) {
                const float cost1 =
                    common +
                    lambda * (zeros + rates.bits[symbol | static_cast<std::size_t>(size1)] +
                              static_cast<float>(size1)) +
                    extra[t][1];
                if (cost1 < best1) {
                    best1 = cost1;
                    from1 = s;
                }
            }
        }
        const bool lower = stepDown && best1 < best0;
        best[t] = lower ? best1 : best0;
        from[t] = lower ? from1 : from0;
        level[t] = choice[t][lower ? 1 : 0];
    }
    // The end: after the last level, zeros and an end of block unless it stands at 63.
    float least = before[n] + lambda * rates.bits[0x00];
    int last = -1;
    for (int t = 0; t < n; ++t) {
        const float cost =
            best[t] + (before[n] - before[t + 1]) + (position[t] < 63 ? lambda * rates.bits[0] : 0);
        if (cost <= least) {
            least = cost;
            last = t;
        }
    }
    for (int t = last; t >= 0; t = from[t]) {
        levels[kZigzag[position[t]]] = static_cast<std::int16_t>(level[t]);
    }
}

}  // namespace rdo

namespace {

using jpegguard::Compressor;

// Annex K of the JPEG standard: the tables libjpeg scales by the quality.
constexpr std::uint16_t kLumaBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint16_t kChromaBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::array<std::uint16_t, 64> scaled(const std::uint16_t* base, int quality) {
    quality = std::clamp(quality, 1, 100);
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::array<std::uint16_t, 64> out{};
    for (int i = 0; i < 64; ++i) {
        out[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(std::clamp((base[i] * scale + 50) / 100, 1L, 255L));
    }
    return out;
}

// The 8-point DCT of JPEG as a matrix: F = M f M^T is libjpeg's coefficient scale. Kept
// transposed too, so that both passes run across eight outputs at once.
struct DctMatrix {
    alignas(16) float m[8][8];   // m[u][x]
    alignas(16) float mt[8][8];  // mt[x][u] = m[u][x]
    DctMatrix() {
        for (int u = 0; u < 8; ++u) {
            const double c = u == 0 ? std::sqrt(0.5) : 1.0;
            for (int x = 0; x < 8; ++x) {
                m[u][x] = static_cast<float>(c / 2 * std::cos((2 * x + 1) * u * M_PI / 16));
                mt[x][u] = m[u][x];
            }
        }
    }
};
const DctMatrix kDct;

}  // namespace

// Each output is summed from zero over its eight products in the same order on every path,
// so the vector and the plain code give the same floats, and so the same files.
void rdo::forwardDct(const float* in, float* out) {
#if defined(__SSE2__)
    alignas(16) float rows[64];
    for (int y = 0; y < 8; ++y) {
        __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
        for (int x = 0; x < 8; ++x) {
            const __m128 f = _mm_set1_ps(in[y * 8 + x]);
            lo = _mm_add_ps(lo, _mm_mul_ps(_mm_load_ps(&kDct.mt[x][0]), f));
            hi = _mm_add_ps(hi, _mm_mul_ps(_mm_load_ps(&kDct.mt[x][4]), f));
        }
        _mm_store_ps(&rows[y * 8], lo);
        _mm_store_ps(&rows[y * 8 + 4], hi);
    }
    for (int v = 0; v < 8; ++v) {
        __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
        for (int y = 0; y < 8; ++y) {
            const __m128 m = _mm_set1_ps(kDct.m[v][y]);
            lo = _mm_add_ps(lo, _mm_mul_ps(m, _mm_load_ps(&rows[y * 8])));
            hi = _mm_add_ps(hi, _mm_mul_ps(m, _mm_load_ps(&rows[y * 8 + 4])));
        }
        _mm_storeu_ps(&out[v * 8], lo);
        _mm_storeu_ps(&out[v * 8 + 4], hi);
    }
#else
    float rows[64];
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int x = 0; x < 8; ++x) {
                s += kDct.m[u][x] * in[y * 8 + x];
            }
            rows[y * 8 + u] = s;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int y = 0; y < 8; ++y) {
                s += kDct.m[v][y] * rows[y * 8 + u];
            }
            out[v * 8 + u] = s;
        }
    }
#endif
}

namespace {

// Runs work(row) for rows 0 .. count-1 on up to `threads` threads, on the thread runner: a
// thread that cannot start leaves its rows to the others, this one included, and a row's
// error comes back here once every row in flight has ended.
void parallelRows(int count, unsigned threads, const std::function<void(int)>& work) {
    lumaq::threads::forEach(static_cast<std::size_t>(std::max(count, 0)), threads,
                            [&](std::size_t row) { work(static_cast<int>(row)); });
}

// A sample's threads: one for each this many blocks at most.
constexpr std::size_t kSampleBlocks = 250;
// The fewest blocks a sample's statistics are gathered from, where the picture has them.
constexpr double kSampleStatistics = 4096;

unsigned threadCount(unsigned threads) {
    return threads != 0 ? threads : lumaq::threads::processors();
}

// Huffman code lengths for the symbol counts, as rates for the next pass: a symbol never
// seen is priced at the longest code, so the trellis uses it only where it pays.
rdo::AcRates ratesFrom(const std::array<std::uint64_t, 256>& counts) {
    rdo::AcRates rates;
    struct Node {
        std::uint64_t weight;
        int index;
    };
    const auto heavier = [](const Node& a, const Node& b) { return a.weight > b.weight; };
    std::priority_queue<Node, std::vector<Node>, decltype(heavier)> queue(heavier);
    std::vector<int> parent(512, -1);
    int nodes = 256;
    for (int s = 0; s < 256; ++s) {
        if (counts[static_cast<std::size_t>(s)] > 0) {
            queue.push({counts[static_cast<std::size_t>(s)], s});
        }
    }
    if (queue.size() == 1) {
        queue.push({0, 255});  // a lone symbol still takes one bit
    }
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[static_cast<std::size_t>(a.index)] = nodes;
        parent[static_cast<std::size_t>(b.index)] = nodes;
        queue.push({a.weight + b.weight, nodes++});
    }
    float longest = 1;
    for (int s = 0; s < 256; ++s) {
        int depth = 0;
        for (int p = parent[static_cast<std::size_t>(s)]; p >= 0;
             p = parent[static_cast<std::size_t>(p)]) {
            ++depth;
        }
        rates.bits[static_cast<std::size_t>(s)] = static_cast<float>(std::min(depth, 16));
        longest = std::max(longest, rates.bits[static_cast<std::size_t>(s)]);
    }
    for (int s = 0; s < 256; ++s) {
        if (counts[static_cast<std::size_t>(s)] == 0) {
            rates.bits[static_cast<std::size_t>(s)] = std::max(longest, 16.0f);
        }
    }
    return rates;
}

void countSymbols(const std::int16_t* levels, std::array<std::uint64_t, 256>& counts) {
    int previous = 0;  // the zigzag position of the last level, 0 for none yet
    for (std::uint64_t at = rdo::nonZeroLevels(levels); at != 0; at &= at - 1) {
        const int k = std::countr_zero(at);
        int run = k - previous - 1;
        for (; run > 15; run -= 16) {
            ++counts[0xF0];
        }
        ++counts[static_cast<std::size_t>((run << 4) | rdo::bitSize(levels[rdo::kZigzag[k]]))];
        previous = k;
    }
    if (previous < 63) {
        ++counts[0x00];  // zeros up to the end
    }
}

// The products of the colour conversion (JFIF's), each made once: luma's by sample value,
// chroma's by the sum of 2 x 2 samples, whose mean (sum / 4) they weigh. Summed in the
// conversion's own order, they give its floats exactly.
struct ColourTables {
    float red[256], green[256], blue[256];
    float cbRed[1021], cbGreen[1021], cbBlue[1021];
    float crRed[1021], crGreen[1021], crBlue[1021];
    ColourTables() {
        for (int v = 0; v < 256; ++v) {
            red[v] = 0.299f * static_cast<float>(v);
            green[v] = 0.587f * static_cast<float>(v);
            blue[v] = 0.114f * static_cast<float>(v);
        }
        for (int sum = 0; sum <= 1020; ++sum) {
            const float mean = 0.25f * static_cast<float>(sum);
            cbRed[sum] = -0.168736f * mean;
            cbGreen[sum] = 0.331264f * mean;
            cbBlue[sum] = 0.5f * mean;
            crRed[sum] = 0.5f * mean;
            crGreen[sum] = 0.418688f * mean;
            crBlue[sum] = 0.081312f * mean;
        }
    }
};
const ColourTables kColour;

}  // namespace

struct SmallestEncoder::Planes {
    struct Component {
        int blocksWide = 0, blocksHigh = 0;  // blocks holding picture samples
        int h = 1, v = 1;                    // sampling factors
        bool chroma = false;
        // 64 coefficients a block, blocks row by row. Not zeroed when made: the threads that
        // write every block first touch its memory, in parallel.
        std::unique_ptr<float[]> dct;
        std::size_t size = 0;
    };
    int width = 0, height = 0;
    bool grey = false;
    unsigned threads = 1;
    std::vector<Component> components;
};

SmallestEncoder::SmallestEncoder(const TBitmap& picture, bool grey, unsigned threads)
    : planes_(std::make_unique<Planes>()) {
    Planes& p = *planes_;
    p.width = picture.Width();
    p.height = picture.Height();
    p.grey = grey;
    p.threads = threadCount(threads);
    if (picture.Empty() || p.width <= 0 || p.height <= 0) {
        return;
    }
    checkImageSize(p.width, p.height, "JPEG");
    const std::uint64_t pixels = std::uint64_t(p.width + 16) * std::uint64_t(p.height + 16);
    // Coefficients as floats, and the levels of two passes with the write's copy.
    checkMemoryBudget(pixels * (grey ? 1 : 2) * (4 + 2 * 3) + kMegabyte, "JPEG");
    const TBitmap* source = &picture;
    TBitmap converted;
    const TPixelFormat f = picture.PixelFormat();
    if (f != TPixelFormat::pf24bit && f != TPixelFormat::pfDevice) {
        converted = picture;
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        source = &converted;
    }
    const int mcu = grey ? 8 : 16;
    const int mcusHigh = (p.height + mcu - 1) / mcu;
    p.components.resize(grey ? 1 : 3);
    Planes::Component& luma = p.components[0];
    luma.blocksWide = (p.width + 7) / 8;
    luma.blocksHigh = (p.height + 7) / 8;
    luma.h = luma.v = grey ? 1 : 2;
    for (std::size_t c = 1; c < p.components.size(); ++c) {
        Planes::Component& chroma = p.components[c];
        chroma.blocksWide = ((p.width + 1) / 2 + 7) / 8;
        chroma.blocksHigh = ((p.height + 1) / 2 + 7) / 8;
        chroma.chroma = true;
    }
    for (Planes::Component& c : p.components) {
        c.size = std::size_t(c.blocksWide) * std::size_t(c.blocksHigh) * 64;
        c.dct.reset(new float[c.size]);
    }
    const int w = p.width, h = p.height;
    parallelRows(mcusHigh, p.threads, [&](int my) {
        // The MCU row's samples first, row by row, then its blocks. Samples beyond the
        // picture repeat its last column and row, as libjpeg pads them.
        Planes::Component& y = p.components[0];
        const int lumaRows = grey ? 1 : 2;
        const int lumaWide = y.blocksWide * 8;
        const int firstBlock = my * lumaRows;
        const int blocks = std::min(y.blocksHigh, firstBlock + lumaRows) - firstBlock;
        std::vector<float> samples(std::size_t(lumaWide) * std::size_t(blocks) * 8);
        for (int j = 0; j < blocks * 8; ++j) {
            const uint8_t* line = source->ScanLine(std::min(firstBlock * 8 + j, h - 1));
            float* out = &samples[std::size_t(j) * std::size_t(lumaWide)];
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = line + 3 * x;
                out[x] = kColour.red[q[2]] + kColour.green[q[1]] + kColour.blue[q[0]] - 128.0f;
            }
            std::fill(out + w, out + lumaWide, out[w - 1]);
        }
        float block[64];
        for (int by = 0; by < blocks; ++by) {
            for (int bx = 0; bx < y.blocksWide; ++bx) {
                for (int j = 0; j < 8; ++j) {
                    std::memcpy(&block[j * 8],
                                &samples[std::size_t(by * 8 + j) * std::size_t(lumaWide) +
                                         std::size_t(bx) * 8],
                                8 * sizeof(float));
                }
                rdo::forwardDct(block,
                                &y.dct[(std::size_t(firstBlock + by) * y.blocksWide + bx) * 64]);
            }
        }
        if (grey) {
            return;
        }
        Planes::Component& u = p.components[1];
        Planes::Component& v = p.components[2];
        if (my >= u.blocksHigh) {
            return;
        }
        // Chroma: the mean of each 2 x 2 pixels (colour conversion is linear). The sums are
        // of small integers, so exact in any order.
        const int chromaWide = u.blocksWide * 8;
        std::vector<float> cbs(std::size_t(chromaWide) * 8), crs(cbs.size());
        for (int j = 0; j < 8; ++j) {
            const uint8_t* top = source->ScanLine(std::min(my * 16 + 2 * j, h - 1));
            const uint8_t* bottom = source->ScanLine(std::min(my * 16 + 2 * j + 1, h - 1));
            float* cbOut = &cbs[std::size_t(j) * std::size_t(chromaWide)];
            float* crOut = &crs[std::size_t(j) * std::size_t(chromaWide)];
            for (int i = 0; i < chromaWide; ++i) {
                const int x0 = 3 * std::min(2 * i, w - 1), x1 = 3 * std::min(2 * i + 1, w - 1);
                const int b = top[x0] + top[x1] + bottom[x0] + bottom[x1];
                const int g = top[x0 + 1] + top[x1 + 1] + bottom[x0 + 1] + bottom[x1 + 1];
                const int r = top[x0 + 2] + top[x1 + 2] + bottom[x0 + 2] + bottom[x1 + 2];
                cbOut[i] = kColour.cbRed[r] - kColour.cbGreen[g] + kColour.cbBlue[b];
                crOut[i] = kColour.crRed[r] - kColour.crGreen[g] - kColour.crBlue[b];
            }
        }
        float cb[64], cr[64];
        for (int bx = 0; bx < u.blocksWide; ++bx) {
            for (int j = 0; j < 8; ++j) {
                const std::size_t at =
                    std::size_t(j) * std::size_t(chromaWide) + std::size_t(bx) * 8;
                std::memcpy(&cb[j * 8], &cbs[at], 8 * sizeof(float));
                std::memcpy(&cr[j * 8], &crs[at], 8 * sizeof(float));
            }
            rdo::forwardDct(cb, &u.dct[(std::size_t(my) * u.blocksWide + bx) * 64]);
            rdo::forwardDct(cr, &v.dct[(std::size_t(my) * v.blocksWide + bx) * 64]);
        }
    });
}

SmallestEncoder::~SmallestEncoder() = default;

int SmallestEncoder::components() const {
    return static_cast<int>(planes_->components.size());
}

int SmallestEncoder::blocksWide(int component) const {
    return planes_->components.at(static_cast<std::size_t>(component)).blocksWide;
}

int SmallestEncoder::blocksHigh(int component) const {
    return planes_->components.at(static_cast<std::size_t>(component)).blocksHigh;
}

int SmallestEncoder::width() const {
    return planes_->width;
}

int SmallestEncoder::height() const {
    return planes_->height;
}

unsigned SmallestEncoder::threads() const {
    return planes_->threads;
}

std::span<const float> SmallestEncoder::coefficients(int component) const {
    const Planes::Component& c = planes_->components.at(static_cast<std::size_t>(component));
    return {c.dct.get(), c.size};
}

namespace {

// Annex K's tables made flatter, t' = m (t / m)^beta around their geometric mean m: SSIM
// weighs the fine structure the standard tables quantise coarsely, so at equal SSIM the
// flatter tables take fewer bytes (measured over the README's photos: beta 0.5 for luma and
// 0.7 for chroma beat 1, 0.7, 0.4 and 0.3).
std::array<std::uint16_t, 64> flattened(const std::uint16_t* base, double beta) {
    double mean = 0;
    for (int k = 0; k < 64; ++k) {
        mean += std::log(base[k]);
    }
    mean = std::exp(mean / 64);
    std::array<std::uint16_t, 64> out{};
    for (int k = 0; k < 64; ++k) {
        out[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(
            std::max(1.0, std::round(mean * std::pow(base[k] / mean, beta))));
    }
    return out;
}

const std::array<std::uint16_t, 64> kLumaFlat = flattened(kLumaBase, 0.5);
const std::array<std::uint16_t, 64> kChromaFlat = flattened(kChromaBase, 0.7);

}  // namespace

std::array<std::uint16_t, 64> SmallestEncoder::lumaTable(int quality) {
    return scaled(kLumaFlat.data(), quality);
}

std::array<std::uint16_t, 64> SmallestEncoder::chromaTable(int quality) {
    return scaled(kChromaFlat.data(), quality);
}

namespace {

struct WriteSetup {
    int width, height;
    bool grey;
    const std::uint16_t* luma;
    const std::uint16_t* chroma;
};

void setupWrite(j_compress_ptr ci, const void* context) {
    const auto* s = static_cast<const WriteSetup*>(context);
    ci->image_width = static_cast<JDIMENSION>(s->width);
    ci->image_height = static_cast<JDIMENSION>(s->height);
    ci->input_components = s->grey ? 1 : 3;
    ci->in_color_space = s->grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(ci);
    unsigned int table[64];
    for (int i = 0; i < 64; ++i) {
        table[i] = s->luma[i];
    }
    jpeg_add_quant_table(ci, 0, table, 100, TRUE);
    if (!s->grey) {
        for (int i = 0; i < 64; ++i) {
            table[i] = s->chroma[i];
        }
        jpeg_add_quant_table(ci, 1, table, 100, TRUE);
    }
}

// One component's share of the whole-picture arrays: its blocks, and the address of each
// row of blocks, the padding rows of the last MCU row included.
struct Layout {
    int blocksWide, blocksHigh, h, v;
    JBLOCKROW* rows;
};

int paddedRows(const Layout& l) {
    return (l.blocksHigh + l.v - 1) / l.v * l.v;
}

// libjpeg's whole-picture arrays in `holder`, whose memory the writes use, with every row
// defined (zero) and its address taken once: the passes then fill them on any thread, and
// the scan scripts read them on theirs without libjpeg defining a row under them.
bool guardedArrays(Compressor& holder, const std::vector<Layout>* layout, jvirt_barray_ptr* out) {
    if (setjmp(holder.err.jump)) {
        return false;
    }
    j_compress_ptr ci = &holder.cinfo;
    jpeg_create_compress(ci);
    const auto common = reinterpret_cast<j_common_ptr>(ci);
    for (std::size_t c = 0; c < layout->size(); ++c) {
        const Layout& l = (*layout)[c];
        const auto wide = static_cast<JDIMENSION>((l.blocksWide + l.h - 1) / l.h * l.h);
        out[c] = (*ci->mem->request_virt_barray)(common, JPOOL_IMAGE, TRUE, wide,
                                                 static_cast<JDIMENSION>(paddedRows(l)),
                                                 static_cast<JDIMENSION>(l.v));
    }
    (*ci->mem->realize_virt_arrays)(common);
    for (std::size_t c = 0; c < layout->size(); ++c) {
        const Layout& l = (*layout)[c];
        for (int row = 0; row < paddedRows(l); ++row) {
            l.rows[row] = (*ci->mem->access_virt_barray)(common, out[c],
                                                         static_cast<JDIMENSION>(row), 1, TRUE)[0];
        }
    }
    return true;
}

// The default Lagrangian weights, in mean squared steps per bit, measured over the README's
// photos at equal SSIM (luma 0.01 .. 0.2 and chroma 0.02 .. 0.05 tried); chroma's is lower,
// so that its PSNR stays near libjpeg's where SSIM does not look.
float defaultLambda(bool chroma) {
    return chroma ? 0.02f : 0.03f;
}

}  // namespace

struct SmallestLevels::State {
    const void* owner = nullptr;  // the encoder's prepared picture
    int quality = 0;
    std::array<std::uint16_t, 64> tables[2] = {};
    // Each component's rows of blocks, the padding rows of the last MCU row included: in the
    // whole-picture arrays below, or for a sample in `sampled`, null where not sampled.
    std::vector<std::vector<JBLOCKROW>> rowsOf;
    jpegguard::Compressor holder;
    jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
    std::unique_ptr<JBLOCK[]> sampled;
};

SmallestLevels::SmallestLevels() = default;
SmallestLevels::~SmallestLevels() = default;
SmallestLevels::SmallestLevels(SmallestLevels&&) noexcept = default;
SmallestLevels& SmallestLevels::operator=(SmallestLevels&&) noexcept = default;

bool SmallestLevels::empty() const {
    return !state_;
}

int SmallestLevels::quality() const {
    return state_ ? state_->quality : 0;
}

std::vector<uint8_t> SmallestEncoder::encode(const SmallestSettings& settings) const {
    return write(quantise(settings), settings);
}

SmallestLevels SmallestEncoder::quantise(const SmallestSettings& settings) const {
    SmallestLevels levels;
    quantiseRows(settings, nullptr, planes_->threads, levels, 0, nullptr);
    return levels;
}

void SmallestEncoder::checkBands(const std::vector<RowBand>& bands) const {
    const int mcu = planes_->grey ? 8 : 16;
    for (const RowBand& b : bands) {
        if (b.from < 0 || b.from % mcu != 0 || b.to <= b.from || b.to > planes_->height) {
            throw std::invalid_argument("A band of rows outside the picture");
        }
    }
}

void SmallestEncoder::encodeBands(const SmallestSettings& settings,
                                  const std::vector<RowBand>& bands, const BandUse& use) const {
    checkBands(bands);
    if (!bands.empty()) {
        writeBands(quantise(settings), bands, use);
    }
}

void SmallestEncoder::encodeBands(const SmallestLevels& levels, const std::vector<RowBand>& bands,
                                  const BandUse& use) const {
    if (levels.empty() || levels.state_->owner != planes_.get()) {
        throw std::invalid_argument("Levels of another picture");
    }
    checkBands(bands);
    if (!bands.empty()) {
        writeBands(levels, bands, use);
    }
}

namespace {

// The block rows of component `c` that band `band` holds: [first, first + count).
struct BandRows {
    int first, count;
};
BandRows bandRows(const SmallestEncoder::RowBand& band, int v, int maxV) {
    const int pixelRows = ((band.to - band.from) * v + maxV - 1) / maxV;
    return {band.from * v / maxV / 8, (pixelRows + 7) / 8};
}

}  // namespace

void SmallestEncoder::sampleBands(const SmallestSettings& settings,
                                  const std::vector<RowBand>& bands, const BandUse& use) const {
    checkBands(bands);
    if (bands.empty()) {
        return;
    }
    const Planes& p = *planes_;
    const int maxV = p.grey ? 1 : 2;
    std::vector<std::vector<int>> rows(p.components.size());
    for (std::size_t c = 0; c < p.components.size(); ++c) {
        std::vector<bool> held(static_cast<std::size_t>(p.components[c].blocksHigh));
        for (const RowBand& band : bands) {
            const BandRows r = bandRows(band, p.components[c].v, maxV);
            for (int row = r.first; row < r.first + r.count; ++row) {
                held[static_cast<std::size_t>(row)] = true;
            }
        }
        for (std::size_t row = 0; row < held.size(); ++row) {
            if (held[row]) {
                rows[c].push_back(static_cast<int>(row));
            }
        }
    }
    SmallestLevels levels;
    std::atomic<bool> stop = false;
    quantiseRows(settings, &rows, 0, levels, bands.size(), [&](std::size_t index) {
        if (!stop.load(std::memory_order_relaxed) && !use(index, writeBand(levels, bands[index]))) {
            stop = true;
        }
    });
}

void SmallestEncoder::quantiseRows(const SmallestSettings& settings,
                                   const std::vector<std::vector<int>>* rows, unsigned threads,
                                   SmallestLevels& levels, std::size_t afterCount,
                                   const std::function<void(std::size_t)>& after) const {
    const Planes& p = *planes_;
    levels.state_ = std::make_unique<SmallestLevels::State>();
    SmallestLevels::State& state = *levels.state_;
    state.owner = planes_.get();
    state.quality = std::clamp(settings.quality, 1, 100);
    state.tables[0] = lumaTable(state.quality);
    state.tables[1] = chromaTable(state.quality);
    if (p.components.empty()) {
        return;
    }
    const std::array<std::uint16_t, 64>* tables = state.tables;
    const float lambdas[2] = {
        settings.lumaLambda >= 0 ? settings.lumaLambda : defaultLambda(false),
        settings.chromaLambda >= 0 ? settings.chromaLambda : defaultLambda(true)};
    // The distortion is the picture's squared error (the DCT is orthonormal), in units of the
    // table's mean step squared, so lambda follows the quality's steps. Squared error rather
    // than squared steps: weighing the coarse high frequencies less lost bytes at equal SSIM.
    float weightsOf[2][64];
    for (int t = 0; t < 2; ++t) {
        float mean = 0;
        for (int k = 0; k < 64; ++k) {
            mean += tables[t][static_cast<std::size_t>(k)];
        }
        mean /= 64;
        for (int k = 0; k < 64; ++k) {
            const float r = tables[t][static_cast<std::size_t>(k)] / mean;
            weightsOf[t][k] = r * r;
        }
    }
    // The levels go straight into libjpeg's arrays; a block's 64 are JCOEFs.
    static_assert(std::is_same_v<JCOEF, std::int16_t>);
    std::vector<std::vector<JBLOCKROW>>& rowsOf = state.rowsOf;
    rowsOf.resize(p.components.size());
    std::vector<Layout> layout;
    for (std::size_t c = 0; c < p.components.size(); ++c) {
        const Planes::Component& comp = p.components[c];
        layout.push_back({comp.blocksWide, comp.blocksHigh, comp.h, comp.v, nullptr});
        rowsOf[c].resize(static_cast<std::size_t>(paddedRows(layout.back())));
        layout.back().rows = rowsOf[c].data();
    }
    if (rows == nullptr) {
        if (!guardedArrays(state.holder, &layout, state.arrays)) {
            state.holder.raise();
        }
    } else {
        std::size_t blocks = 0;
        for (std::size_t c = 0; c < p.components.size(); ++c) {
            blocks += (*rows)[c].size() * std::size_t(p.components[c].blocksWide);
        }
        state.sampled.reset(new JBLOCK[blocks]);
        JBLOCKROW next = state.sampled.get();
        for (std::size_t c = 0; c < p.components.size(); ++c) {
            for (const int row : (*rows)[c]) {
                rowsOf[c][static_cast<std::size_t>(row)] = next;
                next += p.components[c].blocksWide;
            }
        }
    }
    // The rows each pass quantises, luma's first: the last pass every row asked for; the
    // passes before it only gather statistics, and every fourth row of blocks tells the code
    // lengths well enough, in a quarter of the time. A sample's statistics come from rows
    // spread over the whole picture, as many as it holds (its own rows would price it for what
    // they hold, not for what the picture does), and never fewer than kSampleStatistics
    // blocks: with fewer, more symbols go unseen and are priced at the longest code, and the
    // estimate comes out lower than the picture's.
    struct Row {
        std::size_t component;
        int row;
    };
    std::vector<Row> allRows, someRows;
    for (std::size_t c = 0; c < p.components.size(); ++c) {
        const int blocksHigh = p.components[c].blocksHigh;
        int step = blocksHigh >= 32 ? 4 : 1;
        if (rows != nullptr) {
            for (const int row : (*rows)[c]) {
                allRows.push_back({c, row});
            }
            const double held =
                std::max({static_cast<double>((*rows)[c].size()), 1.0,
                          kSampleStatistics / static_cast<double>(p.components[c].blocksWide)});
            step *= std::max(1, static_cast<int>(std::lround(blocksHigh / (step * held))));
        } else {
            for (int row = 0; row < blocksHigh; ++row) {
                allRows.push_back({c, row});
            }
        }
        for (int row = 0; row < blocksHigh; row += step) {
            someRows.push_back({c, row});
        }
    }
    // Pass 0 rounds; each later pass prices its symbols with the code lengths of the one
    // before, and the last one's levels are kept. Then the caller's work, on the same crew.
    rdo::AcRates rates[2];
    constexpr std::size_t kPasses = 3;
    std::array<std::uint64_t, 256> counts[kPasses][2] = {};
    std::mutex m;
    std::vector<std::size_t> phases;
    for (std::size_t pass = 0; pass < kPasses; ++pass) {
        phases.push_back(pass + 1 == kPasses ? allRows.size() : someRows.size());
    }
    if (afterCount > 0) {
        phases.push_back(afterCount);
    }
    const auto work = [&](std::size_t pass, std::size_t index) {
        if (pass == kPasses) {
            after(index);
            return;
        }
        const bool last = pass + 1 == kPasses;
        const Row& at = (last ? allRows : someRows)[index];
        const std::size_t c = at.component;
        const int row = at.row;
        const Planes::Component& comp = p.components[c];
        const int t = comp.chroma ? 1 : 0;
        const float lambda = pass == 0 ? 0.0f : lambdas[t];
        std::array<std::uint64_t, 256> local{};
        std::int16_t scratch[64];
        for (int bx = 0; bx < comp.blocksWide; ++bx) {
            const std::size_t first = (std::size_t(row) * comp.blocksWide + bx) * 64;
            // The passes before the last keep only their statistics.
            std::int16_t* out = last ? rowsOf[c][static_cast<std::size_t>(row)][bx] : scratch;
            if (lambda == 0) {
                // Plain rounding, the first pass's statistics.
                float quotient[64];
                int r[64];
                rdo::divideAndRound(&comp.dct[first], tables[t].data(), quotient, r);
                for (int k = 0; k < 64; ++k) {
                    out[k] = static_cast<std::int16_t>(
                        std::clamp(r[k], k == 0 ? -2047 : -1023, k == 0 ? 2047 : 1023));
                }
            } else {
                rdo::quantiseBlock(&comp.dct[first], tables[t].data(), weightsOf[t], rates[t],
                                   lambda, out);
            }
            if (!last) {
                countSymbols(out, local);
            }
        }
        if (!last) {
            const std::lock_guard lock(m);
            for (std::size_t s = 0; s < 256; ++s) {
                counts[pass][t][s] += local[s];
            }
        }
    };
    if (threads == 0) {
        // A thread for each kSampleBlocks blocks of the passes at most: the work of a few is
        // less than a start.
        std::size_t blocks = 0;
        for (const std::vector<Row>* run : {&someRows, &someRows, &allRows}) {
            for (const Row& r : *run) {
                blocks += static_cast<std::size_t>(p.components[r.component].blocksWide);
            }
        }
        threads = static_cast<unsigned>(
            std::clamp<std::size_t>(blocks / kSampleBlocks, 1, std::max(p.threads, 1u)));
    }
    lumaq::threads::forEachPhase(threads, phases, work, [&](std::size_t pass) {
        if (pass + 1 < kPasses) {
            rates[0] = ratesFrom(counts[pass][0]);
            rates[1] = ratesFrom(counts[pass][1]);
        }
    });
}

std::vector<uint8_t> SmallestEncoder::writeBand(const SmallestLevels& levels,
                                                const RowBand& band) const {
    const Planes& p = *planes_;
    const SmallestLevels::State& state = *levels.state_;
    // The band's file holds a copy of its block rows; the tables are the whole file's, so its
    // blocks decode to the same samples.
    const int maxV = p.grey ? 1 : 2;
    std::vector<std::vector<JBLOCKROW>> bandRowsOf(p.components.size());
    std::vector<Layout> bandLayout;
    std::vector<int> offsets;
    for (std::size_t c = 0; c < p.components.size(); ++c) {
        const Planes::Component& comp = p.components[c];
        const BandRows r = bandRows(band, comp.v, maxV);
        offsets.push_back(r.first);
        bandLayout.push_back({comp.blocksWide, r.count, comp.h, comp.v, nullptr});
        bandRowsOf[c].resize(static_cast<std::size_t>(paddedRows(bandLayout.back())));
        bandLayout.back().rows = bandRowsOf[c].data();
    }
    Compressor bandHolder;
    jvirt_barray_ptr bandArrays[MAX_COMPONENTS] = {};
    if (!guardedArrays(bandHolder, &bandLayout, bandArrays)) {
        bandHolder.raise();
    }
    for (std::size_t c = 0; c < p.components.size(); ++c) {
        const Layout& l = bandLayout[c];
        for (int row = 0; row < l.blocksHigh; ++row) {
            std::memcpy(l.rows[row], state.rowsOf[c][static_cast<std::size_t>(offsets[c] + row)],
                        std::size_t(l.blocksWide) * sizeof(JBLOCK));
        }
    }
    const WriteSetup bandSetup{p.width, band.to - band.from, p.grey, state.tables[0].data(),
                               state.tables[1].data()};
    return jpegscans::writeQuick(setupWrite, &bandSetup, bandArrays);
}

void SmallestEncoder::writeBands(const SmallestLevels& levels, const std::vector<RowBand>& bands,
                                 const BandUse& use) const {
    std::atomic<bool> stop = false;
    lumaq::threads::forEach(bands.size(), planes_->threads, [&](std::size_t index) {
        if (!stop.load(std::memory_order_relaxed) && !use(index, writeBand(levels, bands[index]))) {
            stop = true;
        }
    });
}

std::vector<uint8_t> SmallestEncoder::write(const SmallestLevels& levels,
                                            const SmallestSettings& settings) const {
    if (levels.empty() || levels.state_->owner != planes_.get()) {
        throw std::invalid_argument("Levels of another picture");
    }
    const SmallestLevels::State& state = *levels.state_;
    if (state.quality != std::clamp(settings.quality, 1, 100)) {
        throw std::invalid_argument("Levels of another quality");
    }
    const Planes& p = *planes_;
    if (p.components.empty()) {
        return {};
    }
    jvirt_barray_ptr arrays[MAX_COMPONENTS];
    std::copy(std::begin(state.arrays), std::end(state.arrays), arrays);
    const WriteSetup setup{p.width, p.height, p.grey, state.tables[0].data(),
                           state.tables[1].data()};
    if (settings.pixelsOnly) {
        return jpegscans::writeQuick(setupWrite, &setup, arrays);
    }
    return jpegscans::writeSmallest(setupWrite, &setup, arrays, settings.keep, settings.tryScans,
                                    p.threads)
        .bytes;
}

std::vector<uint8_t> encodeSmallest(const TBitmap& picture, const SmallestSettings& settings) {
    return SmallestEncoder(picture, settings.grey, settings.threads).encode(settings);
}

}  // namespace lumaq
