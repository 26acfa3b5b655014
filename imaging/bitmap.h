#pragma once
// The program's raster picture: width, height, pixel format, a palette for 8 bits or fewer,
// and rows stored top-down. Row layouts, by format (every row padded to 4 bytes, as in BMP):
//   1, 4, 8 bits   palette indices, packed from the high bits of each byte
//   15 bits        16-bit little-endian words, 0RRRRRGGGGGBBBBB
//   16 bits        16-bit little-endian words, RRRRRGGGGGGBBBBB
//   24 bits, device  blue, green, red bytes
//   32 bits, custom  blue, green, red, and a fourth byte (alpha or unused)
// A custom bitmap (a BMP with unusual colour masks) holds its colours already unpacked.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/atomicfile.h"
#include "imaging/fileidentity.h"
#include "imaging/overwrite.h"
#include "imaging/pixelmemory.h"

namespace lumaq {

class TMemoryStream;
class TJPEGImage;

enum class TPixelFormat {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};
// "pf24bit" and so on, for messages and test output.
const char* pixelFormatName(TPixelFormat format);
std::ostream& operator<<(std::ostream& out, TPixelFormat format);

struct TRGB {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
std::ostream& operator<<(std::ostream& out, const TRGB& colour);  // "rgb(1,2,3)"

// A colour as the platform writes it: 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor rgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Pixel storage whose new bytes are left as they are: a decoder that writes every pixel need
// not pay for a pass of zeros over tens of megabytes first. Big buffers come 2 MiB-aligned
// for huge pages, and recently freed ones of the same size are reused (pixelmemory.h).
template <class T>
struct PixelAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(pixelmemory::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { pixelmemory::release(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) noexcept {
        return true;
    }
};
using TPixelStorage = std::vector<uint8_t, PixelAllocator<uint8_t>>;

// Bits per pixel of the row layout of a format.
int bitsPerPixel(TPixelFormat format);

class TBitmap {
  public:
    TBitmap() = default;
    TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit);
    TBitmap(int width, int height, TPixelFormat format, ForOverwrite);
    virtual ~TBitmap() = default;
    TBitmap(const TBitmap&) = default;
    TBitmap& operator=(const TBitmap&) = default;
    TBitmap(TBitmap&&) = default;
    TBitmap& operator=(TBitmap&&) = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    TPixelFormat PixelFormat() const { return format_; }

    // Keeps the format and palette; new pixels are black (index 0). Throws ENotEnoughMemory
    // beyond the size limits.
    void SetSize(int width, int height);
    // Converts the pixels. To 24 or 32 bits from any format; to 8 bits (or 1 or 4) from deeper
    // formats with the project's median-cut quantiser; palette formats widen losslessly.
    void SetPixelFormat(TPixelFormat format);

    // Palette for 8 bits or fewer; its size may be below 2^bits (missing entries read black).
    const std::vector<TRGB>& Palette() const { return palette_; }
    void SetPalette(std::vector<TRGB> palette) { palette_ = std::move(palette); }

    std::size_t RowBytes() const { return rowBytes_; }
    uint8_t* ScanLine(int row) {
        return pixels_.data() + static_cast<std::size_t>(row) * rowBytes_;
    }
    const uint8_t* ScanLine(int row) const {
        return pixels_.data() + static_cast<std::size_t>(row) * rowBytes_;
    }
    const TPixelStorage& Bits() const { return pixels_; }

    // The colour of one pixel, whatever the format (slow; for tests and odd formats).
    TRGB Pixel(int x, int y) const;

    void Assign(const TBitmap& source) { *this = source; }
    // Decodes the JPEG image (its cached bitmap) and copies the result.
    void Assign(TJPEGImage& jpeg);

    // BMP files, through the project's reader and writer. Readers throw EInvalidGraphic,
    // ENotEnoughMemory or EFOpenError and leave the bitmap unchanged on failure. `identity`,
    // when given, is the file the bytes came from.
    void LoadFromFile(const std::string& path, FileIdentity* identity = nullptr);
    virtual void LoadFromStream(TMemoryStream& stream);
    // Written by the one writer as `options` ask: a file the user named by default.
    void SaveToFile(const std::string& path, const AtomicFile::Options& options = {}) const;
    void SaveToStream(TMemoryStream& stream) const;

    // Canvas: fill a rectangle (clipped) with a colour; draw `source` scaled into `dest` by
    // repeating or dropping pixels. Palette targets take the nearest palette colour.
    void FillRect(const TRect& rect, TColor color);
    void StretchDraw(const TRect& dest, const TBitmap& source);

  private:
    void setPixelRGB(int x, int y, TRGB c);

    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = TPixelFormat::pfDevice;
    std::size_t rowBytes_ = 0;
    std::vector<TRGB> palette_;
    TPixelStorage pixels_;
};

// Stride of a row of `width` pixels at `bits` bits, padded to 4 bytes.
std::size_t rowBytesFor(int width, int bits);

}  // namespace lumaq
