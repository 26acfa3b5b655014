#pragma once
// The reference every JPEG benchmark is measured against: libjpeg-turbo called directly, with
// the settings the program uses (block smoothing, BGR rows, defaults with forced-baseline
// quality tables), and nothing else. Decoding reads all the rows libjpeg will give per call.
//
// Buffers: `Fresh` maps new pages for each picture and unmaps them after, as a program that
// allocates per picture pays for them; `Warm` reuses one buffer across calls, for references
// that should measure the codec alone.

#include <jpeglib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bare {

// Pixel rows of one picture, 4-byte aligned like a bitmap's.
class Pixels {
  public:
    Pixels() = default;
    explicit Pixels(std::size_t bytes) : size_(bytes) {
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        data_ = static_cast<uint8_t*>(p);
    }
    ~Pixels() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
    }
    Pixels(Pixels&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    Pixels& operator=(Pixels&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

enum class Buffers { Fresh, Warm };

struct Picture {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    uint8_t* rows = nullptr;  // into the Pixels it was decoded into
};

inline std::size_t strideOf(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

// Decodes into `into`, (re)mapped when Fresh or when it is too small.
inline Picture decode(const uint8_t* data, std::size_t size, Pixels& into, Buffers buffers) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    d.do_block_smoothing = TRUE;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    Picture p{static_cast<int>(d.output_width), static_cast<int>(d.output_height),
              strideOf(static_cast<int>(d.output_width)), nullptr};
    const std::size_t bytes = p.stride * static_cast<std::size_t>(p.height);
    if (buffers == Buffers::Fresh || into.size() < bytes) {
        into = Pixels();  // unmap first, so fresh pages are really fresh
        into = Pixels(bytes);
    }
    p.rows = into.data();
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y) {
        rows[static_cast<std::size_t>(y)] = p.rows + p.stride * static_cast<std::size_t>(y);
    }
    while (d.output_scanline < d.output_height) {
        jpeg_read_scanlines(&d, rows.data() + d.output_scanline,
                            d.output_height - d.output_scanline);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return p;
}

// Encoded bytes from libjpeg's memory destination; freed with the object.
struct Encoded {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    Encoded() = default;
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;
    ~Encoded() { std::free(data); }
};

inline void startEncode(jpeg_compress_struct& c, Encoded& out, int width, int height, int quality) {
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out.data, &out.size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
}

inline void encode(const Picture& p, int quality, Encoded& out) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    startEncode(c, out, p.width, p.height, quality);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y) {
        rows[static_cast<std::size_t>(y)] = p.rows + p.stride * static_cast<std::size_t>(y);
    }
    while (c.next_scanline < c.image_height) {
        jpeg_write_scanlines(&c, rows.data() + c.next_scanline, c.image_height - c.next_scanline);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

// Both pictures of a preview, for references that keep them (as the panes do).
struct Preview {
    Pixels original;
    Pixels compressed;
    std::size_t encodedSize = 0;
};

// The three steps in turn: decode the file, encode at `quality`, decode the encoding.
inline std::size_t threeSteps(const std::vector<uint8_t>& file, int quality, Preview& keep,
                              Buffers buffers) {
    const Picture original = decode(file.data(), file.size(), keep.original, buffers);
    Encoded encoded;
    encode(original, quality, encoded);
    decode(encoded.data, encoded.size, keep.compressed, buffers);
    keep.encodedSize = encoded.size;
    return encoded.size;
}
inline std::size_t threeSteps(const std::vector<uint8_t>& file, int quality) {
    Preview fresh;
    return threeSteps(file, quality, fresh, Buffers::Fresh);
}

// Decode and encode a strip of rows at a time, never holding the whole picture: what a
// re-encoding that only wants the bytes needs.
inline std::size_t streamingTranscode(const std::vector<uint8_t>& file, int quality) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr derr{};
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.do_block_smoothing = TRUE;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    jpeg_compress_struct c{};
    jpeg_error_mgr cerr{};
    c.err = jpeg_std_error(&cerr);
    Encoded out;
    startEncode(c, out, static_cast<int>(d.output_width), static_cast<int>(d.output_height),
                quality);
    constexpr int kStrip = 16;
    const std::size_t stride = static_cast<std::size_t>(d.output_width) * 3;
    std::vector<uint8_t> strip(stride * kStrip);
    JSAMPROW rows[kStrip];
    for (int i = 0; i < kStrip; ++i) {
        rows[i] = strip.data() + stride * static_cast<std::size_t>(i);
    }
    while (d.output_scanline < d.output_height) {
        JDIMENSION got = 0;
        const JDIMENSION want = std::min<JDIMENSION>(kStrip, d.output_height - d.output_scanline);
        while (got < want) {
            got += jpeg_read_scanlines(&d, rows + got, want - got);
        }
        jpeg_write_scanlines(&c, rows, got);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return out.size;
}

}  // namespace bare
