/*
 * Shrinks a bitmap to fit a box by passing its pixels through libvips, whose functions are looked
 * up by name at run time. fitInside asks fittedSize for the target and returns a copy when nothing
 * changes, before libvips is touched. Otherwise it packs the rows, has startVips open the library
 * once for the process, resizes, and copies the result into a new bitmap. Failures of libvips
 * reach the caller as Exception.
 */
#include "imaging/resize.h"

#include <dlfcn.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/errors.h"

namespace lumaq::resize {

namespace {

// libvips and the hundred libraries it pulls in are opened on the first resize, not at every
// start of the programs: linking them cost each lumaq-cli run about 35 ms and 17 MiB.
struct Vips {
    // The types come from the headers through decltype, which does not use the functions and so
    // needs no linking.
    decltype(&::vips_init) init = nullptr;
    decltype(&::vips_error_buffer) errorBuffer = nullptr;
    decltype(&::vips_error_clear) errorClear = nullptr;
    decltype(&::vips_cache_set_max) cacheSetMax = nullptr;
    decltype(&::vips_cache_set_max_mem) cacheSetMaxMem = nullptr;
    decltype(&::vips_image_new_from_memory) newFromMemory = nullptr;
    decltype(&::vips_resize) resize = nullptr;
    decltype(&::vips_image_write_to_memory) writeToMemory = nullptr;
    decltype(&::vips_image_get_width) width = nullptr;
    decltype(&::vips_image_get_height) height = nullptr;
    decltype(&::g_object_unref) unref = nullptr;
    decltype(&::g_free) free = nullptr;
    std::string failure;  // why libvips cannot be used; empty once it is started
};

// F is deduced from the field, so the cast gives the symbol its declared type. Only the name is
// checked: a missing one gives false.
template <typename F>
bool bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

std::string vipsError(const Vips& vips, const char* what) {
    std::string text = std::string(what) + ": " + vips.errorBuffer();
    // Cleared once its text is copied, or the next failure would repeat this one.
    vips.errorClear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Reports trouble in `failure` instead of throwing: the static in startVips is then initialised
// even after a failure, and the opening is not tried again.
Vips openVips() {
    Vips v;
    // RTLD_NOW resolves the symbols here, so an unresolved function fails the opening and not a
    // later call.
    void* library = dlopen(LUMAQ_VIPS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        v.failure = std::string("Cannot start libvips: ") + (why ? why : LUMAQ_VIPS_LIBRARY);
        return v;
    }
    // Kept open for the life of the process: libvips keeps threads and types of its own.
    if (!bind(library, "vips_init", v.init) || !bind(library, "vips_error_buffer", v.errorBuffer) ||
        !bind(library, "vips_error_clear", v.errorClear) ||
        !bind(library, "vips_cache_set_max", v.cacheSetMax) ||
        !bind(library, "vips_cache_set_max_mem", v.cacheSetMaxMem) ||
        !bind(library, "vips_image_new_from_memory", v.newFromMemory) ||
        !bind(library, "vips_resize", v.resize) ||
        !bind(library, "vips_image_write_to_memory", v.writeToMemory) ||
        !bind(library, "vips_image_get_width", v.width) ||
        !bind(library, "vips_image_get_height", v.height) ||
        !bind(library, "g_object_unref", v.unref) || !bind(library, "g_free", v.free)) {
        v.failure = std::string("Cannot start libvips: ") + LUMAQ_VIPS_LIBRARY +
                    " lacks a function the resizer calls";
        return v;
    }
    if (v.init("lumaq") != 0) {
        v.failure = vipsError(v, "Cannot start libvips");
        return v;
    }
    // Each picture is resized once: cached operations would only hold its memory.
    v.cacheSetMax(0);
    v.cacheSetMaxMem(0);
    return v;
}

// The first call opens the library while calls from other threads wait for it; after a failure
// every call throws the same text.
const Vips& startVips() {
    static const Vips vips = openVips();
    if (!vips.failure.empty()) {
        throw Exception(vips.failure);
    }
    return vips;
}

}  // namespace

// The tighter limit sets one scale for both sides: 4000 x 3000 in 1000 x 1000 gives 0.25 across
// and 0.333 down, so 0.25 is used and the result is 1000 x 750.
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
    // A 10000 x 10 picture in a box 100 wide scales to a height of 0.1, which rounds to 0 and is
    // raised to 1.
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
    const Vips& vips = startVips();
    const auto unref = [&vips](void* object) { vips.unref(object); };
    // libvips reads `rows` in place without copying, so `rows` is declared before `in` and
    // outlives it.
    std::unique_ptr<VipsImage, decltype(unref)> in(
        vips.newFromMemory(rows.data(), rows.size(), width, height, bands, VIPS_FORMAT_UCHAR),
        unref);
    if (!in) {
        throw Exception(vipsError(vips, "Cannot resize the picture"));
    }
    VipsImage* outImage = nullptr;
    // The sides are rounded separately, so each has its own scale: 4001 x 3000 to 1000 x 750 takes
    // 0.24994 across and 0.25 down. The null ends the variable arguments.
    if (vips.resize(in.get(), &outImage, double(size.width) / width, "vscale",
                    double(size.height) / height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
        throw Exception(vipsError(vips, "Cannot resize the picture"));
    }
    std::unique_ptr<VipsImage, decltype(unref)> out(outImage, unref);
    std::size_t bytes = 0;
    const auto release = [&vips](void* memory) { vips.free(memory); };
    // libvips works lazily: the pixels are computed here, so resampling can still fail at this
    // point. The block is the caller's, to be freed with g_free.
    std::unique_ptr<void, decltype(release)> memory(vips.writeToMemory(out.get(), &bytes), release);
    if (!memory) {
        throw Exception(vipsError(vips, "Cannot resize the picture"));
    }
    const int outWidth = vips.width(out.get());
    const int outHeight = vips.height(out.get());
    // The copy below relies on these numbers, and libvips rounds the output size itself. The byte
    // count also confirms the bands, at one byte each.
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
        // A row may be longer than its pixels: 5 pixels of 24 bits fill 15 bytes, and what
        // RowBytes has beyond them is zeroed.
        std::memset(row + outPacked, 0, result.RowBytes() - outPacked);
    }
    return result;
}

}  // namespace lumaq::resize
