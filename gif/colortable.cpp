#include "gif/colortable.h"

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
        table.Values[static_cast<std::size_t>(k)] = value;
        ++table.Count;
    }
    return k;
}

void reportRow(int y, int height) {
    GifProgress(static_cast<double>(y + 1) / height);
}

// Each byte value of the bitmap is resolved once, when first met in scan order, which gives
// the table the colours in order of first appearance. Unresolved bytes read -1 in `lut`.
void reducePaletteBitmap(const TBitmap& bitmap, TColorTable& table, TByteArray2D& pixels) {
    const std::vector<TRGB>& palette = bitmap.Palette();
    int16_t lut[256];
    for (int16_t& v : lut) {
        v = -1;
    }
    const int width = bitmap.Width(), height = bitmap.Height();
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = pixels.RowData(y + 1);
        int x = 0;
        while (x < width) {
            // Fast run: eight lookups, one test of their sign bits.
            if (x + 8 <= width) {
                int16_t k[8];
                int16_t any = 0;
                for (int i = 0; i < 8; ++i) {
                    k[i] = lut[src[x + i]];
                    any |= k[i];
                }
                if (any >= 0) {
                    for (int i = 0; i < 8; ++i) {
                        dst[x + i] = static_cast<uint8_t>(k[i]);
                    }
                    x += 8;
                    continue;
                }
            }
            const uint8_t b = src[x];
            if (lut[b] < 0) {
                // A byte beyond the palette has no colour of its own; it reads black.
                const TRGB c = b < palette.size() ? palette[b] : TRGB{};
                lut[b] = static_cast<int16_t>(addColor(table, valueOf(c)));
            }
            dst[x] = static_cast<uint8_t>(lut[b]);
            ++x;
        }
        reportRow(y, height);
    }
}

// Resolves colours one pixel at a time: the first 256 distinct colours fill the table, later
// ones take the nearest of them.
class PixelPathResolver {
  public:
    explicit PixelPathResolver(TColorTable& table) : table_(table) {}

    int resolve(uint32_t value) {
        if (havePrevious_ && value == previous_) {
            return previousIndex_;
        }
        int k = table_.IndexOf(value);
        if (k < 0) {
            if (table_.Count < 256) {
                k = addColor(table_, value);
                if (table_.Count == 256) {
                    full_.reserve(256);
                    for (uint32_t v : table_.Values) {
                        full_.push_back(colorOf(v));
                    }
                }
            } else {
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
    for (int i = Count - 1; i >= 0; --i) {
        if (Values[static_cast<std::size_t>(i)] == value) {
            return i;
        }
    }
    return -1;
}

void TColorTable::RoundUp() {
    if (Count >= 3 && Count <= 255) {
        int n = 4;
        while (n < Count) {
            n *= 2;
        }
        Count = n;
    }
}

void TColorTable::FillEntries() {
    for (int i = 0; i < Count && i < 256; ++i) {
        Entries[static_cast<std::size_t>(i)] = colorOf(Values[static_cast<std::size_t>(i)]);
    }
}

TReducedBitmap ReduceBitmap(TBitmap& bitmap) {
    TReducedBitmap result;
    result.table = std::make_unique<TColorTable>(0);
    if (isDeep(bitmap.PixelFormat())) {
        ShowWarning(kDepthWarning);
        bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    }
    result.pixels = std::make_unique<TByteArray2D>(bitmap.Width(), bitmap.Height());
    GifProgress(0);
    if (bitmap.PixelFormat() == TPixelFormat::pf8bit) {
        reducePaletteBitmap(bitmap, *result.table, *result.pixels);
    } else {
        reducePixelBitmap(bitmap, *result.table, *result.pixels);
    }
    TColorTable& table = *result.table;
    table.RoundUp();
    // A GIF table holds at least 2 entries; the padding is black.
    if (table.Count < 2) {
        table.Count = 2;
    }
    table.FillEntries();
    return result;
}

}  // namespace lumaq
