// The reference for BMP to GIF: a small program on giflib alone. It reads a 24-bit
// uncompressed BMP, reduces it to 256 colours with GifQuantizeBuffer and writes the GIF with
// giflib's encoder, row by row. Usage: giflib_bmp2gif IN.bmp OUT.gif
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The bytes are joined by shifts, so the result does not depend on the host's byte order or on
// alignment: 36 0C 00 00 gives 0x36 + 0x0C00 = 3126. The top byte is made unsigned first, because
// a byte promoted to int would overflow when 0x80 or more is shifted by 24.
uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: giflib_bmp2gif IN.bmp OUT.gif\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        return 1;
    }
    uint8_t header[54];
    if (std::fread(header, 1, sizeof header, in) != sizeof header || header[0] != 'B' ||
        header[1] != 'M' || header[28] != 24) {
        std::fprintf(stderr, "not a 24-bit BMP\n");
        return 1;
    }
    const uint32_t offset = le32(header + 10);
    const int width = static_cast<int>(le32(header + 18));
    const int rawHeight = static_cast<int>(le32(header + 22));
    // In a BMP a positive height means the bottom row is stored first, and a negative one the top
    // row.
    const bool bottomUp = rawHeight > 0;
    const int height = bottomUp ? rawHeight : -rawHeight;
    // Rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<uint8_t> file(stride * height);
    std::fseek(in, static_cast<long>(offset), SEEK_SET);
    if (std::fread(file.data(), 1, file.size(), in) != file.size()) {
        return 1;
    }
    std::fclose(in);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), out(pixels);
    for (int y = 0; y < height; ++y) {
        // The planes are filled from the top down, so with 3 bottom-up rows y = 0 reads stored row
        // 2.
        const uint8_t* row = file.data() + stride * (bottomUp ? height - 1 - y : y);
        const std::size_t base = static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // A BMP pixel is stored as blue, green, red, while the quantizer wants a plane of
            // each.
            blue[base + x] = row[3 * x];
            green[base + x] = row[3 * x + 1];
            red[base + x] = row[3 * x + 2];
        }
    }
    int colors = 256;
    GifColorType map[256];
    if (GifQuantizeBuffer(width, height, &colors, red.data(), green.data(), blue.data(), out.data(),
                          map) != GIF_OK) {
        return 1;
    }
    ColorMapObject* colorMap = GifMakeMapObject(256, map);
    int error = 0;
    GifFileType* gif = EGifOpenFileName(argv[2], false, &error);
    // The order is fixed: screen, image, then rows. The screen descriptor carries the global
    // colour map, so the image passes no local one.
    if (gif == nullptr || EGifPutScreenDesc(gif, width, height, 8, 0, colorMap) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) {
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        if (EGifPutLine(gif, out.data() + static_cast<std::size_t>(y) * width, width) != GIF_OK) {
            return 1;
        }
    }
    // Closing writes the GIF's end. The library took its own copy of the map, so this one is still
    // freed here.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(colorMap);
    return 0;
}
