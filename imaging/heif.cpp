#include "imaging/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "imaging/avif.h"
#include "imaging/budget.h"
#include "imaging/codecrows.h"
#include "imaging/errors.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"
#include "imaging/metadata.h"

namespace lumaq::formats {
namespace {

struct ContextDelete {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDelete {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDelete {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

void check(const heif_error& e, const char* what) {
    if (e.code == heif_error_Ok) {
        return;
    }
    if (e.code == heif_error_Memory_allocation_error) {
        throw ENotEnoughMemory("Out of memory");
    }
    throw EInvalidGraphic(std::string("HEIF: ") + what + ": " + (e.message ? e.message : ""));
}

// Once per process, so the codecs libheif was built with are registered.
void initOnce() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

std::vector<uint8_t> exifOf(heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) {
        return {};
    }
    std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
    if (block.empty() || heif_image_handle_get_metadata(handle, id, block.data()).code) {
        return {};
    }
    return tiffOf(block.data(), block.size());
}

std::vector<uint8_t> iccOf(heif_image_handle* handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) {
        return {};
    }
    std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
    if (icc.empty() || heif_image_handle_get_raw_color_profile(handle, icc.data()).code) {
        return {};
    }
    return icc;
}

}  // namespace

Picture decodeHeif(const std::vector<uint8_t>& bytes) {
    initOnce();
    if (bytes.size() < 12 ||
        heif_check_filetype(bytes.data(), static_cast<int>(std::min<std::size_t>(
                                              bytes.size(), 64))) == heif_filetype_no) {
        throw EInvalidGraphic("Not a HEIF file");
    }
    const std::unique_ptr<heif_context, ContextDelete> ctx(heif_context_alloc());
    if (!ctx) {
        throw ENotEnoughMemory("Out of memory");
    }
    // libheif's own refusal of sizes: no side longer than ours, its pixel count then follows.
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxImageDimension);
    heif_context_set_max_decoding_threads(
        ctx.get(), static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)));
    check(
        heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr),
        "bad header");
    heif_image_handle* raw = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw), "no primary image");
    const std::unique_ptr<heif_image_handle, HandleDelete> handle(raw);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        throw EInvalidGraphic("HEIF: the picture has no size");
    }
    checkImageSize(width, height, "HEIF");
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // The file, the planes at up to 16 bits with alpha, the interleaved picture at up to 16
    // bits and the picture.
    checkMemoryBudget(bytes.size() + pixels * 8 + pixels * 8 + pixels * 3, "HEIF");
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, nullptr),
          "cannot decode the picture");
    const std::unique_ptr<heif_image, ImageDelete> image(decoded);
    // The file's rotation and mirroring are applied by the decoder, so its size may have
    // turned.
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0) {
        throw EInvalidGraphic("HEIF: cannot decode the picture");
    }
    // The coded stream may be larger than its header said: the budget holds for what came out.
    checkImageSize(w, h, "HEIF");
    const std::uint64_t decodedPixels = std::uint64_t(w) * std::uint64_t(h);
    checkMemoryBudget(bytes.size() + decodedPixels * 8 + decodedPixels * 3, "HEIF");
    const int bits =
        deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    const unsigned top = (1u << std::clamp(bits, 8, 16)) - 1;
    Picture out;
    out.bitmap = TBitmap(w, h, TPixelFormat::pf24bit, ForOverwrite{});
    std::vector<uint8_t> rgba(static_cast<std::size_t>(w) * 4);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                unsigned v = 255;
                if (c < channels) {
                    const std::size_t at = static_cast<std::size_t>(x * channels + c);
                    if (deep) {
                        const unsigned s =
                            std::min(top, unsigned(row[2 * at]) | unsigned(row[2 * at + 1]) << 8);
                        v = (s * 255 + top / 2) / top;
                    } else {
                        v = row[at];
                    }
                }
                rgba[static_cast<std::size_t>(x * 4 + c)] = static_cast<uint8_t>(v);
            }
        }
        rgbaRowToBgr(rgba.data(), out.bitmap.ScanLine(y), w);
    }
    out.metadata.exif = exifOf(handle.get());
    // The pixels are already upright by the file's transforms, which take the place of the
    // EXIF tag; turning them again by the tag would be wrong.
    if (!out.metadata.exif.empty()) {
        setExifOrientation(out.metadata.exif, 1);
    }
    out.metadata.icc = iccOf(handle.get());
    return out;
}

Picture readHeif(const std::string& file, bool*) {
    return decodeHeif(readWholeFile(file));
}

void probeHeif(InputFile& file, Header& h) {
    // The same box structure as AVIF's: the size is in the 'ispe' properties.
    probeAvif(file, h);
}

}  // namespace lumaq::formats
