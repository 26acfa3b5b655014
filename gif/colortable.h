#pragma once
// Colour tables of GIF images, and the reduction of a bitmap to a table and index matrix.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif/bytearrays.h"
#include "imaging/bitmap.h"

namespace lumaq {

static_assert(sizeof(TRGB) == 3, "Entries are read and written as 3 bytes per colour");

class TColorTable {
  public:
    // n = 0 or 2: black, white; n = 16: the 16 standard colours; n = 256: a grey ramp; any
    // other n: all black. Then Count = n (so a table for 0 colours has Count 0).
    explicit TColorTable(uint16_t n);

    // Position of `value` among the first Count Values, searched from the last; -1 if absent.
    int IndexOf(uint32_t value) const;
    // Count 3..255 becomes the next power of two; other counts stay.
    void RoundUp();
    // Entries[i] = the colour of Values[i] for every i below Count.
    void FillEntries();

    // Number of colours in use; read and written directly by the codec.
    int32_t Count = 0;
    // Red, green, blue of each entry, as GIF files store them (768 contiguous bytes).
    std::array<TRGB, 256> Entries{};
    // Each entry as one value, red in the lowest byte, then green, then blue (the layout of
    // TColor); used while a table is being built.
    std::array<uint32_t, 256> Values{};
};

struct TReducedBitmap {
    std::unique_ptr<TColorTable> table;    // Count a power of two, 2..256; Entries filled
    std::unique_ptr<TByteArray2D> pixels;  // Width columns x Height rows of 0-based indices
};

// The reduction of ReduceBitmap for an 8-bit bitmap's rows, fed a row at a time from the top:
// the same table and indices, so the rows need not all be there before it starts.
class TPaletteRowReducer {
  public:
    explicit TPaletteRowReducer(std::vector<TRGB> palette);
    ~TPaletteRowReducer();
    TPaletteRowReducer(const TPaletteRowReducer&) = delete;
    TPaletteRowReducer& operator=(const TPaletteRowReducer&) = delete;

    // The table indices of `n` palette indices.
    void Translate(const uint8_t* src, uint8_t* dst, int n);
    // The table as ReduceBitmap gives it (rounded up, at least 2 entries, entries filled).
    std::unique_ptr<TColorTable> Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The bitmap's colours in order of first appearance (rows from the top, left to right) and
// one index per pixel. Bitmaps deeper than 8 bits are first brought to 8 bits in place, after
// the colour-depth warning. Throws ENotEnoughMemory when the matrix cannot be had.
TReducedBitmap ReduceBitmap(TBitmap& bitmap);

}  // namespace lumaq
