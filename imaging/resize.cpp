#include "imaging/resize.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "imaging/errors.h"

namespace lumaq::resize {

namespace {

std::string vipsError(const char* what) {
    std::string text = std::string(what) + ": " + vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

void startVips() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = vips_init("lumaq") == 0;
        if (started) {
            // Each picture is resized once: cached operations would only hold its memory.
            vips_cache_set_max(0);
            vips_cache_set_max_mem(0);
        }
    });
    if (!started) {
        throw Exception(vipsError("Cannot start libvips"));
    }
}

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};

}  // namespace

Size fittedSize(int width, int height, const Box& box) {
    double scale = 1.0;
    if (box.maxWidth > 0 && width > box.maxWidth) {
        scale = std::min(scale, double(box.maxWidth) / width);
    }
    if (box.maxHeight > 0 && height > box.maxHeight) {
        scale = std::min(scale, double(box.maxHeight) / height);
    }
    if (scale >= 1.0) {
        return {width, height};
    }
    Size size{int(std::lround(width * scale)), int(std::lround(height * scale))};
    // Rounding must not step outside the box.
    if (box.maxWidth > 0) {
        size.width = std::min(size.width, box.maxWidth);
    }
    if (box.maxHeight > 0) {
        size.height = std::min(size.height, box.maxHeight);
    }
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    return size;
}

TBitmap fitInside(const TBitmap& picture, const Box& box) {
    const Size size = fittedSize(picture.Width(), picture.Height(), box);
    if (size == Size{picture.Width(), picture.Height()} || picture.Empty()) {
        return picture;
    }
    TBitmap widened;
    const TBitmap* source = &picture;
    if (picture.PixelFormat() != TPixelFormat::pf24bit &&
        picture.PixelFormat() != TPixelFormat::pf32bit) {
        widened = picture;
        widened.SetPixelFormat(TPixelFormat::pf24bit);
        source = &widened;
    }
    const int bands = source->PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    const int width = source->Width();
    const int height = source->Height();
    const std::size_t packed = std::size_t(width) * bands;
    // libvips takes rows without padding.
    std::vector<uint8_t> rows(packed * height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(rows.data() + packed * y, source->ScanLine(y), packed);
    }
    startVips();
    std::unique_ptr<VipsImage, Unref> in(vips_image_new_from_memory(
        rows.data(), rows.size(), width, height, bands, VIPS_FORMAT_UCHAR));
    if (!in) {
        throw Exception(vipsError("Cannot resize the picture"));
    }
    VipsImage* outImage = nullptr;
    if (vips_resize(in.get(), &outImage, double(size.width) / width, "vscale",
                    double(size.height) / height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
        throw Exception(vipsError("Cannot resize the picture"));
    }
    std::unique_ptr<VipsImage, Unref> out(outImage);
    std::size_t bytes = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(vips_image_write_to_memory(out.get(), &bytes),
                                                    &g_free);
    if (!memory) {
        throw Exception(vipsError("Cannot resize the picture"));
    }
    const int outWidth = vips_image_get_width(out.get());
    const int outHeight = vips_image_get_height(out.get());
    if (outWidth != size.width || outHeight != size.height ||
        bytes != std::size_t(outWidth) * outHeight * bands) {
        throw Exception("Cannot resize the picture: libvips made " + std::to_string(outWidth) +
                        "x" + std::to_string(outHeight) + ", not " + std::to_string(size.width) +
                        "x" + std::to_string(size.height));
    }
    TBitmap result(outWidth, outHeight, source->PixelFormat(), ForOverwrite{});
    const std::size_t outPacked = std::size_t(outWidth) * bands;
    const auto* from = static_cast<const uint8_t*>(memory.get());
    for (int y = 0; y < outHeight; ++y) {
        uint8_t* row = result.ScanLine(y);
        std::memcpy(row, from + outPacked * y, outPacked);
        std::memset(row + outPacked, 0, result.RowBytes() - outPacked);
    }
    return result;
}

}  // namespace lumaq::resize
