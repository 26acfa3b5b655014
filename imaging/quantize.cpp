/*
 * Chooses a palette of at most 256 colours for a picture and maps its pixels to palette indices.
 * medianCutPalette keeps the exact colours when they are few enough; otherwise it counts the
 * pixels in a 32 x 32 x 32 histogram, splits boxes of it at their pixel medians and averages each
 * box into one colour. mapToPalette then writes each pixel's nearest entry, found through a lookup
 * that fills its tables as colours turn up. Both go over the source row by row as plain colours,
 * so the later steps do not depend on its format. The two are separate calls, and mapToPalette
 * takes a palette from anywhere.
 */
#include "imaging/quantize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace lumaq {

namespace {

// One row of any format as colours; the common deep formats are read directly.
void readRow(const TBitmap& source, int y, std::vector<TRGB>& out) {
    const int width = source.Width();
    // Callers pass the same vector for every row, so only the first call has to allocate.
    out.resize(static_cast<std::size_t>(width));
    const uint8_t* row = source.ScanLine(y);
    switch (source.PixelFormat()) {
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf24bit:
            for (int x = 0; x < width; ++x, row += 3) {
                out[static_cast<std::size_t>(x)] = {row[2], row[1], row[0]};
            }
            return;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfCustom:
            // The fourth byte of a pixel is skipped, so it plays no part in the choice of colours.
            for (int x = 0; x < width; ++x, row += 4) {
                out[static_cast<std::size_t>(x)] = {row[2], row[1], row[0]};
            }
            return;
        default:
            for (int x = 0; x < width; ++x) {
                out[static_cast<std::size_t>(x)] = source.Pixel(x, y);
            }
    }
}

// Distinct for every colour and below 2^24, so it can serve as an index into a bit set.
uint32_t key24(TRGB c) {
    return (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) | c.b;
}

// Keeps the top 5 bits of each channel, giving 0 to 32767. (200, 100, 50) becomes 25, 12, 6, so 25
// * 1024 + 12 * 32 + 6 = 25990. The layout must match cellIndex, which addresses the same
// histogram.
int cell15(TRGB c) {
    return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
}

// Squared distance, enough for comparing and free of roots. The largest value is 3 * 255 * 255 =
// 195075, well within int.
int distance2(TRGB a, TRGB b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The distinct colours of `source` in order of first appearance, or nothing when there are
// more than `maxColors`.
bool distinctColors(const TBitmap& source, int maxColors, std::vector<TRGB>& colors) {
    // One bit for each 24-bit colour, 2 MiB whatever the picture's size. Key 66051 is bit 3 of
    // word 1032.
    std::vector<uint64_t> seen((1u << 24) / 64, 0);
    std::vector<TRGB> row;
    colors.clear();
    for (int y = 0; y < source.Height(); ++y) {
        readRow(source, y, row);
        for (const TRGB c : row) {
            const uint32_t k = key24(c);
            uint64_t& word = seen[k >> 6];
            const uint64_t bit = uint64_t{1} << (k & 63);
            if (!(word & bit)) {
                word |= bit;
                // Tested before adding, so exactly `maxColors` colours still succeed and one more
                // fails. On failure `colors` holds those found so far, which medianCutPalette
                // clears before reuse.
                if (static_cast<int>(colors.size()) == maxColors) {
                    return false;
                }
                colors.push_back(c);
            }
        }
    }
    return true;
}

// The sums are of full 8-bit values, not of the 5-bit cell numbers, so that meanColor loses no
// precision to the grid.
struct Cell {
    uint64_t count = 0, r = 0, g = 0, b = 0;
};

// A box of the 32 x 32 x 32 histogram, bounds inclusive.
struct Box {
    std::array<int, 3> lo{}, hi{};
    uint64_t count = 0;
};

int cellIndex(int r, int g, int b) {
    return (r << 10) | (g << 5) | b;
}

// Pulls the bounds in to the cells that hold pixels and recounts them. Afterwards the first and
// last slab on every axis hold pixels, which split relies on. The bounds start inside out, so the
// first cell found sets both. A box without pixels would stay inside out, with count 0.
void shrink(Box& box, const std::vector<Cell>& hist) {
    std::array<int, 3> lo{31, 31, 31}, hi{0, 0, 0};
    uint64_t count = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r) {
        for (int g = box.lo[1]; g <= box.hi[1]; ++g) {
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                const uint64_t n = hist[static_cast<std::size_t>(cellIndex(r, g, b))].count;
                if (n) {
                    count += n;
                    lo = {std::min(lo[0], r), std::min(lo[1], g), std::min(lo[2], b)};
                    hi = {std::max(hi[0], r), std::max(hi[1], g), std::max(hi[2], b)};
                }
            }
        }
    }
    box.lo = lo;
    box.hi = hi;
    box.count = count;
}

// Pixel count of the slab of `box` where axis `axis` equals `v`.
uint64_t slabCount(const Box& box, int axis, int v, const std::vector<Cell>& hist) {
    std::array<int, 3> lo = box.lo, hi = box.hi;
    // Pinning both bounds of one axis to `v` turns the box into the slab, so one triple loop
    // serves all three axes.
    lo[static_cast<std::size_t>(axis)] = hi[static_cast<std::size_t>(axis)] = v;
    uint64_t n = 0;
    for (int r = lo[0]; r <= hi[0]; ++r) {
        for (int g = lo[1]; g <= hi[1]; ++g) {
            for (int b = lo[2]; b <= hi[2]; ++b) {
                n += hist[static_cast<std::size_t>(cellIndex(r, g, b))].count;
            }
        }
    }
    return n;
}

// Splits along the longest side at the pixel median; false when the box is one cell.
bool split(Box& box, Box& other, const std::vector<Cell>& hist) {
    // Only a strictly longer side replaces the choice, so ties go to red, then green.
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (box.hi[static_cast<std::size_t>(a)] - box.lo[static_cast<std::size_t>(a)] >
            box.hi[static_cast<std::size_t>(axis)] - box.lo[static_cast<std::size_t>(axis)]) {
            axis = a;
        }
    }
    const auto ax = static_cast<std::size_t>(axis);
    if (box.hi[ax] == box.lo[ax]) {
        return false;
    }
    uint64_t below = 0;
    int cut = box.lo[ax];
    // Last slab of the lower half: where the running count first reaches half, but never the
    // top slab, so both halves hold pixels.
    for (int v = box.lo[ax]; v < box.hi[ax]; ++v) {
        below += slabCount(box, axis, v, hist);
        cut = v;
        if (2 * below >= box.count) {
            break;
        }
    }
    // Copied before either bound moves, so the two halves share the other axes and meet at the cut
    // without overlapping.
    other = box;
    box.hi[ax] = cut;
    other.lo[ax] = cut + 1;
    // Cutting one axis can leave empty slabs on the others. Shrinking both halves restores tight
    // bounds and the counts by which medianCutPalette picks its next box.
    shrink(box, hist);
    shrink(other, hist);
    return true;
}

TRGB meanColor(const Box& box, const std::vector<Cell>& hist) {
    uint64_t n = 0, r = 0, g = 0, b = 0;
    for (int cr = box.lo[0]; cr <= box.hi[0]; ++cr) {
        for (int cg = box.lo[1]; cg <= box.hi[1]; ++cg) {
            for (int cb = box.lo[2]; cb <= box.hi[2]; ++cb) {
                const Cell& c = hist[static_cast<std::size_t>(cellIndex(cr, cg, cb))];
                n += c.count;
                r += c.r;
                g += c.g;
                b += c.b;
            }
        }
    }
    // Keeps a box without pixels from dividing by zero.
    if (n == 0) {
        return {};
    }
    // Adding n / 2 rounds to nearest: a sum of 11 over 4 pixels gives (11 + 2) / 4 = 3, where
    // plain division gives 2.
    return {static_cast<uint8_t>((r + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
            static_cast<uint8_t>((b + n / 2) / n)};
}

// Nearest-colour lookup, exact for every colour: each 8 x 8 x 8 cell of colour space gets the
// palette entries that can be nearest anywhere in it, and on first use a table of the nearest
// entry for each of its 512 colours.
class NearestLookup {
  public:
    explicit NearestLookup(const std::vector<TRGB>& palette)
        : palette_(palette), offsets_(32768, -1) {}

    // The high 5 bits of each channel pick the cell, the low 3 the place in its table. (200, 100,
    // 50) has low bits 0, 4 and 2, so place 0 * 64 + 4 * 8 + 2 = 34. The order must match the
    // loops in fillCell.
    int index(TRGB c) {
        const int cell = cell15(c);
        int32_t& offset = offsets_[static_cast<std::size_t>(cell)];
        if (offset < 0) {
            // Taken before the call, because fillCell appends its 512 entries at the present end.
            // The reference to `offset` stays valid, since only `table_` grows.
            offset = static_cast<int32_t>(table_.size());
            fillCell(cell);
        }
        return table_[static_cast<std::size_t>(offset) +
                      static_cast<std::size_t>(((c.r & 7) << 6) | ((c.g & 7) << 3) | (c.b & 7))];
    }

  private:
    void fillCell(int cell) {
        // The cell's lowest corner: cell 25990 starts at (200, 96, 48), and each channel spans 8
        // values from there.
        const int lo[3] = {(cell >> 10) << 3, ((cell >> 5) & 31) << 3, (cell & 31) << 3};
        // An entry can be nearest somewhere in the cell only if its least distance to the
        // cell is within the smallest greatest distance of any entry.
        std::vector<int> minDist(palette_.size());
        // The smallest greatest distance: wherever a colour lies in the cell, some entry is at
        // least this close. An entry whose least distance is larger can never win.
        int bound = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const int comp[3] = {palette_[i].r, palette_[i].g, palette_[i].b};
            int dmin = 0, dmax = 0;
            for (int a = 0; a < 3; ++a) {
                const int l = lo[a], h = lo[a] + 7, v = comp[a];
                // For a span of 96 to 103, a value of 110 is at least 7 and at most 14 away; a
                // value of 100 lies inside, so at least 0 and at most 4.
                const int near = v < l ? l - v : (v > h ? v - h : 0);
                const int far = std::max(v - l, h - v);
                dmin += near * near;
                dmax += far * far;
            }
            minDist[i] = dmin;
            bound = std::min(bound, dmax);
        }
        std::vector<int> candidates;
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            // Equality counts, so ties are kept. The entry that set the bound always passes, so a
            // palette that is not empty leaves at least one candidate.
            if (minDist[i] <= bound) {
                candidates.push_back(static_cast<int>(i));
            }
        }
        table_.resize(table_.size() + 512);
        uint8_t* out = table_.data() + table_.size() - 512;
        for (int r = 0; r < 8; ++r) {
            for (int g = 0; g < 8; ++g) {
                for (int b = 0; b < 8; ++b) {
                    const TRGB c{static_cast<uint8_t>(lo[0] + r), static_cast<uint8_t>(lo[1] + g),
                                 static_cast<uint8_t>(lo[2] + b)};
                    int best = 0, bestDist = std::numeric_limits<int>::max();
                    for (const int i : candidates) {
                        const int d = distance2(c, palette_[static_cast<std::size_t>(i)]);
                        // Candidates are in palette order and only a strictly smaller distance
                        // wins, so the lowest index takes a tie, just as in nearestIndex.
                        if (d < bestDist) {
                            bestDist = d;
                            best = i;
                        }
                    }
                    *out++ = static_cast<uint8_t>(best);
                }
            }
        }
    }

    // Only a reference: the palette must outlive the lookup and stay unchanged, as filled tables
    // are not redone. It may hold at most 256 entries, because the table stores indices as bytes.
    const std::vector<TRGB>& palette_;
    // Where each cell's table starts in `table_`, or -1 while it is not filled. Offsets, not
    // pointers, because growing `table_` moves it.
    std::vector<int32_t> offsets_;
    std::vector<uint8_t> table_;
};

}  // namespace

// Scans the whole palette for a single colour, with no tables to build. The first of equally near
// entries wins, and an empty palette gives 0.
int nearestIndex(const std::vector<TRGB>& palette, TRGB c) {
    int best = 0, bestDist = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int d = distance2(c, palette[i]);
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

std::vector<TRGB> medianCutPalette(const TBitmap& source, int maxColors) {
    // Zero and negative requests become 1, larger ones stop at 256, the most an 8-bit index can
    // reach.
    maxColors = std::clamp(maxColors, 1, 256);
    std::vector<TRGB> colors;
    if (distinctColors(source, maxColors, colors)) {
        return colors;  // few enough to keep every colour exactly
    }
    // Reached only with more than `maxColors` distinct colours, so the histogram holds at least
    // one pixel.
    std::vector<Cell> hist(32768);
    std::vector<TRGB> row;
    for (int y = 0; y < source.Height(); ++y) {
        readRow(source, y, row);
        for (const TRGB c : row) {
            Cell& cell = hist[static_cast<std::size_t>(cell15(c))];
            ++cell.count;
            cell.r += c.r;
            cell.g += c.g;
            cell.b += c.b;
        }
    }
    std::vector<Box> boxes(1);
    boxes[0].hi = {31, 31, 31};
    shrink(boxes[0], hist);
    while (static_cast<int>(boxes.size()) < maxColors) {
        // The most populous box that can still be split; the first of equals.
        int pick = -1;
        // A box of one cell has equal bounds and is passed over, so the split below always
        // succeeds.
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            const bool splittable = b.lo != b.hi;
            if (splittable && (pick < 0 || b.count > boxes[static_cast<std::size_t>(pick)].count)) {
                pick = static_cast<int>(i);
            }
        }
        // Colours that differ only in their low 3 bits share a cell, so the boxes can run out
        // early and the palette come out shorter than asked for.
        if (pick < 0) {
            break;
        }
        Box other;
        // The new half goes into a local first: push_back may move the boxes, and split still
        // holds a reference to one of them.
        split(boxes[static_cast<std::size_t>(pick)], other, hist);
        boxes.push_back(other);
    }
    colors.clear();
    for (const Box& b : boxes) {
        colors.push_back(meanColor(b, hist));
    }
    return colors;
}

TBitmap mapToPalette(const TBitmap& source, const std::vector<TRGB>& palette, TPixelFormat format) {
    // Any format other than 1-bit or 4-bit gives an 8-bit result.
    const int bits = format == TPixelFormat::pf1bit ? 1 : format == TPixelFormat::pf4bit ? 4 : 8;
    const TPixelFormat outFormat = bits == 1   ? TPixelFormat::pf1bit
                                   : bits == 4 ? TPixelFormat::pf4bit
                                               : TPixelFormat::pf8bit;
    // Only the entries the format can address take part.
    std::vector<TRGB> usable(
        palette.begin(),
        palette.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(palette.size()),
                                                   std::ptrdiff_t{1} << bits));
    TBitmap out(source.Width(), source.Height(), outFormat);
    out.SetPalette(usable);
    if (usable.empty()) {
        return out;  // every pixel index 0, which reads black
    }
    NearestLookup lookup(usable);
    std::vector<TRGB> row;
    for (int y = 0; y < source.Height(); ++y) {
        readRow(source, y, row);
        uint8_t* dst = out.ScanLine(y);
        for (std::size_t x = 0; x < row.size(); ++x) {
            // Always below 2, 16 or 256 for the format, because the lookup knows only the usable
            // entries. The shifts below therefore never spill into a neighbouring pixel.
            const auto i = static_cast<unsigned>(lookup.index(row[x]));
            if (bits == 8) {
                dst[x] = static_cast<uint8_t>(i);
            } else if (bits == 4) {
                // The left pixel takes the high half of the byte: indices 5 and 9 give 0x59. OR
                // only sets bits, so the packed rows must start out as zeros.
                dst[x >> 1] |= static_cast<uint8_t>(i << ((x & 1) ? 0 : 4));
            } else {
                // Eight pixels to a byte, the leftmost in the top bit: pixel 10 lands in byte 1,
                // shifted by 7 - 2 = 5.
                dst[x >> 3] |= static_cast<uint8_t>(i << (7 - (x & 7)));
            }
        }
    }
    return out;
}

}  // namespace lumaq
