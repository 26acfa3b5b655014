/*
 * Turns a bitmap into one byte index per pixel plus a table of at most 256 colours, listed in
 * order of first appearance. 8-bit bitmaps translate each byte through a lookup filled on demand,
 * with an AVX2 variant where the processor has it; others resolve pixel by pixel and take the
 * nearest entry once the table is full. The scan adds only to Values and Count; finishTable then
 * rounds the count and fills Entries from Values, so it must run last. TPaletteRowReducer offers
 * the byte path a few pixels at a time, keeping its state between calls.
 */
#include "gif/colortable.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unordered_map>
#include <vector>

#include "gif/gifnotify.h"
#include "imaging/quantize.h"

namespace lumaq {

namespace {

constexpr TRGB kSixteenColors[16] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// The lowest byte becomes the first component: 0x0080FF gives {255, 128, 0}.
TRGB colorOf(uint32_t value) {
    return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
            static_cast<uint8_t>((value >> 16) & 0xFF)};
}

uint32_t valueOf(TRGB c) {
    return rgbColor(c.r, c.g, c.b);
}

const char* const kDepthWarning =
    "警告：圖像顏色深度超過每點8位，\r\n現在將轉換為8位元有可能會失真。";

bool isDeep(TPixelFormat f) {
    return f == TPixelFormat::pf15bit || f == TPixelFormat::pf16bit || f == TPixelFormat::pf24bit ||
           f == TPixelFormat::pf32bit;
}

// Table index of a colour met for the first time: the same colour met before keeps its entry.
int addColor(TColorTable& table, uint32_t value) {
    int k = table.IndexOf(value);
    if (k < 0) {
        k = table.Count;
        // No bound is checked here: callers must not bring a new colour once Count is 256.
        table.Values[static_cast<std::size_t>(k)] = value;
        ++table.Count;
    }
    return k;
}

void reportRow(int y, int height) {
    // Counts the row just done, so row 0 of 4 reports 0.25 and the last row 1.
    GifProgress(static_cast<double>(y + 1) / height);
}

// Table index of each byte value, resolved when the byte is first met in scan order, which
// gives the table the colours in order of first appearance.
class ByteMap {
  public:
    // Keeps references, so the palette and the table must outlive the map.
    ByteMap(const std::vector<TRGB>& palette, TColorTable& table)
        : palette_(palette), table_(table) {}

    ByteMap(const ByteMap&) = delete;
    ByteMap& operator=(const ByteMap&) = delete;

    bool resolved(uint8_t b) const { return resolved_[b]; }
    uint8_t index(uint8_t b) const { return lut_[b]; }
    const uint8_t* lut() const { return lut_; }

    // Runs at most once per byte value, so a table that starts empty gets at most 256 colours and
    // the index fits a byte. Palette entries of equal colour share one index: if 3 and 7 are both
    // red, whichever is met second gets the first one's index.
    void resolve(uint8_t b) {
        // A byte beyond the palette has no colour of its own; it reads black.
        const TRGB c = b < palette_.size() ? palette_[b] : TRGB{};
        lut_[b] = static_cast<uint8_t>(addColor(table_, valueOf(c)));
        resolved_[b] = true;
    }

    // Resolving and translating one byte at a time.
    void translate(const uint8_t* src, uint8_t* dst, int n) {
        for (int x = 0; x < n; ++x) {
            const uint8_t b = src[x];
            if (!resolved_[b]) {
                resolve(b);
            }
            dst[x] = lut_[b];
        }
    }

  private:
    const std::vector<TRGB>& palette_;
    TColorTable& table_;
    uint8_t lut_[256] = {};
    bool resolved_[256] = {};

  public:
    // Once the table is full every colour a byte can have is in it, so the rest resolve
    // without changing the table; until then unresolved bytes read 255, an index no resolved
    // byte can have yet.
    bool settle() {
        bool pending = false;
        for (int b = 0; b < 256; ++b) {
            if (!resolved_[b]) {
                if (table_.Count == 256) {
                    resolve(static_cast<uint8_t>(b));
                } else {
                    lut_[b] = 255;
                    pending = true;
                }
            }
        }
        return pending;
    }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMAQ_AVX2_KERNEL 1

// 32 bytes at a time: sixteen 16-entry shuffles, one per high nibble, merged by a tree of
// blends on bits 4 to 6; bit 7 picks the half through the shuffle's own zeroing. A chunk
// holding a byte not yet resolved goes the scalar way.
class Avx2Translator {
  public:
    __attribute__((target("avx2"))) explicit Avx2Translator(ByteMap& map) : map_(map) { reload(); }

    __attribute__((target("avx2"))) void translate(const uint8_t* src, uint8_t* dst, int n) {
        const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
        const __m256i all255 = _mm256_set1_epi8(-1);
        int x = 0;
        for (; x + 32 <= n; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
            const __m256i vx = _mm256_xor_si256(v, flip);
            // Each shift brings the wanted bit to the top of its byte, the only bit blendv looks
            // at. Bits that cross into the neighbouring byte of a 16-bit element land in its low
            // bits and have no effect.
            const __m256i bit4 = _mm256_slli_epi16(v, 3);
            const __m256i bit5 = _mm256_slli_epi16(v, 2);
            const __m256i bit6 = _mm256_slli_epi16(v, 1);
            __m256i r[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                // The shuffle gives 0 where bit 7 of the index is set, so tables 0 to 7 answer
                // only for bytes below 128, and the flipped index makes tables 8 to 15 answer for
                // the rest. For byte 0x53, r[2] reads entry 3 of tables 4 and 5, and bit 4, being
                // set, keeps table 5.
                const __m256i idx = k < 4 ? v : vx;
                r[k] = _mm256_blendv_epi8(_mm256_shuffle_epi8(tables_[2 * k], idx),
                                          _mm256_shuffle_epi8(tables_[2 * k + 1], idx), bit4);
            }
#pragma GCC unroll 4
            // For 0x53, bit 5 is clear and keeps r[2], now stored in r[1]; bit 6 is set and then
            // moves r[1] to r[0]. Working in place is fine because ascending k overwrites no input
            // that a later step needs.
            for (int k = 0; k < 4; ++k) {
                r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], bit5);
            }
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k) {
                r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], bit6);
            }
            // One of the two halves is 0 for each byte, so the OR simply joins them: 0x53 ends as
            // lut entry 83.
            const __m256i out = _mm256_or_si256(r[0], r[1]);
            // Once nothing is pending, 255 is an ordinary index and must no longer be taken for
            // the marker.
            if (pending_) {
                const __m256i unresolved = _mm256_cmpeq_epi8(out, all255);
                if (!_mm256_testz_si256(unresolved, unresolved)) {
                    // Redoes the whole chunk in scan order, so new colours enter the table in the
                    // same order as on the scalar path.
                    map_.translate(src + x, dst + x, 32);
                    reload();
                    continue;
                }
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), out);
        }
        // The last n % 32 bytes go one at a time. They may resolve new bytes, and reloading spares
        // later chunks holding those bytes the scalar detour.
        map_.translate(src + x, dst + x, n - x);
        if (x < n) {
            reload();
        }
    }

  private:
    // Must follow whatever may have resolved new bytes, since tables_ holds copies of the lookup.
    // Each 16-byte slice goes into both 128-bit lanes because the shuffle looks up within its own
    // lane.
    __attribute__((target("avx2"))) void reload() {
        pending_ = map_.settle();
        for (int t = 0; t < 16; ++t) {
            tables_[t] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(map_.lut() + 16 * t)));
        }
    }

    ByteMap& map_;
    __m256i tables_[16];
    bool pending_ = true;
};

bool haveAvx2() {
    // The kernel is compiled for AVX2 whatever the build's target, so the processor has to be
    // asked at run time.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

void reducePaletteBitmap(const TBitmap& bitmap, TColorTable& table, TByteArray2D& pixels) {
    ByteMap map(bitmap.Palette(), table);
    const int width = bitmap.Width(), height = bitmap.Height();
#ifdef LUMAQ_AVX2_KERNEL
    if (haveAvx2()) {
        Avx2Translator simd(map);
        for (int y = 0; y < height; ++y) {
            // Scan lines count from 0, matrix rows from 1.
            simd.translate(bitmap.ScanLine(y), pixels.RowData(y + 1), width);
            reportRow(y, height);
        }
        return;
    }
#endif
    for (int y = 0; y < height; ++y) {
        map.translate(bitmap.ScanLine(y), pixels.RowData(y + 1), width);
        reportRow(y, height);
    }
}

// Rounds a table up to a GIF table's size, black beyond its colours.
void finishTable(TColorTable& table) {
    table.RoundUp();
    // A GIF table holds at least 2 entries; the padding is black.
    if (table.Count < 2) {
        table.Count = 2;
    }
    table.FillEntries();
}

// Resolves colours one pixel at a time: the first 256 distinct colours fill the table, later
// ones take the nearest of them.
class PixelPathResolver {
  public:
    // The table must start with fewer than 256 colours, because full_ is filled by the very
    // addition that completes it.
    explicit PixelPathResolver(TColorTable& table) : table_(table) {}

    int resolve(uint32_t value) {
        // A run of equal pixels skips the search, which may compare up to 256 values.
        if (havePrevious_ && value == previous_) {
            return previousIndex_;
        }
        int k = table_.IndexOf(value);
        if (k < 0) {
            if (table_.Count < 256) {
                k = addColor(table_, value);
                // From here on the table no longer changes during the scan, so this copy and the
                // answers kept in nearest_ stay valid.
                if (table_.Count == 256) {
                    full_.reserve(256);
                    for (uint32_t v : table_.Values) {
                        full_.push_back(colorOf(v));
                    }
                }
            } else {
                // A late colour is matched against the table once and remembered; it gets no entry
                // of its own.
                auto it = nearest_.find(value);
                if (it == nearest_.end()) {
                    it = nearest_.emplace(value, nearestIndex(full_, colorOf(value))).first;
                }
                k = it->second;
            }
        }
        havePrevious_ = true;
        previous_ = value;
        previousIndex_ = k;
        return k;
    }

  private:
    TColorTable& table_;
    bool havePrevious_ = false;
    uint32_t previous_ = 0;
    int previousIndex_ = 0;
    std::vector<TRGB> full_;
    std::unordered_map<uint32_t, int> nearest_;
};

void reducePixelBitmap(const TBitmap& bitmap, TColorTable& table, TByteArray2D& pixels) {
    PixelPathResolver resolver(table);
    const int width = bitmap.Width(), height = bitmap.Height();
    for (int y = 0; y < height; ++y) {
        uint8_t* dst = pixels.RowData(y + 1);
        for (int x = 0; x < width; ++x) {
            dst[x] = static_cast<uint8_t>(resolver.resolve(valueOf(bitmap.Pixel(x, y))));
        }
        reportRow(y, height);
    }
}

}  // namespace

// Presets Entries only, while IndexOf searches Values. Sizes other than 0, 2, 16 and 256 set
// nothing but Count.
TColorTable::TColorTable(uint16_t n) {
    if (n == 0 || n == 2) {
        Entries[1] = {255, 255, 255};
    } else if (n == 16) {
        for (std::size_t i = 0; i < 16; ++i) {
            Entries[i] = kSixteenColors[i];
        }
    } else if (n == 256) {
        for (std::size_t i = 0; i < 256; ++i) {
            const auto v = static_cast<uint8_t>(i);
            Entries[i] = {v, v, v};
        }
    }
    Count = n;
}

int TColorTable::IndexOf(uint32_t value) const {
    // Searching from the end, equal values would give the last index; addColor keeps values
    // distinct.
    for (int i = Count - 1; i >= 0; --i) {
        if (Values[static_cast<std::size_t>(i)] == value) {
            return i;
        }
    }
    return -1;
}

void TColorTable::RoundUp() {
    // Goes to the next power of two: 5 becomes 8 and 129 becomes 256. Counts of 0, 1, 2 and 256
    // stay as they are.
    if (Count >= 3 && Count <= 255) {
        int n = 4;
        while (n < Count) {
            n *= 2;
        }
        Count = n;
    }
}

void TColorTable::FillEntries() {
    // The second limit matters because the constructor accepts a Count above 256.
    for (int i = 0; i < Count && i < 256; ++i) {
        Entries[static_cast<std::size_t>(i)] = colorOf(Values[static_cast<std::size_t>(i)]);
    }
}

TReducedBitmap ReduceBitmap(TBitmap& bitmap) {
    TReducedBitmap result;
    result.table = std::make_unique<TColorTable>(0);
    if (isDeep(bitmap.PixelFormat())) {
        ShowWarning(kDepthWarning);
        // Converts the caller's own bitmap, which stays 8-bit after the return. This has to come
        // before the format test below, which then picks the byte path.
        bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    }
    // Both paths write every index.
    result.pixels = std::make_unique<TByteArray2D>(bitmap.Width(), bitmap.Height(), ForOverwrite{});
    GifProgress(0);
    if (bitmap.PixelFormat() == TPixelFormat::pf8bit) {
        reducePaletteBitmap(bitmap, *result.table, *result.pixels);
    } else {
        // Formats neither deep nor 8-bit, such as pf1bit and pf4bit, are read through Pixel.
        reducePixelBitmap(bitmap, *result.table, *result.pixels);
    }
    finishTable(*result.table);
    return result;
}

struct TPaletteRowReducer::State {
    // The map refers to this State's own palette and table, not to the argument, whose contents
    // have been moved out.
    explicit State(std::vector<TRGB> colors)
        : palette(std::move(colors)), table(0), map(palette, table) {}
    std::vector<TRGB> palette;
    TColorTable table;
    ByteMap map;
#ifdef LUMAQ_AVX2_KERNEL
    // Stays null without AVX2, which sends Translate the scalar way.
    std::unique_ptr<Avx2Translator> simd;
#endif
};

TPaletteRowReducer::TPaletteRowReducer(std::vector<TRGB> palette)
    : state_(std::make_unique<State>(std::move(palette))) {
#ifdef LUMAQ_AVX2_KERNEL
    if (haveAvx2()) {
        state_->simd = std::make_unique<Avx2Translator>(state_->map);
    }
#endif
}

// Defined here because destroying the unique_ptr needs the complete State.
TPaletteRowReducer::~TPaletteRowReducer() = default;

// Indices depend on what earlier calls met, so rows must come in picture order for the table to
// list colours by first appearance.
void TPaletteRowReducer::Translate(const uint8_t* src, uint8_t* dst, int n) {
#ifdef LUMAQ_AVX2_KERNEL
    if (state_->simd) {
        state_->simd->translate(src, dst, n);
        return;
    }
#endif
    state_->map.translate(src, dst, n);
}

std::unique_ptr<TColorTable> TPaletteRowReducer::Finish() {
    // Finishes a copy: rounding the live table would raise its Count, and colours from later rows
    // would land after the padding.
    auto table = std::make_unique<TColorTable>(state_->table);
    finishTable(*table);
    return table;
}

}  // namespace lumaq
