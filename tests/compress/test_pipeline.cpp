// The overlapping preview against the same steps run one after another: the pictures, the
// hints and the sizes must be the same byte for byte, and every error the one the steps in
// turn raise, with no thread left behind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "compress/core/preview.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq::preview {
namespace {

namespace fs = std::filesystem;

// The window's compress as the steps in turn: load, measure, encode, decode.
struct InTurn {
    Loaded loaded;
    std::uint64_t fileSize = 0;
    std::vector<uint8_t> encoded;
    TBitmap decoded;
};
InTurn inTurn(const std::string& folder, const std::string& name, int quality, bool grey) {
    InTurn r;
    r.loaded = load(folder, name);
    r.fileSize = fileSize(folder, name);
    r.encoded = encodeJpegBitmap(r.loaded.bitmap, quality, false, r.loaded.progressive);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(r.encoded);
    jpeg.SetGrayscale(grey);
    r.decoded = jpeg.TakeBitmap();
    return r;
}

void expectSamePicture(const TBitmap& a, const TBitmap& b, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
    EXPECT_EQ(a.Palette(), b.Palette());
    ASSERT_EQ(a.RowBytes(), b.RowBytes());
    // The whole storage, row padding included.
    EXPECT_TRUE(a.Bits() == b.Bits());
}

// The error `f` raises: its type and text; empty when it raises none.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return {};
}

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// A joined thread can stay listed in /proc for a moment after it ends; one that was left
// running stays listed for good.
std::size_t threadCountSettled(std::size_t expected) {
    std::size_t n = threadCount();
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threadCount();
    }
    return n;
}

// A picture with detail everywhere, so every band of the encoding differs.
TBitmap busyPhoto(int width, int height) {
    TBitmap b = fixtures::photo(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(row[3 * x] ^ ((x * 31 + y * 17) & 0x3F));
        }
    }
    return b;
}

struct Source {
    const char* label;
    const char* name;  // the file name; its extension picks the reader
    int width;
    int height;
    std::function<void(const TempDir&, const Source&)> make;
};

std::function<void(const TempDir&, const Source&)> jpegWith(std::string options) {
    return [options](const TempDir& dir, const Source& s) {
        fixtures::writeCjpeg(dir.file(s.name), busyPhoto(s.width, s.height), options);
    };
}
std::function<void(const TempDir&, const Source&)> bmpIn(TPixelFormat format) {
    return [format](const TempDir& dir, const Source& s) {
        TBitmap b = busyPhoto(s.width, s.height);
        b.SetPixelFormat(format);
        b.SaveToFile(dir.file(s.name));
    };
}
void gifFile(const TempDir& dir, const Source& s) {
    std::vector<TRGB> palette;
    for (int i = 0; i < 200; ++i) {
        palette.push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    }
    fixtures::GifFrame frame;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            // Indices 200..255 lie beyond the palette and read black.
            frame.indices.push_back(static_cast<uint8_t>((x * 3 + y * 5) & 0xFF));
        }
    }
    fixtures::writeBytes(dir.file(s.name), fixtures::gifBytes(s.width, s.height, palette, {frame}));
}
// A baseline file cut short: the codec warns and fills the rest; not an error.
void truncatedJpeg(const TempDir& dir, const Source& s) {
    fixtures::writeCjpeg(dir.file(s.name), busyPhoto(s.width, s.height), "-quality 90");
    std::vector<uint8_t> bytes = fixtures::readBytes(dir.file(s.name));
    bytes.resize(bytes.size() * 2 / 3);
    fixtures::writeBytes(dir.file(s.name), bytes);
}

const Source kSources[] = {
    {"Baseline420", "a.jpg", 640, 480, jpegWith("-quality 85")},
    {"Baseline444", "a.jpg", 500, 333, jpegWith("-quality 92 -sample 1x1")},
    {"Restarts", "a.jpeg", 301, 207, jpegWith("-restart 1")},
    {"Progressive", "a.jpg", 400, 300, jpegWith("-progressive")},
    {"GreyJpeg", "a.jpg", 257, 199, jpegWith("-grayscale")},
    {"GreyProgressive", "a.jpg", 190, 260, jpegWith("-grayscale -progressive")},
    {"OneByOne", "a.jpg", 1, 1, jpegWith("")},
    {"OddSize", "a.jpg", 17, 5, jpegWith("")},
    {"TallThin", "a.jpg", 3, 777, jpegWith("")},
    {"Truncated", "a.jpg", 320, 240, truncatedJpeg},
    {"Gif", "a.gif", 123, 77, gifFile},
    {"Bmp24", "a.bmp", 333, 97, bmpIn(TPixelFormat::pf24bit)},
    {"Bmp8", "a.bmp", 130, 70, bmpIn(TPixelFormat::pf8bit)},
    {"Bmp32", "a.bmp", 99, 41, bmpIn(TPixelFormat::pf32bit)},
    {"Bmp16", "a.bmp", 65, 33, bmpIn(TPixelFormat::pf16bit)},
    {"Bmp4", "a.bmp", 31, 20, bmpIn(TPixelFormat::pf4bit)},
    {"Bmp1", "a.bmp", 21, 9, bmpIn(TPixelFormat::pf1bit)},
};

struct Case {
    const Source* source;
    bool grey;
    int quality;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.source->label << (c.grey ? " grey" : " colour") << " at quality " << c.quality;
}

class SameAsInTurn : public ::testing::TestWithParam<Case> {};

TEST_P(SameAsInTurn, PicturesHintsAndSizes) {
    const Case& c = GetParam();
    TempDir dir;
    c.source->make(dir, *c.source);
    const std::string name = c.source->name;
    const InTurn want = inTurn(dir.path(), name, c.quality, c.grey);

    const Selection got = select(dir.path(), name, c.quality, c.grey, false);
    ASSERT_FALSE(got.sizeError);
    ASSERT_FALSE(got.compressError);
    expectSamePicture(got.loaded.bitmap, want.loaded.bitmap, "original");
    EXPECT_EQ(got.loaded.progressive, want.loaded.progressive);
    EXPECT_EQ(got.fileSize, want.fileSize);
    EXPECT_EQ(got.compressed.newSize, want.encoded.size());
    EXPECT_EQ(got.compressed.ratio, ratioPercent(want.encoded.size(), want.fileSize));
    expectSamePicture(got.compressed.bitmap, want.decoded, "compressed");

    const int w = want.loaded.bitmap.Width();
    const int h = want.loaded.bitmap.Height();
    const std::string compressedText =
        compressedHint(w, h, want.encoded.size(), ratioPercent(want.encoded.size(), want.fileSize));
    EXPECT_EQ(got.compressed.hint, compressedText);

    // The command line's strip-by-strip road gives the same texts.
    const Hints texts = hints(dir.path(), name, c.quality);
    EXPECT_EQ(texts.original, originalHint(name, want.loaded.bitmap, want.fileSize));
    EXPECT_EQ(texts.compressed, compressedText);

    // The encoder and decoder alone, for a picture already in memory (the Save As and
    // re-compress road), agree too.
    const Compressed again =
        compress(want.loaded.bitmap, want.loaded.progressive, c.quality, c.grey, want.fileSize);
    EXPECT_EQ(again.newSize, want.encoded.size());
    expectSamePicture(again.bitmap, want.decoded, "compressed from memory");
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Source& s : kSources) {
        cases.push_back({&s, false, 70});
        cases.push_back({&s, true, 70});
    }
    cases.push_back({&kSources[0], false, 0});
    cases.push_back({&kSources[0], false, 100});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sources, SameAsInTurn, ::testing::ValuesIn(allCases()), [](const auto& p) {
    return std::string(p.param.source->label) + (p.param.grey ? "_Grey" : "_Colour") + "_Q" +
           std::to_string(p.param.quality);
});

TEST(SameAsInTurn, ViewOnlyLoadsAndMeasuresOnly) {
    TempDir dir;
    fixtures::writeCjpeg(dir.file("a.jpg"), busyPhoto(90, 60), "");
    const Selection got = select(dir.path(), "a.jpg", 70, false, true);
    expectSamePicture(got.loaded.bitmap, load(dir.path(), "a.jpg").bitmap, "original");
    EXPECT_EQ(got.fileSize, fs::file_size(dir.file("a.jpg")));
    EXPECT_TRUE(got.compressed.bitmap.Empty());
    EXPECT_EQ(got.compressed.newSize, 0u);
}

// Inserts a copy of the first scan header before the end marker: after the last row the
// decoder meets a second scan it was not told of, and fails.
std::vector<uint8_t> withStraySecondScan(std::vector<uint8_t> bytes) {
    std::size_t sos = 0;
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    }
    const std::size_t length = (bytes[sos + 2] << 8) | bytes[sos + 3];
    const std::vector<uint8_t> header(
        bytes.begin() + static_cast<std::ptrdiff_t>(sos),
        bytes.begin() + static_cast<std::ptrdiff_t>(sos + 2 + length));
    bytes.insert(bytes.end() - 2, header.begin(), header.end());
    return bytes;
}

// A progressive file whose second scan asks for coefficients past the block: the decoder
// refuses it before it writes a row.
std::vector<uint8_t> withBadProgression(std::vector<uint8_t> bytes) {
    int seen = 0;
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++seen == 2) {
            const std::size_t components = bytes[i + 4];
            bytes[i + 5 + 2 * components + 1] = 64;  // Se
            break;
        }
    }
    return bytes;
}

struct Broken {
    const char* label;
    const char* name;
    std::function<void(const TempDir&, const std::string&)> make;
};

void PrintTo(const Broken& c, std::ostream* os) {
    *os << c.label << " (" << c.name << ")";
}

class Failure : public ::testing::TestWithParam<Broken> {};

// The error is the one the steps in turn raise, and it leaves no thread running.
TEST_P(Failure, SameErrorAndNoThreadLeft) {
    TempDir dir;
    const std::string name = GetParam().name;
    GetParam().make(dir, name);
    const std::string want = errorOf([&] { inTurn(dir.path(), name, 70, false); });
    ASSERT_FALSE(want.empty());
    const std::size_t threads = threadCount();
    const std::string got = errorOf([&] {
        Selection s = select(dir.path(), name, 70, false, false);
        if (s.sizeError) {
            std::rethrow_exception(s.sizeError);
        }
        if (s.compressError) {
            std::rethrow_exception(s.compressError);
        }
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(threadCountSettled(threads), threads);
    EXPECT_EQ(errorOf([&] { run(dir.path(), name, 70, false); }), want);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Failure,
    ::testing::Values(
        Broken{"EmptyJpeg", "e.jpg",
               [](const TempDir& d, const std::string& n) { fixtures::writeBytes(d.file(n), {}); }},
        Broken{"StraySecondScan", "s.jpg",
               [](const TempDir& d, const std::string& n) {
                   fixtures::writeCjpeg(d.file(n), busyPhoto(200, 150), "");
                   fixtures::writeBytes(d.file(n),
                                        withStraySecondScan(fixtures::readBytes(d.file(n))));
               }},
        Broken{"BadProgression", "p.jpg",
               [](const TempDir& d, const std::string& n) {
                   fixtures::writeCjpeg(d.file(n), busyPhoto(200, 150), "-progressive");
                   fixtures::writeBytes(d.file(n),
                                        withBadProgression(fixtures::readBytes(d.file(n))));
               }},
        // Wider than a JPEG may be: the GIF loads, and the encoder refuses it.
        Broken{"TooWideForTheEncoder", "w.gif",
               [](const TempDir& d, const std::string& n) {
                   fixtures::writeBytes(d.file(n),
                                        fixtures::gifBytes(65520, 2, {{1, 2, 3}, {200, 100, 50}},
                                                           {fixtures::solidFrame(65520, 2, 1)}));
               }}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(Failure, EncoderErrorKeepsTheDecodedPicture) {
    TempDir dir;
    fixtures::writeBytes(dir.file("w.gif"),
                         fixtures::gifBytes(65520, 2, {{1, 2, 3}, {200, 100, 50}},
                                            {fixtures::solidFrame(65520, 2, 1)}));
    const Selection s = select(dir.path(), "w.gif", 70, false, false);
    ASSERT_TRUE(s.compressError);
    EXPECT_FALSE(s.sizeError);
    EXPECT_EQ(s.loaded.bitmap.Width(), 65520);
    EXPECT_EQ(s.fileSize, fs::file_size(dir.file("w.gif")));
    EXPECT_THROW(std::rethrow_exception(s.compressError), EJPEG);
}

// A failure between the first decoding and the rest (measuring the file) comes before any
// error of the later stages, stops them, and leaves the decoded picture.
TEST(Failure, BetweenTheStagesStopsTheLaterOnes) {
    const TBitmap picture = busyPhoto(400, 300);
    const std::vector<uint8_t> data = encodeJpegBitmap(picture, 90, false, false);
    const std::size_t threads = threadCount();
    JpegPreview p = previewJpeg(data, 70, false, false, [] { throw EFOpenError("gone"); });
    EXPECT_EQ(threadCountSettled(threads), threads);
    ASSERT_TRUE(p.encoding.failure);
    EXPECT_EQ(errorOf([&] { std::rethrow_exception(p.encoding.failure); }),
              errorOf([] { throw EFOpenError("gone"); }));
    TJPEGImage alone;
    alone.LoadFromBytes(data);
    expectSamePicture(p.picture, alone.Bitmap(), "original");
    EXPECT_TRUE(p.encoding.decoded.Empty());
}

TEST(Failure, RepeatedRunsLeaveNoThread) {
    const TBitmap picture = busyPhoto(64, 64);
    const std::vector<uint8_t> data = encodeJpegBitmap(picture, 90, false, false);
    const std::size_t threads = threadCount();
    for (int i = 0; i < 50; ++i) {
        JpegPreview p = previewJpeg(data, 70, i % 2 == 0, false);
        ASSERT_FALSE(p.encoding.failure);
    }
    EXPECT_EQ(threadCountSettled(threads), threads);
}

}  // namespace
}  // namespace lumaq::preview
