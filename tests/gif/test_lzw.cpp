// The LZW decoder's tolerance and errors, the interlaced row order, and the encoder's exact
// code stream against a plain linear-search encoder written here from the algorithm.

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gif/giffile.h"
#include "gif/gifnotify.h"
#include "gif/lzw.h"
#include "gif_test_util.h"
#include "paramnames.h"

namespace lumaq {
namespace {

using test::blocksOf;
using test::bytesOf;
using test::packCodes;
using Codes = std::vector<std::pair<uint32_t, int>>;

// ---- interlaced order ----

std::vector<int32_t> interlacedOrder(int32_t height) {
    std::vector<int32_t> rows;
    int32_t pass = 1;
    for (int32_t row = 0; row < height; row = NextInterlacedRow(row, height, pass)) {
        rows.push_back(row);
    }
    return rows;
}

struct OrderCase {
    int32_t height;
    std::vector<int32_t> rows;
};
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << "height " << c.height;
}

class InterlacedOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(InterlacedOrder, FollowsThePasses) {
    EXPECT_EQ(interlacedOrder(GetParam().height), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Heights, InterlacedOrder,
                         ::testing::Values(OrderCase{1, {0}}, OrderCase{2, {0, 1}},
                                           OrderCase{3, {0, 2, 1}}, OrderCase{4, {0, 2, 1, 3}},
                                           OrderCase{5, {0, 4, 2, 1, 3}},
                                           OrderCase{10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}),
                         [](const auto& p) { return "height" + std::to_string(p.param.height); });

TEST(InterlacedOrder, VisitsEveryRowOnceThenLeavesTheImage) {
    for (int32_t h = 1; h <= 70; ++h) {
        std::vector<int32_t> rows = interlacedOrder(h);
        std::vector<int32_t> sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> all(static_cast<std::size_t>(h));
        std::iota(all.begin(), all.end(), 0);
        ASSERT_EQ(sorted, all) << "height " << h;
        int32_t pass = 4;
        EXPECT_GE(NextInterlacedRow(rows.back(), h, pass), h);
    }
}

// ---- decoder ----

struct Decoded {
    TByteArray2D pixels;
    std::vector<uint8_t> flat() const {
        const uint8_t* p = pixels.Array().Data();
        return {p, p + pixels.Array().Size()};
    }
};

Decoded decode(const Codes& codes, int32_t w, int32_t h, uint8_t m = 2, bool interlaced = false) {
    TByteBuffer data = blocksOf(packCodes(codes));
    Decoded d{TByteArray2D(w, h)};
    DecodeLzw(data, m, interlaced, d.pixels);
    return d;
}

std::string decodeError(const Codes& codes, int32_t w, int32_t h, uint8_t m = 2) {
    try {
        decode(codes, w, h, m);
    } catch (const EGifException& e) {
        return e.what();
    }
    return "no error";
}

// Clear, then literal codes, then the end code, each as wide as the decoder expects: every
// code after the first makes one table entry.
Codes literals(const std::vector<uint32_t>& values, uint8_t m = 2, bool end = true) {
    const uint32_t clear = 1u << m;
    int width = m + 1;
    Codes codes = {{clear, width}};
    uint32_t next = clear + 2;
    for (std::size_t j = 0; j < values.size(); ++j) {
        codes.push_back({values[j], width});
        if (j > 0 && ++next >= (1u << width) && width < 12) {
            ++width;
        }
    }
    if (end) {
        codes.push_back({clear + 1, width});
    }
    return codes;
}

// m = 2: clear 4, end 5, first table code 6, codes 3 bits wide until code 8 is made.
TEST(Decode, ReadsPlainAndRepeatedStrings) {
    // 1, 2, then 6 = "12" (making 7 = "21"), then 8, not yet made: "12" + "1".
    const Decoded d = decode({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {8, 4}, {5, 4}}, 7, 1);
    EXPECT_EQ(d.flat(), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1}));
}

TEST(Decode, KwKwKCodeIsOldStringPlusItsFirstByte) {
    // 3, then 6 (not yet made) = "3" + "3"; then 7 (not yet made) = "33" + "3".
    const Decoded d = decode({{4, 3}, {3, 3}, {6, 3}, {7, 3}, {5, 4}}, 6, 1);
    EXPECT_EQ(d.flat(), (std::vector<uint8_t>(6, 3)));
}

TEST(Decode, StreamWithoutLeadingClearDecodesAsIfItHadOne) {
    const Codes body = {{1, 3}, {2, 3}, {6, 3}, {3, 4}, {5, 4}};
    Codes withClear = body;
    withClear.insert(withClear.begin(), {4, 3});
    EXPECT_EQ(decode(body, 5, 1).flat(), decode(withClear, 5, 1).flat());
    EXPECT_EQ(decode(body, 5, 1).flat(), (std::vector<uint8_t>{1, 2, 1, 2, 3}));
}

TEST(Decode, LeadingEndCodeDecodesNothing) {
    EXPECT_EQ(decode({{5, 3}, {1, 3}}, 2, 1).flat(), (std::vector<uint8_t>{0, 0}));
}

TEST(Decode, EarlyEndKeepsCompletedRowsAndDropsThePartialOne) {
    // Two rows of 3 complete, then two pixels of the third row, then the data ends.
    const Decoded d = decode(literals({1, 1, 1, 2, 2, 2, 3, 3}, 2, false), 3, 3);
    EXPECT_EQ(d.flat(), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 0, 0, 0}));
}

TEST(Decode, DataEndingInsideABlockListStopsQuietly) {
    // The bytes of a valid stream cut short in the middle of a code.
    std::vector<uint8_t> bytes = packCodes({{4, 3}, {1, 3}, {2, 3}, {1, 3}, {2, 3}, {5, 3}});
    bytes.resize(1);
    TByteBuffer data = blocksOf(bytes);
    TByteArray2D pixels(2, 2);
    DecodeLzw(data, 2, false, pixels);
    EXPECT_EQ(pixels.Get(1, 1), 0);
}

TEST(Decode, CodeAfterClearNotInTableIsPixelZero) {
    EXPECT_EQ(decode({{4, 3}, {7, 3}, {1, 3}, {5, 3}}, 2, 1).flat(), (std::vector<uint8_t>{0, 1}));
}

TEST(Decode, ErrorsOfBadCodes) {
    EXPECT_EQ(decodeError({{4, 3}, {4, 3}, {5, 3}}, 4, 1), "Bad code");
    EXPECT_EQ(decodeError({{4, 3}, {1, 3}, {7, 3}}, 4, 1), "Bad code");
    EXPECT_EQ(decodeError({{4, 3}, {1, 3}}, 4, 1, 1), "Bad code Size");
    EXPECT_EQ(decodeError({{4, 3}, {1, 3}}, 4, 1, 10), "Bad code Size");
}

// A one-colour stream whose strings grow by one pixel each until entry 4095 is made
// (m = 2: entries 6 .. 4095 come from codes 0, 6, 7, ..., 4094 after the first literal).
Codes fillTable() {
    Codes codes = {{4, 3}, {0, 3}};
    int width = 3;
    uint32_t next = 6;  // the decoder's next entry
    for (uint32_t code = 6; next < 4096; ++code) {
        codes.push_back({code, width});
        ++next;  // each code makes one entry
        if (next >= (1u << width) && width < 12) {
            ++width;
        }
    }
    return codes;
}

std::size_t fillTablePixels() {
    // 1 + 2 + 3 + ... + 4091: the literal, then strings of 2 .. 4091 pixels.
    return 4091u * 4092u / 2u;
}

TEST(Decode, FullTableDecodesAsItStandsUntilAClearCode) {
    // A "deferred clear": the encoder goes on with 12-bit codes of the full table.
    Codes codes = fillTable();
    const int32_t w = static_cast<int32_t>(fillTablePixels());
    codes.push_back({1, 12});
    codes.push_back({6, 12});  // "00", made at the start
    codes.push_back({2, 12});
    codes.push_back({4, 12});  // the clear code, at last
    codes.push_back({3, 3});
    codes.push_back({6, 3});  // "33", made after the clear
    codes.push_back({5, 3});
    const std::vector<uint8_t> all = decode(codes, w + 7, 1).flat();
    const std::vector<uint8_t> tail(all.end() - 8, all.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0, 1, 0, 0, 2, 3, 3, 3}));

    // Bad codes are still bad there.
    Codes bad = fillTable();
    bad.push_back({4, 12});
    bad.push_back({5, 3});
    EXPECT_EQ(decodeError(bad, w + 1, 1), "Bad code");
}

TEST(Decode, EndCodeRightAfterAFullTableIsAccepted) {
    // Our encoder writes this when the last string takes code 4095.
    Codes codes = fillTable();
    codes.push_back({5, 12});
    const int32_t w = static_cast<int32_t>(fillTablePixels());
    const Decoded d = decode(codes, w, 1);
    EXPECT_EQ(d.pixels.Get(w, 1), 0);
}

TEST(Decode, SurplusPixelsAndRowsAreDropped) {
    // 2 x 2 image: the fifth pixel, and then a whole third row, are dropped.
    EXPECT_EQ(decode(literals({1, 2, 3, 1, 2}), 2, 2).flat(), (std::vector<uint8_t>{1, 2, 3, 1}));
    EXPECT_EQ(decode(literals({1, 2, 3, 1, 2, 3}), 2, 2).flat(),
              (std::vector<uint8_t>{1, 2, 3, 1}));
    // A long string that runs past the last pixel keeps the part that fits.
    EXPECT_EQ(decode({{4, 3}, {2, 3}, {6, 3}, {7, 3}, {5, 4}}, 4, 1).flat(),
              (std::vector<uint8_t>(4, 2)));
    // Once the image is whole, what follows is not looked at: not even a bad code.
    for (bool interlaced : {false, true}) {
        const Codes codes = {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {15, 4}};
        EXPECT_EQ(decode(codes, 3, 1, 2, interlaced).flat(), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(decodeError(codes, 4, 1), "Bad code");
    }
    // An image without pixels takes none.
    EXPECT_NO_THROW(decode({{4, 3}, {1, 3}, {5, 3}}, 0, 3));
    EXPECT_NO_THROW(decode({{4, 3}, {1, 3}, {5, 3}}, 1, 0));
}

// Data for more pixels than the image has, cut at every place inside long strings of mixed
// pixels (copied from where they were first written) and short ones: the image keeps exactly
// the pixels that fit, whatever its row width.
TEST(Decode, StringsRunningPastTheLastPixelKeepWhatFits) {
    std::vector<uint8_t> p(3000);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>((i * 7 + i / 13) % 5);
    }
    const std::vector<uint8_t> bytes = bytesOf(EncodeLzw(p.data(), p.size(), 3));
    for (int32_t cols : {1, 7, 64}) {
        for (int32_t count = 2000; count <= 2300; ++count) {
            const int32_t rows = count / cols;
            TByteBuffer data = blocksOf(bytes);
            Decoded d{TByteArray2D(cols, rows)};
            DecodeLzw(data, 3, false, d.pixels);
            const auto n = static_cast<std::ptrdiff_t>(cols) * rows;
            ASSERT_EQ(d.flat(), std::vector<uint8_t>(p.begin(), p.begin() + n))
                << cols << " x " << rows;
        }
    }
}

TEST(Decode, InterlacedRowsLandInTheirPlaces) {
    // Rows arrive as 0, 2, 1 for a height of 3.
    const Decoded d = decode(literals({1, 2, 3}), 1, 3, 2, true);
    EXPECT_EQ(d.flat(), (std::vector<uint8_t>{1, 3, 2}));
}

TEST(Decode, CodeSizeNineTakesLiteralsUpTo255Only) {
    // m = 9: clear 512, end 513, 10-bit codes.
    EXPECT_EQ(decode({{512, 10}, {255, 10}, {7, 10}, {513, 10}}, 2, 1, 9).flat(),
              (std::vector<uint8_t>{255, 7}));
    EXPECT_THROW(decode({{512, 10}, {256, 10}, {513, 10}}, 2, 1, 9), ERangeError);
}

TEST(Decode, NoDataBlockIsTheBlockListError) {
    TByteBuffer empty;
    TByteArray2D pixels(1, 1);
    try {
        DecodeLzw(empty, 2, false, pixels);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
}

TEST(Decode, ReportsProgressAndPumpsAfterEveryRow) {
    const int32_t h = 201;
    const Codes codes = literals(std::vector<uint32_t>(h, 1));
    std::vector<double> shares;
    int pumps = 0;
    auto oldProgress = setProgressHook([&](double s) { shares.push_back(s); });
    auto oldPump = setMessagePumpHook([&] { ++pumps; });
    decode(codes, 1, h);
    setProgressHook(oldProgress);
    setMessagePumpHook(oldPump);
    EXPECT_EQ(pumps, h);
    ASSERT_EQ(shares.size(), static_cast<std::size_t>(h));
    EXPECT_DOUBLE_EQ(shares.front(), 1.0 / h);
    EXPECT_DOUBLE_EQ(shares.back(), 1.0);
}

// ---- encoder ----

// The encoder as the algorithm states it: linear search from FirstFree (or current + 1) to
// NextCode - 1, the current string in a byte buffer, codes packed byte by byte.
std::vector<uint8_t> referenceEncode(const std::vector<uint8_t>& p, uint8_t m) {
    std::vector<uint16_t> prefix(4097), suffix(4097);
    int codeSize = 0, firstFree = 0, nextCode = 0;
    bool full = false;
    auto init = [&](int width) {
        std::fill(prefix.begin(), prefix.end(), 0);
        std::fill(suffix.begin(), suffix.end(), 0);
        codeSize = width;
        firstFree = nextCode = (1 << (width - 1)) + 2;
        full = false;
    };
    auto add = [&](int pre, int suf) {
        prefix[nextCode] = static_cast<uint16_t>(pre);
        suffix[nextCode] = static_cast<uint16_t>(suf);
        ++nextCode;
        if (nextCode == 4096) {
            full = true;
        } else if ((1 << codeSize) < nextCode) {
            ++codeSize;
        }
    };
    auto find = [&](const TByteBuffer& s, int& cur) {
        for (int c = std::max(firstFree, cur + 1); c <= nextCode - 1; ++c) {
            if (prefix[c] == cur && suffix[c] == s.LastByte()) {
                cur = c;
                return true;
            }
        }
        return false;
    };
    std::vector<uint8_t> out;
    uint32_t buf = 0;
    int count = 0;
    auto put = [&](int code, int width) {
        buf += static_cast<uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(buf));
            buf >>= 8;
            count -= 8;
        }
    };
    const std::size_t n = p.size();
    init(m + 1);
    const int clear = 1 << m;
    put(clear, codeSize);
    put(p[0], codeSize);
    std::size_t i = 2;  // 1-based, as the algorithm counts
    int prev = p[0];
    TByteBuffer s;
    while (i <= n) {
        s.Clear();
        s.AddByte(p[i - 1]);
        ++i;
        add(prev, s.FirstByte());
        int cur = s.FirstByte();
        bool found = true;
        while (found && i <= n) {
            s.AddByte(p[i - 1]);
            ++i;
            found = find(s, cur);
        }
        if (!found) {
            s.RemoveLast();
            --i;
        }
        put(cur, codeSize);
        prev = cur;
        if (full && i <= n) {
            put(clear, 12);
            init(m + 1);
            put(p[i - 1], codeSize);
            prev = p[i - 1];
            ++i;
        }
    }
    put(clear + 1, codeSize);
    if (count > 0) {
        out.push_back(static_cast<uint8_t>(buf));
    }
    return out;
}

TEST(Encode, OnePixelAndTwoPixels) {
    EXPECT_EQ(bytesOf(EncodeLzw(std::vector<uint8_t>{0}.data(), 1, 2)),
              (std::vector<uint8_t>{0x44, 0x01}));
    EXPECT_EQ(bytesOf(EncodeLzw(std::vector<uint8_t>{0, 1}.data(), 2, 2)),
              (std::vector<uint8_t>{0x44, 0x0A}));
}

struct EncodeCase {
    const char* name;
    uint8_t m;
    int colors;  // distinct values used, below 2^m
    std::size_t count;
    double runChance;  // chance that a pixel repeats the previous one
};
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name << " (m " << int{c.m} << ", " << c.colors << " colours, " << c.count
        << " pixels)";
}

class EncodeMatchesReference : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeMatchesReference, SameBytesAndDecodesBack) {
    const EncodeCase& c = GetParam();
    std::mt19937 rng(c.m * 1000 + static_cast<unsigned>(c.count));
    std::vector<uint8_t> p(c.count);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const bool repeat = i > 0 && std::uniform_real_distribution<>(0, 1)(rng) < c.runChance;
        p[i] = repeat ? p[i - 1] : static_cast<uint8_t>(rng() % static_cast<unsigned>(c.colors));
    }
    const TByteBuffer encoded = EncodeLzw(p.data(), p.size(), c.m);
    ASSERT_EQ(bytesOf(encoded), referenceEncode(p, c.m));
    for (int32_t i = 1; i < encoded.BlockCount(); ++i) {
        ASSERT_EQ(encoded.GetBlock(i).size(), 255u);
    }
    const std::size_t last = encoded.GetBlock(encoded.BlockCount()).size();
    EXPECT_GE(last, 1u);
    EXPECT_LE(last, 255u);

    TByteBuffer data = blocksOf(bytesOf(encoded), 200);
    TByteArray2D back(static_cast<int32_t>(p.size()), 1);
    DecodeLzw(data, c.m, false, back);
    const uint8_t* q = back.Array().Data();
    EXPECT_EQ(std::vector<uint8_t>(q, q + p.size()), p);
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncodeMatchesReference,
                         ::testing::Values(EncodeCase{"TwoColoursNoise", 2, 2, 20000, 0.0},
                                           EncodeCase{"FourColoursRuns", 2, 4, 50000, 0.7},
                                           EncodeCase{"SixteenColours", 4, 16, 60000, 0.3},
                                           EncodeCase{"FiftyColoursInEightBits", 8, 50, 40000, 0.5},
                                           EncodeCase{"FullByteNoise", 8, 256, 30000, 0.0},
                                           EncodeCase{"OneColour", 3, 1, 300000, 1.0},
                                           EncodeCase{"Short", 5, 32, 3, 0.0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Encode, OneColourClearsOnceCode4095IsGivenOut) {
    // One colour at m = 2: after the literal, strings of 2, 3, ... pixels take codes 6, 7, ...
    // The string of 4091 pixels takes code 4095; pixels beyond it start a new table.
    const std::size_t filled = fillTablePixels();
    std::vector<uint8_t> p(filled + 3, 0);
    const std::vector<uint8_t> bytes = bytesOf(EncodeLzw(p.data(), p.size(), 2));
    EXPECT_EQ(bytes, referenceEncode(p, 2));
    // fillTable() ends with code 4095 for the string of 4091 pixels; then clear (12 bits),
    // the literal 0, code 6 for the last two pixels, and the end code.
    Codes expected = fillTable();
    expected.push_back({4, 12});
    expected.push_back({0, 3});
    expected.push_back({6, 3});
    expected.push_back({5, 3});
    EXPECT_EQ(bytes, packCodes(expected));
}

TEST(Encode, LastStringTakingCode4095IsFollowedByTheEndCode) {
    std::vector<uint8_t> p(fillTablePixels(), 0);
    const TByteBuffer encoded = EncodeLzw(p.data(), p.size(), 2);
    Codes expected = fillTable();
    expected.push_back({5, 12});
    EXPECT_EQ(bytesOf(encoded), packCodes(expected));
    // And it reads back.
    TByteBuffer data = blocksOf(bytesOf(encoded));
    TByteArray2D back(static_cast<int32_t>(p.size()), 1);
    DecodeLzw(data, 2, false, back);
}

TEST(Encode, CodeSizeEightStartsAtNineBitsAndWidensAfterCode512) {
    // No pair of neighbours repeats, so every string is one pixel and each pixel after the
    // first makes an entry: pixel i is written after entry 257 + i was made, and entry 512
    // (pixel 255) is the first that widens the codes.
    std::vector<uint8_t> p;
    for (int v = 0; v < 256; ++v) {
        p.push_back(static_cast<uint8_t>(v));
    }
    for (int v = 0; p.size() < 300; v += 3) {
        p.push_back(static_cast<uint8_t>(v));
    }
    Codes expected = {{256, 9}};
    for (std::size_t i = 0; i < p.size(); ++i) {
        expected.push_back({p[i], i >= 255 ? 10 : 9});
    }
    expected.push_back({257, 10});
    EXPECT_EQ(bytesOf(EncodeLzw(p.data(), p.size(), 8)), packCodes(expected));
}

TEST(Encode, NoPixelsIsAnIndexError) {
    EXPECT_THROW(EncodeLzw(nullptr, 0, 2), EIndexOutOfBounds);
}

// The encoder fed in runs writes the codes of the whole at once: runs of one pixel, runs
// cut at the table's fill and just after, and uneven runs, over pictures that fill the table
// many times.
struct RunsCase {
    const char* name;
    std::size_t run;  // 0: uneven runs of 1 to 700
};
void PrintTo(const RunsCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderInRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(EncoderInRuns, WritesTheBytesOfTheWholeAtOnce) {
    std::mt19937 rng(11);
    for (const EncodeCase& c :
         {EncodeCase{"Noise", 8, 256, 60000, 0.0}, EncodeCase{"Runs", 4, 16, 80000, 0.8},
          EncodeCase{"OneColour", 2, 1, 30000, 1.0}}) {
        std::vector<uint8_t> p(c.count);
        for (std::size_t i = 0; i < p.size(); ++i) {
            const bool repeat = i > 0 && std::uniform_real_distribution<>(0, 1)(rng) < c.runChance;
            p[i] =
                repeat ? p[i - 1] : static_cast<uint8_t>(rng() % static_cast<unsigned>(c.colors));
        }
        TLzwEncoder encoder(c.m, p.size());
        for (std::size_t at = 0; at < p.size();) {
            const std::size_t run = GetParam().run ? GetParam().run : 1 + rng() % 700;
            const std::size_t n = std::min(run, p.size() - at);
            encoder.Put(p.data() + at, n);
            encoder.Put(p.data() + at + n, 0);
            at += n;
        }
        EXPECT_EQ(bytesOf(encoder.Finish()), bytesOf(EncodeLzw(p.data(), p.size(), c.m))) << c.name;
    }
    // A string that ends with the table's last code, at the end of a run.
    std::vector<uint8_t> filled(fillTablePixels() + 2, 0);
    TLzwEncoder encoder(2);
    const std::size_t run = GetParam().run ? GetParam().run : 333;
    for (std::size_t at = 0; at < filled.size(); at += run) {
        encoder.Put(filled.data() + at, std::min(run, filled.size() - at));
    }
    EXPECT_EQ(bytesOf(encoder.Finish()), bytesOf(EncodeLzw(filled.data(), filled.size(), 2)));
}

INSTANTIATE_TEST_SUITE_P(Runs, EncoderInRuns,
                         ::testing::Values(RunsCase{"OnePixel", 1}, RunsCase{"Two", 2},
                                           RunsCase{"ARow", 4000}, RunsCase{"TableFill", 4091},
                                           RunsCase{"JustAfterTheFill", 4092},
                                           RunsCase{"Uneven", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Encoder, NoPixelsIsAnIndexError) {
    TLzwEncoder encoder(3);
    encoder.Put(nullptr, 0);
    EXPECT_THROW(encoder.Finish(), EIndexOutOfBounds);
    EXPECT_THROW(TLzwEncoder(9), EGifException);
}

TEST(FlattenPixels, RowsInPlainOrInterlacedOrder) {
    TByteArray2D m(2, 5);
    for (int32_t r = 1; r <= 5; ++r) {
        m.Put(1, r, static_cast<uint8_t>(r * 10));
        m.Put(2, r, static_cast<uint8_t>(r * 10 + 1));
    }
    auto plain = FlattenPixels(m, false);
    auto inter = FlattenPixels(m, true);
    EXPECT_EQ(std::vector<uint8_t>(plain->Data(), plain->Data() + 10),
              (std::vector<uint8_t>{10, 11, 20, 21, 30, 31, 40, 41, 50, 51}));
    // Rows 0, 4, 2, 1, 3 (0-based).
    EXPECT_EQ(std::vector<uint8_t>(inter->Data(), inter->Data() + 10),
              (std::vector<uint8_t>{10, 11, 50, 51, 30, 31, 20, 21, 40, 41}));
}

TEST(CodeTable, WidensAfterCodeTwoToTheWidthIsMade) {
    TCodeTable t;
    t.Init(3);
    EXPECT_EQ(t.NextCode, 6);
    EXPECT_EQ(t.FirstFree, 6);
    t.Add(0, 1);  // 6
    t.Add(1, 2);  // 7
    EXPECT_EQ(t.CodeSize, 3);
    t.Add(2, 3);  // 8
    EXPECT_EQ(t.CodeSize, 4);
    uint16_t cur = 1;
    EXPECT_TRUE(t.Find(cur, 2));
    EXPECT_EQ(cur, 7);
    cur = 2;
    EXPECT_FALSE(t.Find(cur, 2));
    EXPECT_EQ(cur, 2);
    t.Init(3);
    cur = 1;
    EXPECT_FALSE(t.Find(cur, 2));
}

// Whole tables of strings, a third of them repeating their prefix's last byte and the rest in
// a crowded hash: every string is found with its own code, no other (prefix, byte) is, and a
// new table holds none of them.
TEST(CodeTable, FindsEveryStringOfAFullTableAndNoOther) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        TCodeTable t;
        t.Init(9);
        std::vector<uint8_t> last(TCodeTable::kCodes);
        std::iota(last.begin(), last.begin() + 256, 0);
        std::map<std::pair<uint16_t, uint8_t>, uint16_t> added;
        while (!t.Full) {
            const auto prefix = static_cast<uint16_t>(rng() % t.NextCode);
            if (prefix == 256 || prefix == 257) {
                continue;  // the clear and end codes are never a prefix
            }
            const auto byte = rng() % 3 == 0 ? last[prefix] : static_cast<uint8_t>(rng());
            if (added.count({prefix, byte})) {
                continue;
            }
            last[t.NextCode] = byte;
            added[{prefix, byte}] = t.NextCode;
            t.Add(prefix, byte);
        }
        ASSERT_EQ(added.size(), 4096u - 258u);
        for (const auto& [key, code] : added) {
            uint16_t cur = key.first;
            ASSERT_TRUE(t.Find(cur, key.second)) << key.first << " " << int{key.second};
            ASSERT_EQ(cur, code);
        }
        for (uint32_t prefix = 0; prefix < TCodeTable::kCodes; ++prefix) {
            for (uint32_t byte = 0; byte < 256; ++byte) {
                auto cur = static_cast<uint16_t>(prefix);
                ASSERT_EQ(t.Find(cur, static_cast<uint8_t>(byte)),
                          added.count({static_cast<uint16_t>(prefix), byte}) == 1)
                    << prefix << " " << byte;
            }
        }
        t.Init(9);
        for (const auto& [key, code] : added) {
            uint16_t cur = key.first;
            ASSERT_FALSE(t.Find(cur, key.second));
        }
    }
}

}  // namespace
}  // namespace lumaq
