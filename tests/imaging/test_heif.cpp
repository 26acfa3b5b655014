// HEIC through libheif: the primary image at 8, 10 and 12 bits rounded to 8, alpha over white,
// EXIF and ICC carried; hostile headers refused within the budget. The fixtures are encoded in
// the test by libheif's own HEVC encoder (x265).

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/heif.h"
#include "imaging/metadata.h"

namespace lumaq::formats {
namespace {

using Bytes = std::vector<uint8_t>;

struct HeifCase {
    const char* name;
    int bits;  // 8, 10 or 12
    bool alpha;
};
void PrintTo(const HeifCase& c, std::ostream* os) {
    *os << c.name;
}

// Four flat quarters, so a lossy encoder keeps them close: the colour of (x, y) at full scale
// 0..1, and its alpha.
struct Colour {
    double r, g, b, a;
};
Colour trueColour(int x, int y, int w, int h) {
    static const Colour quarters[4] = {
        {0.9, 0.1, 0.2, 1.0}, {0.1, 0.8, 0.3, 0.0}, {0.2, 0.3, 0.9, 0.5}, {0.5, 0.5, 0.5, 1.0}};
    return quarters[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
}

heif_error writeToBytes(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    const auto* p = static_cast<const uint8_t*>(data);
    out->assign(p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

Bytes encodeFixture(const HeifCase& c, int w, int h, const Bytes& exif = {},
                    const Bytes& icc = {}) {
    heif_init(nullptr);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    const bool deep = c.bits > 8;
    const heif_chroma chroma =
        deep ? (c.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (c.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image_create(w, h, heif_colorspace_RGB, chroma, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, c.bits);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = c.alpha ? 4 : 3;
    const double top = (1 << c.bits) - 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Colour k = trueColour(x, y, w, h);
            const double v[4] = {k.r, k.g, k.b, k.a};
            for (int s = 0; s < channels; ++s) {
                const auto q = static_cast<unsigned>(std::lround(v[s] * top));
                uint8_t* at = plane + static_cast<std::size_t>(y) * stride;
                if (deep) {
                    at[(x * channels + s) * 2] = static_cast<uint8_t>(q & 0xFF);
                    at[(x * channels + s) * 2 + 1] = static_cast<uint8_t>(q >> 8);
                } else {
                    at[x * channels + s] = static_cast<uint8_t>(q);
                }
            }
        }
    }
    if (!icc.empty()) {
        heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
    }
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code, heif_error_Ok);
    if (!exif.empty()) {
        heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size()));
    }
    Bytes out;
    heif_writer writer{1, writeToBytes};
    heif_context_write(ctx, &writer, &out);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

class HeifRead : public ::testing::TestWithParam<HeifCase> {};

TEST_P(HeifRead, ThePrimaryImageAs24BitRoundedAndOverWhite) {
    const HeifCase& c = GetParam();
    const int w = 64, h = 48;
    const Bytes file = encodeFixture(c, w, h);
    ASSERT_GT(file.size(), 12u);
    {
        // The fixture really holds samples of that depth.
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        ASSERT_EQ(
            heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code,
            heif_error_Ok);
        heif_context_get_primary_image_handle(ctx, &handle);
        EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(handle), c.bits);
        EXPECT_EQ(heif_image_handle_has_alpha_channel(handle) != 0, c.alpha);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
    const Picture p = decodeHeif(file);
    ASSERT_EQ(p.bitmap.Width(), w);
    ASSERT_EQ(p.bitmap.Height(), h);
    int wrong = 0;
    // The centre of each quarter, away from the encoder's blur at the edges.
    for (const auto& [x, y] : {std::pair{w / 4, h / 4}, std::pair{3 * w / 4, h / 4},
                               std::pair{w / 4, 3 * h / 4}, std::pair{3 * w / 4, 3 * h / 4}}) {
        const Colour k = trueColour(x, y, w, h);
        const double a = c.alpha ? k.a : 1.0;
        const auto over = [a](double v) { return v * a * 255 + 255 * (1 - a); };
        const TRGB got = p.bitmap.Pixel(x, y);
        // A lossy encoding through YCbCr 4:2:0 keeps flat colours within a few steps.
        const double slack = 6;
        if (std::abs(got.r - over(k.r)) > slack || std::abs(got.g - over(k.g)) > slack ||
            std::abs(got.b - over(k.b)) > slack) {
            ++wrong;
            ADD_FAILURE() << x << "," << y << ": " << got << " not rgb(" << over(k.r) << ","
                          << over(k.g) << "," << over(k.b) << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeifRead,
                         ::testing::Values(HeifCase{"rgb8", 8, false}, HeifCase{"rgba8", 8, true},
                                           HeifCase{"rgb10", 10, false},
                                           HeifCase{"rgba10", 10, true},
                                           HeifCase{"rgb12", 12, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HeifMetadata, ExifAndIccComeAlongAndTheTagSaysUpright) {
    // A little-endian TIFF with one IFD entry: orientation 6.
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                        0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    Bytes icc(132, 0);
    icc[3] = 132;
    std::memcpy(&icc[36], "acsp", 4);
    const Picture p = decodeHeif(encodeFixture(HeifCase{"rgb8", 8, false}, 16, 16, tiff, icc));
    EXPECT_EQ(p.metadata.icc, icc);
    ASSERT_GE(p.metadata.exif.size(), 8u);
    EXPECT_EQ(p.metadata.exif[0], 'I');
    // The decoder already applied the file's own turn, so the tag is set to upright.
    EXPECT_EQ(exifOrientation(p.metadata.exif), 1);
}

TEST(HeifHostile, RefusedWithAClearErrorWithinTheBudget) {
    Bytes big = encodeFixture(HeifCase{"rgb8", 8, false}, 16, 16);
    int found = 0;
    for (std::size_t at = 4; at + 16 <= big.size(); ++at) {
        if (std::memcmp(&big[at], "ispe", 4) == 0) {
            const uint8_t side[4] = {0, 0, 0x17, 0x70};  // 6000
            std::memcpy(&big[at + 8], side, 4);
            std::memcpy(&big[at + 12], side, 4);
            ++found;
        }
    }
    ASSERT_GT(found, 0);
    setMemoryBudget(16 * kMegabyte);
    EXPECT_THROW(decodeHeif(big), EMemoryBudget);
    setMemoryBudget(0);
    try {
        decodeHeif(Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Not a HEIF file");
    }
    Bytes cut = encodeFixture(HeifCase{"rgb8", 8, false}, 64, 64);
    cut.resize(cut.size() / 2);
    EXPECT_THROW(decodeHeif(cut), EInvalidGraphic);
}

// The boxes of an ISO-BMFF file, as the hand-made grid files below need them.
Bytes be(std::uint64_t v, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
Bytes box(const char* type, const Bytes& body) {
    return cat({be(8 + body.size(), 4), Bytes(type, type + 4), body});
}
Bytes fullBox(const char* type, int version, const Bytes& body) {
    return box(type, cat({be(version, 1), be(0, 3), body}));
}
// The body of the first box of `type` within [from, to) of `file`, searched box by box
// through the containers named.
Bytes childBody(const Bytes& file, std::size_t from, std::size_t to, const char* type) {
    for (std::size_t at = from; at + 8 <= to;) {
        const std::size_t size = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                 std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (size < 8 || at + size > to) {
            break;
        }
        if (std::memcmp(&file[at + 4], type, 4) == 0) {
            return Bytes(file.begin() + static_cast<long>(at + 8),
                         file.begin() + static_cast<long>(at + size));
        }
        at += size;
    }
    return {};
}

// A grid of `rows` x `columns` tiles, each the same coded picture that libheif encoded at
// `tile` x `tile` pixels, on a canvas of `canvasW` x `canvasH` (32-bit fields when `wide`).
Bytes gridFile(int tile, int rows, int columns, std::uint32_t canvasW, std::uint32_t canvasH,
               bool wide = false) {
    const Bytes single = encodeFixture(HeifCase{"rgb8", 8, false}, tile, tile);
    const Bytes meta = childBody(single, 0, single.size(), "meta");
    const Bytes iprp = childBody(meta, 4, meta.size(), "iprp");
    const Bytes ipco = childBody(iprp, 0, iprp.size(), "ipco");
    const Bytes hvcC = childBody(ipco, 0, ipco.size(), "hvcC");
    const Bytes mdat = childBody(single, 0, single.size(), "mdat");
    EXPECT_FALSE(hvcC.empty());
    EXPECT_FALSE(mdat.empty());
    const int tiles = rows * columns;
    const std::uint32_t gridId = static_cast<std::uint32_t>(tiles + 1);
    const Bytes gridData = cat({be(0, 1), be(wide ? 1 : 0, 1), be(rows - 1, 1), be(columns - 1, 1),
                                be(canvasW, wide ? 4 : 2), be(canvasH, wide ? 4 : 2)});
    Bytes infes, locations, associations, dimg = cat({be(gridId, 2), be(tiles, 2)});
    for (int t = 1; t <= tiles; ++t) {
        infes =
            cat({infes, fullBox("infe", 2, cat({be(t, 2), be(0, 2), Bytes{'h', 'v', 'c', '1'}}))});
        dimg = cat({dimg, be(t, 2)});
        // Property 1 is hvcC (essential), 2 the tile's ispe.
        associations = cat({associations, be(t, 2), be(2, 1), be(0x81, 1), be(2, 1)});
    }
    infes =
        cat({infes, fullBox("infe", 2, cat({be(gridId, 2), be(0, 2), Bytes{'g', 'r', 'i', 'd'}}))});
    associations = cat({associations, be(gridId, 2), be(1, 1), be(3, 1)});
    const Bytes ipcoOut =
        box("ipco", cat({box("hvcC", hvcC), fullBox("ispe", 0, cat({be(tile, 4), be(tile, 4)})),
                         fullBox("ispe", 0, cat({be(canvasW, 4), be(canvasH, 4)}))}));
    const Bytes iprpOut =
        box("iprp", cat({ipcoOut, fullBox("ipma", 0, cat({be(tiles + 1, 4), associations}))}));
    const Bytes ftyp = box("ftyp", cat({Bytes{'h', 'e', 'i', 'c'}, be(0, 4),
                                        Bytes{'m', 'i', 'f', '1'}, Bytes{'h', 'e', 'i', 'c'}}));
    // The iloc is built twice: the tiles' offset into the file depends on the meta box's size,
    // which does not depend on the offset's value.
    const auto metaWith = [&](std::uint32_t mdatAt) {
        Bytes entries;
        for (int t = 1; t <= tiles; ++t) {
            entries = cat({entries, be(t, 2), be(0, 2), be(0, 2), be(0, 4), be(1, 2), be(mdatAt, 4),
                           be(mdat.size(), 4)});
        }
        entries = cat({entries, be(gridId, 2), be(1, 2), be(0, 2), be(0, 4), be(1, 2), be(0, 4),
                       be(gridData.size(), 4)});
        const Bytes iloc =
            fullBox("iloc", 1, cat({be(0x44, 1), be(0x40, 1), be(tiles + 1, 2), entries}));
        const Bytes hdlr =
            fullBox("hdlr", 0, cat({be(0, 4), Bytes{'p', 'i', 'c', 't'}, Bytes(12, 0), be(0, 1)}));
        return fullBox(
            "meta", 0,
            cat({hdlr, fullBox("pitm", 0, be(gridId, 2)), iloc,
                 fullBox("iinf", 0, cat({be(tiles + 1, 2), infes})),
                 fullBox("iref", 0, box("dimg", dimg)), iprpOut, box("idat", gridData)}));
    };
    const std::size_t metaSize = metaWith(0).size();
    const auto mdatAt = static_cast<std::uint32_t>(ftyp.size() + metaSize + 8);
    Bytes coded;
    for (int t = 0; t < tiles; ++t) {
        coded = cat({coded, mdat});
    }
    return cat({ftyp, metaWith(mdatAt), box("mdat", coded)});
}

TEST(HeifGrid, AGridOfTilesIsReadWholeEveryTime) {
    const Bytes file = gridFile(32, 2, 2, 64, 48);
    // The canvas and the four tiles, each held while decoding.
    EXPECT_EQ(heifDecodingPixels(file), 64u * 48 + 4 * 32 * 32);
    // libheif 1.15 decoding tiles on several threads now and then put one tile's pixels in
    // another's place; a few decodings show it.
    for (int run = 0; run < 6; ++run) {
        const Picture p = decodeHeif(file);
        ASSERT_EQ(p.bitmap.Width(), 64);
        ASSERT_EQ(p.bitmap.Height(), 48);
        int wrong = 0;
        // Every tile holds the fixture's four quarters; the canvas cuts the bottom tiles.
        for (int y = 8; y < 48; y += 16) {
            for (int x = 8; x < 64; x += 16) {
                const Colour k = trueColour(x % 32, y % 32, 32, 32);
                const TRGB got = p.bitmap.Pixel(x, y);
                if (std::abs(got.r - k.r * 255) > 6 || std::abs(got.g - k.g * 255) > 6 ||
                    std::abs(got.b - k.b * 255) > 6) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "decoding " << run;
    }
}

// The canvases a grid or an overlay states are allocated by libheif before any picture is
// decoded, so they are refused from the boxes alone.
struct CanvasCase {
    const char* name;
    std::function<Bytes()> file;
    std::uint64_t budget;  // bytes; 0: the default
    const char* error;     // what the refusal says, in part
};
void PrintTo(const CanvasCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes foundByFuzzing() {
    std::ifstream in(std::string(LUMAQ_SOURCE_DIR) + "/fuzz/crashers/heif/overlay_canvas_2gb.heic",
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// The found file is a grid of 16 x 16 whose one tile is an overlay. Each patch names a place by
// the bytes before it, and writes `value` `skip` bytes on.
struct Patch {
    std::string before;
    std::size_t skip;
    Bytes value;
};
Bytes patched(std::initializer_list<Patch> patches) {
    Bytes file = foundByFuzzing();
    const std::string text(file.begin(), file.end());
    for (const Patch& p : patches) {
        const std::size_t at = text.find(p.before);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) {
            std::copy(p.value.begin(), p.value.end(),
                      file.begin() + static_cast<long>(at + p.skip));
        }
    }
    return file;
}
// The overlay's data: version, flags and four 16-bit fill values, the first of which end in
// these bytes, then its 16-bit width and height.
Patch overlaySide(std::uint32_t side) {
    return Patch{std::string("\x86(\x01\xaf"), 7, cat({be(side, 2), be(side, 2)})};
}

class HeifCanvas : public ::testing::TestWithParam<CanvasCase> {};

TEST_P(HeifCanvas, RefusedBeforeDecoding) {
    const CanvasCase& c = GetParam();
    const Bytes file = c.file();
    ASSERT_GT(file.size(), 100u);
    setMemoryBudget(c.budget);
    try {
        decodeHeif(file);
        ADD_FAILURE() << "decoded";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    setMemoryBudget(0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeifCanvas,
    ::testing::Values(
        CanvasCase{"overlay_2_gigapixels_as_found", foundByFuzzing, 0, "larger than the limit"},
        CanvasCase{"overlay_6000_square", [] { return patched({overlaySide(6000)}); },
                   64 * kMegabyte, "more than the memory budget"},
        CanvasCase{"grid_canvas_32bit_6000_square",
                   [] { return gridFile(32, 1, 1, 6000, 6000, true); }, 64 * kMegabyte,
                   "more than the memory budget"},
        CanvasCase{"grid_canvas_16bit_beyond_the_limit",
                   [] { return gridFile(32, 1, 1, 65535, 65535); }, 0, "larger than the limit"},
        // The overlay's description also says it is made of the grid: a loop.
        CanvasCase{"overlay_made_of_its_grid",
                   [] {
                       return patched(
                           {overlaySide(16), Patch{std::string("cdsc\0\x03\0\x01\0\x02", 10), 0,
                                                   Bytes{'d', 'i', 'm', 'g', 0, 1, 0, 1, 0, 2}}});
                   },
                   0, "loop"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HeifHostile, AStreamLargerThanItsHeaderIsCheckedOnceDecoded) {
    // The stream codes 64 x 64 pixels, the header says 16 x 16: within the budget for what the
    // header says, beyond it for what comes out.
    Bytes file = encodeFixture(HeifCase{"rgb8", 8, false}, 64, 64);
    for (std::size_t at = 4; at + 16 <= file.size(); ++at) {
        if (std::memcmp(&file[at], "ispe", 4) == 0) {
            const uint8_t side[4] = {0, 0, 0, 16};
            std::memcpy(&file[at + 8], side, 4);
            std::memcpy(&file[at + 12], side, 4);
        }
    }
    setMemoryBudget(file.size() + 16 * 16 * 19 + 4096);
    EXPECT_THROW(decodeHeif(file), EMemoryBudget);
    setMemoryBudget(0);
}
}  // namespace
}  // namespace lumaq::formats
