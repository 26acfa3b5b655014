#include "imaging/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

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

// What libheif makes on the way to the primary image, read from the file's own boxes before
// anything is decoded. libheif 1.15 checks each coded image's 'ispe' against its size limit, but
// allocates a grid's or an overlay's canvas at whatever size the item's data states.
class BoxReader {
  public:
    BoxReader(const uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    std::size_t left() const { return n_ - at_; }
    std::size_t at() const { return at_; }
    const uint8_t* here() const { return p_ + at_; }
    std::uint64_t be(int bytes) {
        need(static_cast<std::size_t>(bytes));
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = v << 8 | p_[at_++];
        }
        return v;
    }
    void skip(std::size_t k) {
        need(k);
        at_ += k;
    }

  private:
    void need(std::size_t k) const {
        if (k > left()) {
            throw EInvalidGraphic("HEIF: a box ends early");
        }
    }
    const uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

constexpr std::uint32_t fourcc(const char (&t)[5]) {
    return std::uint32_t(uint8_t(t[0])) << 24 | std::uint32_t(uint8_t(t[1])) << 16 |
           std::uint32_t(uint8_t(t[2])) << 8 | std::uint32_t(uint8_t(t[3]));
}

struct Box {
    std::uint32_t type = 0;
    const uint8_t* body = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;  // of the body within the span walked
};

// The boxes one after another in [p, p + n). At the file's top level (`clip`) a box running past
// the end is cut there: only the 'meta' box matters, and libheif has read it already.
std::vector<Box> boxesIn(const uint8_t* p, std::size_t n, bool clip = false) {
    std::vector<Box> out;
    BoxReader r(p, n);
    while (r.left() >= 8) {
        const std::size_t start = r.at();
        std::uint64_t size = r.be(4);
        const auto type = static_cast<std::uint32_t>(r.be(4));
        if (size == 1) {
            size = r.be(8);
        } else if (size == 0) {
            size = n - start;
        }
        const std::size_t header = r.at() - start;
        if (clip && size > n - start) {
            size = n - start;
        }
        if (size < header || size > n - start) {
            throw EInvalidGraphic("HEIF: a box is larger than the file");
        }
        out.push_back(Box{type, r.here(), static_cast<std::size_t>(size - header), r.at()});
        r.skip(static_cast<std::size_t>(size - header));
    }
    return out;
}

// Sums of pixels are capped well above any budget, so that many references to one input cannot
// overflow.
constexpr std::uint64_t kPixelCap = std::uint64_t{1} << 50;

struct Item {
    std::uint32_t type = 0;
    std::uint64_t ispePixels = 0;
    int method = 0;  // 0: in the file, 1: in 'idat'
    std::uint64_t base = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length
    std::vector<std::uint32_t> inputs;                             // 'dimg'
};

struct Items {
    std::uint32_t primary = 0;
    std::map<std::uint32_t, Item> byId;
    std::vector<std::uint32_t> auxiliaries;  // 'auxl' to the primary: its alpha among them
    const uint8_t* idat = nullptr;
    std::size_t idatSize = 0;
};

void readInfe(const Box& b, Items& items) {
    BoxReader r(b.body, b.size);
    const auto version = r.be(1);
    r.skip(3);
    if (version < 2) {
        return;  // no item type: nothing libheif decodes
    }
    const auto id = static_cast<std::uint32_t>(r.be(version == 2 ? 2 : 4));
    r.skip(2);
    items.byId[id].type = static_cast<std::uint32_t>(r.be(4));
}

void readIloc(const Box& b, Items& items) {
    BoxReader r(b.body, b.size);
    const auto version = r.be(1);
    r.skip(3);
    const auto sizes = r.be(2);
    const int offsetSize = int(sizes >> 12), lengthSize = int(sizes >> 8 & 15),
              baseSize = int(sizes >> 4 & 15), indexSize = version >= 1 ? int(sizes & 15) : 0;
    for (int s : {offsetSize, lengthSize, baseSize, indexSize}) {
        if (s != 0 && s != 4 && s != 8) {
            throw EInvalidGraphic("HEIF: a bad field size in 'iloc'");
        }
    }
    const auto count = r.be(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count; ++i) {
        Item& item = items.byId[static_cast<std::uint32_t>(r.be(version < 2 ? 2 : 4))];
        item.method = version >= 1 ? static_cast<int>(r.be(2) & 15) : 0;
        r.skip(2);
        item.base = r.be(baseSize);
        const auto extents = r.be(2);
        item.extents.clear();
        for (std::uint64_t e = 0; e < extents; ++e) {
            r.skip(static_cast<std::size_t>(indexSize));
            const auto offset = r.be(offsetSize);
            item.extents.emplace_back(offset, r.be(lengthSize));
        }
    }
}

void readIref(const Box& b, Items& items) {
    BoxReader r(b.body, b.size);
    const auto version = r.be(1);
    r.skip(3);
    const int idSize = version == 0 ? 2 : 4;
    for (const Box& ref : boxesIn(r.here(), r.left())) {
        BoxReader refs(ref.body, ref.size);
        while (refs.left() > 0) {
            const auto from = static_cast<std::uint32_t>(refs.be(idSize));
            const auto count = refs.be(2);
            for (std::uint64_t i = 0; i < count; ++i) {
                const auto to = static_cast<std::uint32_t>(refs.be(idSize));
                if (ref.type == fourcc("dimg")) {
                    items.byId[from].inputs.push_back(to);
                } else if (ref.type == fourcc("auxl") && to == items.primary) {
                    items.auxiliaries.push_back(from);
                }
            }
        }
    }
}

void readIprp(const Box& b, Items& items) {
    std::vector<std::uint64_t> ispe;  // pixels of each property, 0 for other kinds
    std::vector<Box> associations;
    for (const Box& child : boxesIn(b.body, b.size)) {
        if (child.type == fourcc("ipco")) {
            for (const Box& property : boxesIn(child.body, child.size)) {
                std::uint64_t pixels = 0;
                if (property.type == fourcc("ispe")) {
                    BoxReader r(property.body, property.size);
                    r.skip(4);
                    const auto w = static_cast<std::int64_t>(r.be(4));
                    const auto h = static_cast<std::int64_t>(r.be(4));
                    checkImageSize(w, h, "HEIF");
                    pixels = static_cast<std::uint64_t>(w * h);
                }
                ispe.push_back(pixels);
            }
        } else if (child.type == fourcc("ipma")) {
            associations.push_back(child);
        }
    }
    for (const Box& ipma : associations) {
        BoxReader r(ipma.body, ipma.size);
        const auto version = r.be(1);
        const bool wide = (r.be(3) & 1) != 0;
        const auto count = r.be(4);
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto id = static_cast<std::uint32_t>(r.be(version < 1 ? 2 : 4));
            const auto n = r.be(1);
            for (std::uint64_t k = 0; k < n; ++k) {
                const auto index = r.be(wide ? 2 : 1) & (wide ? 0x7FFF : 0x7F);
                if (index >= 1 && index <= ispe.size() && ispe[index - 1] != 0) {
                    items.byId[id].ispePixels = ispe[index - 1];
                }
            }
        }
    }
}

Items itemsOf(const std::vector<uint8_t>& bytes) {
    Items items;
    const Box* meta = nullptr;
    const std::vector<Box> top = boxesIn(bytes.data(), bytes.size(), true);
    for (const Box& b : top) {
        if (b.type == fourcc("meta")) {
            meta = &b;
            break;
        }
    }
    if (!meta || meta->size < 4) {
        throw EInvalidGraphic("HEIF: no 'meta' box");
    }
    const std::vector<Box> children = boxesIn(meta->body + 4, meta->size - 4);
    for (const Box& b : children) {
        if (b.type == fourcc("pitm")) {
            BoxReader r(b.body, b.size);
            const auto version = r.be(1);
            r.skip(3);
            items.primary = static_cast<std::uint32_t>(r.be(version == 0 ? 2 : 4));
        } else if (b.type == fourcc("idat")) {
            items.idat = b.body;
            items.idatSize = b.size;
        }
    }
    for (const Box& b : children) {
        if (b.type == fourcc("iinf")) {
            BoxReader r(b.body, b.size);
            const auto version = r.be(1);
            r.skip(3);
            r.skip(version == 0 ? 2 : 4);
            for (const Box& infe : boxesIn(r.here(), r.left())) {
                if (infe.type == fourcc("infe")) {
                    readInfe(infe, items);
                }
            }
        } else if (b.type == fourcc("iloc")) {
            readIloc(b, items);
        } else if (b.type == fourcc("iref")) {
            readIref(b, items);
        } else if (b.type == fourcc("iprp")) {
            readIprp(b, items);
        }
    }
    return items;
}

// The first bytes of a grid's or an overlay's data, as many as it has up to `n`.
std::vector<uint8_t> headOf(const Item& item, const Items& items, const std::vector<uint8_t>& file,
                            std::size_t n) {
    const uint8_t* space = item.method == 1 ? items.idat : file.data();
    const std::size_t spaceSize = item.method == 1 ? items.idatSize : file.size();
    if (item.method > 1 || !space) {
        throw EInvalidGraphic("HEIF: a grid or overlay whose data cannot be found");
    }
    std::vector<uint8_t> out;
    for (const auto& [offset, length] : item.extents) {
        const std::uint64_t from = item.base + offset;
        if (from > spaceSize || (length != 0 && length > spaceSize - from)) {
            throw EInvalidGraphic("HEIF: a grid or overlay whose data lies outside the file");
        }
        const std::uint64_t take =
            std::min<std::uint64_t>(n - out.size(), length == 0 ? spaceSize - from : length);
        out.insert(out.end(), space + from, space + from + take);
        if (out.size() == n) {
            break;
        }
    }
    return out;
}

// The canvas a grid or an overlay states: its pixels, after the size limits.
std::uint64_t canvasOf(const Item& item, const Items& items, const std::vector<uint8_t>& file) {
    const bool grid = item.type == fourcc("grid");
    // A grid: version, flags, rows - 1, columns - 1; an overlay: version, flags, four fill
    // values; then the width and height, 32 bits each when the flags' low bit is set.
    const std::size_t lead = grid ? 4 : 10;
    const std::vector<uint8_t> head = headOf(item, items, file, lead + 8);
    BoxReader r(head.data(), head.size());
    r.skip(1);
    const int field = (r.be(1) & 1) ? 4 : 2;
    r.skip(lead - 2);
    const auto w = static_cast<std::int64_t>(r.be(field));
    const auto h = static_cast<std::int64_t>(r.be(field));
    checkImageSize(w, h, "HEIF");
    return static_cast<std::uint64_t>(w * h);
}

// Every picture the item's decoding holds at some point, summed: its canvas or coded size and
// all its inputs'. A sum, not the peak, since libheif decodes tiles side by side.
std::uint64_t pixelsOf(std::uint32_t id, const Items& items, const std::vector<uint8_t>& file,
                       std::map<std::uint32_t, std::uint64_t>& done,
                       std::set<std::uint32_t>& open) {
    if (const auto known = done.find(id); known != done.end()) {
        return known->second;
    }
    const auto found = items.byId.find(id);
    if (found == items.byId.end()) {
        return 0;  // libheif refuses a reference to nothing
    }
    const Item& item = found->second;
    if (!open.insert(id).second || open.size() > 64) {
        throw EInvalidGraphic("HEIF: the images refer to each other in a loop");
    }
    std::uint64_t sum = item.ispePixels;
    if (item.type == fourcc("grid") || item.type == fourcc("iovl")) {
        sum = canvasOf(item, items, file);
    }
    for (std::uint32_t input : item.inputs) {
        sum = std::min(kPixelCap, sum + pixelsOf(input, items, file, done, open));
    }
    open.erase(id);
    done[id] = sum;
    return sum;
}

}  // namespace

std::uint64_t heifDecodingPixels(const std::vector<uint8_t>& bytes) {
    const Items items = itemsOf(bytes);
    std::map<std::uint32_t, std::uint64_t> done;
    std::set<std::uint32_t> open;
    std::uint64_t sum = pixelsOf(items.primary, items, bytes, done, open);
    for (std::uint32_t aux : items.auxiliaries) {
        sum = std::min(kPixelCap, sum + pixelsOf(aux, items, bytes, done, open));
    }
    return sum;
}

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
    // One tile after another: libheif 1.15 decoding a grid's tiles on several threads now and
    // then puts a tile's pixels in another's place.
    heif_context_set_max_decoding_threads(ctx.get(), 0);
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
    // The file; every coded image, grid and overlay canvas on the way at up to 16 bits with
    // alpha; the interleaved picture at up to 16 bits and the picture.
    checkMemoryBudget(
        bytes.size() + std::max(pixels, heifDecodingPixels(bytes)) * 8 + pixels * 8 + pixels * 3,
        "HEIF");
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
