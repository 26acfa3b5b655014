// TJPEGImage against independent oracles: the encoder's bytes must equal what cjpeg writes
// from the same pixels, and the decoder's pixels what djpeg makes of the same file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <ostream>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "imaging/atomicfile.h"
#include "imaging/bitmap.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"
#include "imaging/memorystream.h"
#include "paramnames.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq {
namespace {

using fixtures::photoLike;
using fixtures::readBytes;
using fixtures::writeBytes;
using fixtures::writePpm;

// Samples lie row by row from the top with the channels of a pixel side by side and no padding
// between rows. In a picture 67 wide with 3 channels, pixel (2, 1) starts at (1 * 67 + 2) * 3 =
// 207. The index is not checked, so x and y must lie inside the picture.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
    TRGB at(int x, int y) const {
        const uint8_t* p = &samples[(static_cast<std::size_t>(y) * width + x) * channels];
        // A grey sample is spread over all three components, so a one-channel file compares with a
        // bitmap pixel through the same TRGB equality as a colour one.
        return channels == 1 ? TRGB{p[0], p[0], p[0]} : TRGB{p[0], p[1], p[2]};
    }
};

// Parses the text header through a stream but takes the samples from the raw bytes, because
// formatted reads would skip sample bytes that look like white space. The format and size checks
// come last and do not stop the test, so a bad file is still returned.
Pnm readPnm(const std::string& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    int maxval = 0;
    Pnm pnm;
    in >> magic >> pnm.width >> pnm.height >> maxval;
    // Exactly one white space byte parts the maximum value from the samples. Without this read the
    // newline would count as the first sample and shift everything by one.
    in.get();
    pnm.channels = magic == "P5" ? 1 : 3;
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    pnm.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    EXPECT_TRUE(magic == "P5" || magic == "P6") << path;
    EXPECT_EQ(maxval, 255);
    // Catches a short file as well as trailing bytes: a 67x45 colour picture must leave exactly 67
    // * 45 * 3 = 9045 samples.
    EXPECT_EQ(pnm.samples.size(), static_cast<std::size_t>(pnm.width) * pnm.height * pnm.channels);
    return pnm;
}

// Runs a libjpeg-turbo tool; 2 is its exit code for warnings only (truncated data).
void runTool(const std::string& command) {
    // The result is a wait status, not an exit code, so it has to go through WIFEXITED and
    // WEXITSTATUS. The tool's own messages are dropped, which keeps expected warnings out of the
    // test log.
    const int status = std::system((command + " 2>/dev/null").c_str());
    // A fatal assertion returns from this function only. The caller carries on and reads the
    // output file, with the failure already recorded.
    ASSERT_TRUE(WIFEXITED(status)) << command;
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 2) << command << " exited with " << code;
}

// Each call writes the same two file names in the directory, so a later call overwrites them. That
// does no harm because the result is returned as bytes, not as a path.
std::vector<uint8_t> cjpeg(const TempDir& dir, const TBitmap& pixels, const std::string& options) {
    writePpm(dir.file("in.ppm"), pixels);
    runTool("cjpeg " + options + " -outfile " + dir.file("cjpeg.jpg") + " " + dir.file("in.ppm"));
    return readBytes(dir.file("cjpeg.jpg"));
}

// With -pnm the tool writes P5 for grey output and P6 for colour, and readPnm takes the channel
// count from that. Palette output from -colors is written as full colour samples, so quantized
// pictures compare by colour and not by palette index.
Pnm djpeg(const TempDir& dir, const std::vector<uint8_t>& jpeg, const std::string& options) {
    writeBytes(dir.file("in.jpg"), jpeg);
    runTool("djpeg -pnm " + options + " -outfile " + dir.file("out.pnm") + " " +
            dir.file("in.jpg"));
    return readPnm(dir.file("out.pnm"));
}

void expectSamePixels(const TBitmap& ours, const Pnm& oracle) {
    // The sizes must agree before the loop starts, since it runs over our dimensions and indexes
    // the oracle with them.
    ASSERT_EQ(ours.Width(), oracle.width);
    ASSERT_EQ(ours.Height(), oracle.height);
    int mismatches = 0;
    for (int y = 0; y < ours.Height(); ++y) {
        for (int x = 0; x < ours.Width(); ++x) {
            // The count goes up only for a differing pixel, because && skips its right side
            // otherwise. The first three positions are reported one by one and the rest only
            // counted, so a wholly wrong picture does not flood the log.
            if (!(ours.Pixel(x, y) == oracle.at(x, y)) && ++mismatches <= 3) {
                ADD_FAILURE() << "pixel " << x << "," << y << " differs";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The settings have to be in place before Compress, which makes the bytes that Data returns.
// Assign alone leaves no encoded data behind.
std::vector<uint8_t> encode(const TBitmap& bitmap, int quality, bool grey, bool progressive) {
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.SetCompressionQuality(quality);
    jpeg.SetGrayscale(grey);
    jpeg.SetProgressiveEncoding(progressive);
    jpeg.Compress();
    return jpeg.Data();
}

// --- Encoder ---------------------------------------------------------------------------

enum class Mode { Baseline, Grey, Progressive };

const char* modeName(Mode mode) {
    return mode == Mode::Baseline ? "baseline" : mode == Mode::Grey ? "grey" : "progressive";
}

struct EncodeCase {
    int width, height, quality;
    Mode mode;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " at quality " << c.quality << ", " << modeName(c.mode);
}

// Builds names such as 203x77_q70_grey. GoogleTest accepts only letters, digits and underscores
// here and needs each name to be unique, which holds because no size, quality and mode combination
// occurs twice.
std::string encodeCaseName(const testing::TestParamInfo<EncodeCase>& info) {
    const EncodeCase& c = info.param;
    const char* mode = c.mode == Mode::Baseline ? "baseline"
                       : c.mode == Mode::Grey   ? "grey"
                                                : "progressive";
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_q" +
           std::to_string(c.quality) + "_" + mode;
}

class EncoderOracle : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderOracle, BytesEqualCjpegFromTheSamePixels) {
    const EncodeCase& c = GetParam();
    TempDir dir;
    // The seed depends on width and quality but not on the mode: 17x9 at quality 70 gives 17 * 31
    // + 70 = 597. The three modes of one size and quality therefore encode the same picture.
    const TBitmap pixels =
        photoLike(c.width, c.height, static_cast<uint32_t>(c.width * 31 + c.quality));
    const std::vector<uint8_t> ours =
        encode(pixels, c.quality, c.mode == Mode::Grey, c.mode == Mode::Progressive);
    // cjpeg rejects quality 0; the codec clamps 0 to 1.
    std::string options =
        "-quality " + std::to_string(c.quality == 0 ? 1 : c.quality) + " -baseline";
    // The -baseline option stays on for the progressive case too, since it concerns the
    // quantization tables and not the scan layout. It caps their entries at 255, which matters at
    // quality 1, where the standard tables are scaled by 5000 percent and an entry of 10 would
    // become 500.
    if (c.mode == Mode::Grey) {
        options += " -grayscale";
    } else if (c.mode == Mode::Progressive) {
        options += " -progressive";
    }
    const std::vector<uint8_t> oracle = cjpeg(dir, pixels, options);
    ASSERT_FALSE(oracle.empty());
    // The sizes are compared on their own for a readable hint. The bytes go through EXPECT_TRUE so
    // that a mismatch does not print two whole files.
    EXPECT_EQ(ours.size(), oracle.size());
    EXPECT_TRUE(ours == oracle);
}

// Four sizes, four qualities and three modes give 48 cases. 64x48 fills whole 16x16 blocks, 17x9
// and 203x77 leave partial blocks at the right and bottom edges, and 1x1 is nearly all padding.
// Quality 0 must give the same bytes as cjpeg at quality 1.
std::vector<EncodeCase> encodeCases() {
    std::vector<EncodeCase> cases;
    for (auto [w, h] : {std::pair{17, 9}, std::pair{1, 1}, std::pair{64, 48}, std::pair{203, 77}}) {
        for (int q : {0, 1, 70, 100}) {
            for (Mode m : {Mode::Baseline, Mode::Grey, Mode::Progressive}) {
                cases.push_back({w, h, q, m});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncoderOracle, testing::ValuesIn(encodeCases()), encodeCaseName);

TEST(JpegEncoder, ConvertsOtherFormatsTo24BitFirst) {
    TBitmap eight = photoLike(40, 30, 7);
    eight.SetPixelFormat(TPixelFormat::pf8bit);
    // Widened from the already reduced bitmap and not from the first picture, so both hold the
    // same colours and differ only in pixel format. Widening the original would compare two
    // different pictures.
    TBitmap widened(eight);
    widened.SetPixelFormat(TPixelFormat::pf24bit);
    const std::vector<uint8_t> fromEight = encode(eight, 70, false, false);
    ASSERT_FALSE(fromEight.empty());
    EXPECT_TRUE(fromEight == encode(widened, 70, false, false));
}

TEST(JpegEncoder, NoBitmapOrAnEmptyOneGivesEmptyData) {
    TJPEGImage none;
    none.Compress();
    EXPECT_TRUE(none.Data().empty());

    TJPEGImage empty;
    // A width of 0 with a height of 5 checks that one zero dimension is enough to count as empty.
    // Neither case may throw.
    empty.Assign(TBitmap(0, 5));
    empty.Compress();
    EXPECT_TRUE(empty.Data().empty());
}

// --- Decoder ---------------------------------------------------------------------------

enum class Source { Baseline, Progressive, Grey, Subsampled444 };

// The format asked for and the format expected are kept apart because grey output is 8-bit
// whatever was requested, be it grey through the setting or through the file. The djpeg options
// must describe the same decoding as the other fields, or the oracle answers another question.
struct DecodeCase {
    const char* name;
    Source source;
    bool grayscale;
    TPixelFormat format;
    const char* djpegOptions;
    TPixelFormat expectedFormat;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name << " (decoded as " << c.format << ", read as " << c.expectedFormat << ")";
}

std::vector<uint8_t> sourceFile(const TempDir& dir, Source source) {
    // 67 and 45 are not multiples of 8, so the decoded files carry padded blocks that must be
    // cropped. Size and seed are fixed, so all sources show the same picture and differ only in
    // how it was encoded.
    const TBitmap pixels = photoLike(67, 45, 3);
    switch (source) {
        case Source::Baseline:
            return cjpeg(dir, pixels, "-quality 80");
        case Source::Progressive:
            return cjpeg(dir, pixels, "-quality 80 -progressive");
        case Source::Grey:
            return cjpeg(dir, pixels, "-quality 80 -grayscale");
        case Source::Subsampled444:
            return cjpeg(dir, pixels, "-quality 95 -sample 1x1");
    }
    // Not reached for the listed enumerators, which all return above. With no default label the
    // compiler can still warn when a new source is left out of the switch.
    return {};
}

class DecoderOracle : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderOracle, PixelsEqualDjpegWithTheSameOptions) {
    const DecodeCase& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> file = sourceFile(dir, c.source);
    TJPEGImage jpeg;
    // Loading comes first and the decode settings after it. The picture is decoded by the Bitmap
    // call below, under the settings in force at that moment.
    jpeg.LoadFromBytes(file);
    jpeg.SetGrayscale(c.grayscale);
    jpeg.SetPixelFormat(c.format);
    const TBitmap& ours = jpeg.Bitmap();
    EXPECT_EQ(ours.PixelFormat(), c.expectedFormat);
    if (c.expectedFormat == TPixelFormat::pf8bit) {
        // The upper bound is the colour count given to djpeg as -colors 236 and has to change
        // together with it. A quantizer may return fewer colours than asked for, so the lower
        // bound only makes sure that the palette is well used.
        EXPECT_LE(ours.Palette().size(), 236u);
        EXPECT_GE(ours.Palette().size(), 200u);
    }
    expectSamePixels(ours, djpeg(dir, file, c.djpegOptions));
}

// Cases that end in pf8bit pass -colors 236 to djpeg, including the two that ask for pf24bit:
// baselineGrey, where the setting makes the output grey, and greySourceStaysGrey, where the file
// does.
INSTANTIATE_TEST_SUITE_P(
    Files, DecoderOracle,
    testing::Values(DecodeCase{"baseline24", Source::Baseline, false, TPixelFormat::pf24bit, "",
                               TPixelFormat::pf24bit},
                    DecodeCase{"progressive24", Source::Progressive, false, TPixelFormat::pf24bit,
                               "", TPixelFormat::pf24bit},
                    DecodeCase{"full444_24", Source::Subsampled444, false, TPixelFormat::pf24bit,
                               "", TPixelFormat::pf24bit},
                    DecodeCase{"baseline8", Source::Baseline, false, TPixelFormat::pf8bit,
                               "-colors 236", TPixelFormat::pf8bit},
                    DecodeCase{"progressive8", Source::Progressive, false, TPixelFormat::pf8bit,
                               "-colors 236", TPixelFormat::pf8bit},
                    DecodeCase{"baselineGrey", Source::Baseline, true, TPixelFormat::pf24bit,
                               "-grayscale -colors 236", TPixelFormat::pf8bit},
                    DecodeCase{"progressiveGrey8", Source::Progressive, true, TPixelFormat::pf8bit,
                               "-grayscale -colors 236", TPixelFormat::pf8bit},
                    DecodeCase{"greySourceStaysGrey", Source::Grey, false, TPixelFormat::pf24bit,
                               "-colors 236", TPixelFormat::pf8bit}),
    [](const testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

TEST(JpegDecoder, GreyOutputPaletteIsThe236GreyLevels) {
    TempDir dir;
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(sourceFile(dir, Source::Grey));
    // This reference points into the bitmap held by jpeg, so no decode setting may change while
    // the palette is in use.
    const std::vector<TRGB>& palette = jpeg.Bitmap().Palette();
    ASSERT_EQ(palette.size(), 236u);
    EXPECT_EQ(palette.front(), (TRGB{0, 0, 0}));
    EXPECT_EQ(palette.back(), (TRGB{255, 255, 255}));
    // The 235 steps between 236 entries have to cover the range from 0 to 255. Demanding a strict
    // rise rules out two entries rounded to the same level, and equal components rule out a tint.
    for (std::size_t i = 1; i < palette.size(); ++i) {
        EXPECT_EQ(palette[i].r, palette[i].g);
        EXPECT_EQ(palette[i].r, palette[i].b);
        EXPECT_GT(palette[i].r, palette[i - 1].r);
    }
}

// --- Loading and the header ------------------------------------------------------------

TEST(JpegLoad, ReadsSizeAndProgressiveFlagFromTheHeader) {
    const TBitmap pixels = photoLike(33, 21, 1);
    TJPEGImage baseline;
    baseline.LoadFromBytes(encode(pixels, 50, false, false));
    EXPECT_EQ(baseline.Width(), 33);
    EXPECT_EQ(baseline.Height(), 21);
    EXPECT_FALSE(baseline.ProgressiveEncoding());

    TJPEGImage progressive;
    progressive.LoadFromBytes(encode(pixels, 50, false, true));
    EXPECT_TRUE(progressive.ProgressiveEncoding());
    EXPECT_EQ(progressive.Width(), 33);
    // A loaded progressive picture re-encodes progressively.
    progressive.Compress();
    // The re-encoded bytes go through a fresh object, so the flag seen below comes from the new
    // file's header and not from a setting left over in the first object.
    TJPEGImage again;
    again.LoadFromBytes(progressive.Data());
    EXPECT_TRUE(again.ProgressiveEncoding());
}

TEST(JpegLoad, StreamIsReadFromItsPositionToItsEnd) {
    const std::vector<uint8_t> file = encode(photoLike(10, 8, 2), 70, false, false);
    TMemoryStream stream;
    // Four bytes in front of the picture make a load that starts at the beginning of the stream
    // fail. The final position must equal the size, which shows that the stream was read to its
    // end.
    stream.Write("junk", 4);
    stream.Write(file.data(), file.size());
    stream.SetPosition(4);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    EXPECT_TRUE(jpeg.Data() == file);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(jpeg.Width(), 10);
}

TEST(JpegLoad, FileIsTakenWholeAndAMissingOneFails) {
    TempDir dir;
    const std::vector<uint8_t> file = encode(photoLike(12, 12, 4), 70, true, false);
    writeBytes(dir.file("a.jpg"), file);
    TJPEGImage jpeg;
    jpeg.LoadFromFile(dir.file("a.jpg"));
    EXPECT_TRUE(jpeg.Data() == file);
    EXPECT_THROW(jpeg.LoadFromFile(dir.file("missing.jpg")), EFOpenError);
    // The failed open must leave the earlier picture in place, so the data still equals the first
    // file.
    EXPECT_TRUE(jpeg.Data() == file);
}

TEST(JpegLoad, EmptyDataLoadsAndFailsWhenDecoded) {
    TJPEGImage jpeg;
    // Empty input is not an error at load time: the size is simply 0x0. The error is raised only
    // when a bitmap is asked for, and its message carries nothing but libjpeg's number.
    jpeg.LoadFromBytes({});
    EXPECT_EQ(jpeg.Width(), 0);
    EXPECT_EQ(jpeg.Height(), 0);
    try {
        jpeg.Bitmap();
        FAIL() << "decoded empty data";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.code(), JERR_INPUT_EMPTY);
        EXPECT_STREQ(e.what(), ("JPEG error #" + std::to_string(JERR_INPUT_EMPTY)).c_str());
    }
}

// --- Damaged data ----------------------------------------------------------------------

std::size_t findMarker(const std::vector<uint8_t>& file, uint8_t marker) {
    // Finds the first place where the two bytes stand together and returns the index of the 0xFF,
    // so callers add offsets from there. Writing i + 1 < size rather than i < size - 1 keeps an
    // empty file from wrapping the unsigned bound.
    for (std::size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == marker) {
            return i;
        }
    }
    ADD_FAILURE() << "no marker " << static_cast<int>(marker);
    return 0;
}

// The damage function takes the file by value and returns its own changed copy, so the test keeps
// the intact bytes to compare with. The lambdas below capture nothing, which is what lets them
// convert to a plain function pointer.
struct HeaderDamage {
    const char* name;
    std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
    int code;
};
void PrintTo(const HeaderDamage& c, std::ostream* os) {
    *os << c.name << " (JPEG error #" << c.code << ")";
}

class JpegBadHeader : public testing::TestWithParam<HeaderDamage> {};

TEST_P(JpegBadHeader, LoadFailsWithTheCodecMessageAndKeepsTheImage) {
    const std::vector<uint8_t> good = encode(photoLike(16, 16, 5), 70, false, false);
    TJPEGImage jpeg;
    // A good picture is loaded first so that the checks after the failure can tell whether a
    // refused load left the data and the size as they were.
    jpeg.LoadFromBytes(good);
    try {
        jpeg.LoadFromBytes(GetParam().damage(good));
        FAIL() << "loaded a bad header";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.code(), GetParam().code);
        EXPECT_STREQ(e.what(), ("JPEG error #" + std::to_string(GetParam().code)).c_str());
    }
    EXPECT_TRUE(jpeg.Data() == good);
    EXPECT_EQ(jpeg.Width(), 16);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, JpegBadHeader,
    testing::Values(HeaderDamage{"notJpeg",
                                 [](std::vector<uint8_t>) {
                                     // The first two bytes are not FF D8, the start-of-image
                                     // marker, so reading stops before any segment is looked at.
                                     return std::vector<uint8_t>{'B', 'M', 1, 2, 3};
                                 },
                                 JERR_NO_SOI},
                    HeaderDamage{"zeroHeight",
                                 [](std::vector<uint8_t> f) {
                                     // Counted from the 0xFF, the frame header holds the marker in
                                     // bytes 0 and 1, the length in 2 and 3, the sample precision
                                     // in 4, the height in 5 and 6 and the width in 7 and 8.
                                     const std::size_t sof = findMarker(f, 0xC0);
                                     f[sof + 5] = 0;
                                     f[sof + 6] = 0;
                                     return f;
                                 },
                                 JERR_EMPTY_IMAGE},
                    HeaderDamage{"endsBeforeTheImage",
                                 [](std::vector<uint8_t> f) {
                                     // Keeps the start marker and the tables but cuts just before
                                     // the frame header, so the data ends without any picture
                                     // having been announced.
                                     f.resize(findMarker(f, 0xC0));
                                     return f;
                                 },
                                 JERR_NO_IMAGE}),
    [](const testing::TestParamInfo<HeaderDamage>& p) { return std::string(p.param.name); });

// The entropy-coded bytes of the first scan: after its SOS segment, up to the next marker.
std::pair<std::size_t, std::size_t> firstScanData(const std::vector<uint8_t>& file) {
    const std::size_t sos = findMarker(file, 0xDA);
    // The segment length is big-endian and counts its own two bytes but not the marker, hence the
    // extra 2. A scan of three components has length 12, so its data starts 14 bytes after the
    // 0xFF.
    const std::size_t begin = sos + 2 + ((file[sos + 2] << 8) | file[sos + 3]);
    std::size_t end = begin;
    // Inside scan data FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, which
    // the mask 0xF8 folds into 0xD0. Neither ends the scan. The end marker D9 masks to D8 and does
    // stop the loop.
    while (end + 1 < file.size() &&
           !(file[end] == 0xFF && file[end + 1] != 0x00 && (file[end + 1] & 0xF8) != 0xD0)) {
        ++end;
    }
    return {begin, end};
}

// Damage behind a sound header: the file loads, and decoding it raises libjpeg's error in
// both output formats, where djpeg fails too.
struct ScanDamage {
    const char* name;
    bool progressive;
    std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
    int code;
};
void PrintTo(const ScanDamage& c, std::ostream* os) {
    *os << c.name << (c.progressive ? " (progressive" : " (baseline") << ", JPEG error #" << c.code
        << ")";
}

// The scan asks for a Huffman table that was never defined.
std::vector<uint8_t> undefinedHuffmanTable(std::vector<uint8_t> file) {
    // Past the marker, the length, the component count and the first component id, byte 6 holds
    // the table numbers of the first component. The high half selects the DC table and the low
    // half the AC table, so 0x33 asks for number 3 of both, while the encoder defines only 0 and
    // 1.
    file[findMarker(file, 0xDA) + 6] = 0x33;
    return file;
}

// A table segment inside the scan data, claiming a length shorter than its own length field.
std::vector<uint8_t> shortSegmentInTheData(std::vector<uint8_t> file) {
    const auto [begin, end] = firstScanData(file);
    // FF C4 opens a Huffman table segment. Its length of 1 is impossible, since the two length
    // bytes alone already count as 2. Placed halfway through the scan, it is met only during
    // decoding and not while the header is read.
    const uint8_t bogus[] = {0xFF, 0xC4, 0x00, 0x01};
    file.insert(file.begin() + static_cast<std::ptrdiff_t>((begin + end) / 2), std::begin(bogus),
                std::end(bogus));
    return file;
}

class JpegScanDamage : public testing::TestWithParam<ScanDamage> {};

TEST_P(JpegScanDamage, LoadsButRaisesOnDecodeAsDjpegFails) {
    const ScanDamage& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> file =
        c.damage(encode(photoLike(48, 48, 17), 80, false, c.progressive));
    writeBytes(dir.file("bad.jpg"), file);
    // Runs djpeg directly because runTool accepts only exit codes 0 and 2, while here the outright
    // failure, code 1, is the expected answer.
    const int status = std::system(("djpeg " + dir.file("bad.jpg") + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    TJPEGImage jpeg;
    // Stands outside the try block on purpose: the header is intact, so an exception from the load
    // itself must fail the test.
    jpeg.LoadFromBytes(file);
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit}) {
        // The same object is used for both formats, so a failed decode must leave it able to try
        // again and raise the same error.
        jpeg.SetPixelFormat(format);
        try {
            jpeg.Bitmap();
            ADD_FAILURE() << "decoded " << c.name << " as " << format;
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.code(), c.code) << format;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, JpegScanDamage,
                         testing::Values(ScanDamage{"undefinedHuffmanTable", false,
                                                    undefinedHuffmanTable, JERR_NO_HUFF_TABLE},
                                         ScanDamage{"shortSegmentInTheData", false,
                                                    shortSegmentInTheData, JERR_BAD_LENGTH},
                                         ScanDamage{"shortSegmentInProgressiveData", true,
                                                    shortSegmentInTheData, JERR_BAD_LENGTH}),
                         paramnames::ByName{});

TEST(JpegDamage, TruncatedAndCorruptDataDecodeAsDjpegDoes) {
    TempDir dir;
    for (bool progressive : {false, true}) {
        const std::vector<uint8_t> good = encode(photoLike(80, 64, 8), 85, false, progressive);
        const std::vector<uint8_t> truncated(
            good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
        // Garbage in the entropy data, never forming a marker.
        std::vector<uint8_t> corrupt = good;
        const auto [begin, end] = firstScanData(corrupt);
        for (std::size_t i = begin + 20; i < end; i += 37) {
            // Changing an 0xFF, or the byte right after one, could break a stuffed pair or create
            // a marker, so both are left alone. Elsewhere the XOR flips some low bits, so the byte
            // does change, and the mask clears the top bit, so it can never become 0xFF: 0xC3
            // turns into 0x99 and then 0x19.
            if (corrupt[i] != 0xFF && corrupt[i - 1] != 0xFF) {
                corrupt[i] = static_cast<uint8_t>((corrupt[i] ^ 0x5A) & 0x7F);
            }
        }
        ASSERT_TRUE(corrupt != good);
        // Pointers avoid copying the files into the list. The cast is needed because one vector is
        // const and the other is not, and a braced list must have a single element type.
        for (const std::vector<uint8_t>* damaged :
             {&truncated, static_cast<const std::vector<uint8_t>*>(&corrupt)}) {
            for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit}) {
                TJPEGImage jpeg;
                jpeg.LoadFromBytes(*damaged);
                jpeg.SetPixelFormat(format);
                const TBitmap& ours = jpeg.Bitmap();
                expectSamePixels(ours, djpeg(dir, *damaged,
                                             format == TPixelFormat::pf8bit ? "-colors 236" : ""));
            }
        }
        // The missing half of a baseline file decodes as mid grey.
        if (!progressive) {
            // Pixel (79, 63) is the last one of the 80x64 picture, well inside the missing half.
            // The check is limited to baseline files because the early scans of a progressive file
            // already hold a coarse version of the whole picture.
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(truncated);
            EXPECT_EQ(jpeg.Bitmap().Pixel(79, 63), (TRGB{128, 128, 128}));
        }
    }
}

// Save re-encodes a file a strip at a time; it must write exactly what decoding the whole
// picture and encoding that bitmap writes.
struct TranscodeCase {
    const char* name;
    Source source;
    bool grey;
    int quality;
};
void PrintTo(const TranscodeCase& c, std::ostream* os) {
    *os << c.name << " (quality " << c.quality << (c.grey ? ", grey" : "") << ")";
}

class JpegTranscode : public testing::TestWithParam<TranscodeCase> {};

TEST_P(JpegTranscode, EqualsDecodingThenEncodingTheBitmap) {
    const TranscodeCase& c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> file = sourceFile(dir, c.source);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    // The bitmap is decoded with default settings. A grey source gives an 8-bit bitmap of 236
    // levels, so for that case the strip path must produce the bytes that come from those reduced
    // greys and not from the full 256.
    const std::vector<uint8_t> whole =
        encodeJpegBitmap(jpeg.Bitmap(), c.quality, c.grey, jpeg.ProgressiveEncoding());
    EXPECT_EQ(transcodeJpeg(file, c.quality, c.grey, jpeg.ProgressiveEncoding()), whole);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegTranscode,
    testing::Values(TranscodeCase{"baseline", Source::Baseline, false, 70},
                    TranscodeCase{"baselineGrey", Source::Baseline, true, 70},
                    TranscodeCase{"progressive", Source::Progressive, false, 0},
                    TranscodeCase{"progressiveGrey", Source::Progressive, true, 100},
                    TranscodeCase{"greySource", Source::Grey, false, 50},
                    TranscodeCase{"full444", Source::Subsampled444, false, 90}),
    [](const testing::TestParamInfo<TranscodeCase>& p) { return std::string(p.param.name); });

TEST(JpegTranscodeDamage, DamagedAndEmptyDataBehaveAsDecoding) {
    const std::vector<uint8_t> good = encode(photoLike(80, 64, 8), 85, false, false);
    const std::vector<uint8_t> truncated(
        good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(truncated);
    // Truncated data is only a warning to libjpeg, so neither path may throw here and both must
    // fill the missing part alike. Empty data below is an error on both paths.
    EXPECT_EQ(transcodeJpeg(truncated, 70, false, false),
              encodeJpegBitmap(jpeg.Bitmap(), 70, false, false));
    try {
        transcodeJpeg({}, 70, false, false);
        FAIL() << "empty data must fail";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.code(), JERR_INPUT_EMPTY);
    }
}

// Which decodings count as damaged: libjpeg's warnings of missing or corrupt data, not its
// notes on a header it does not fully know.
struct DamageCase {
    const char* name;
    std::vector<uint8_t> (*make)(std::vector<uint8_t> good);
    bool damaged;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name << (c.damaged ? " (damaged)" : " (whole)");
}

std::vector<uint8_t> whole(std::vector<uint8_t> good) {
    return good;
}
std::vector<uint8_t> truncatedHalf(std::vector<uint8_t> good) {
    good.resize(good.size() / 2);
    return good;
}
std::vector<uint8_t> withoutEndMarker(std::vector<uint8_t> good) {
    // Drops only the closing FF D9. All picture data is still present, yet the decoding must count
    // as damaged.
    good.resize(good.size() - 2);
    return good;
}
std::vector<uint8_t> corruptEntropy(std::vector<uint8_t> good) {
    // Starts 20 bytes into the scan and touches at most every 37th byte, leaving those next to an
    // 0xFF as they are, so the marker structure stays whole and only the coded picture data is
    // wrong.
    const auto [begin, end] = firstScanData(good);
    for (std::size_t i = begin + 20; i < end; i += 37) {
        if (good[i] != 0xFF && good[i - 1] != 0xFF) {
            good[i] = static_cast<uint8_t>((good[i] ^ 0x5A) & 0x7F);
        }
    }
    return good;
}
std::vector<uint8_t> extraneousBytes(std::vector<uint8_t> good) {
    const std::size_t sof = findMarker(good, 0xC0);
    // Put between two segments, where a marker is due. None of the three bytes is 0xFF, so the
    // reader can skip ahead to the real frame header: the picture decodes, but with a warning that
    // counts as damage.
    good.insert(good.begin() + static_cast<std::ptrdiff_t>(sof), {0x12, 0x34, 0x56});
    return good;
}
std::vector<uint8_t> unknownJfifRevision(std::vector<uint8_t> good) {
    // Index 11 follows from the layout at the start of the file: 2 bytes of start marker, 2 of
    // APP0 marker, 2 of length and the 5 bytes of the JFIF identifier with its zero.
    good[11] = 3;  // the JFIF major version
    return good;
}

class JpegDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(JpegDamaged, DecodingAndTranscodingTellTheSame) {
    const DamageCase& c = GetParam();
    const std::vector<uint8_t> file = c.make(encode(photoLike(80, 64, 8), 85, false, false));
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    EXPECT_FALSE(jpeg.Damaged()) << "not known before decoding";
    jpeg.Bitmap();
    EXPECT_EQ(jpeg.Damaged(), c.damaged);
    // Starts as the opposite of the expected answer, so the check fails if transcodeJpeg leaves
    // the flag unwritten, for whole pictures as well as for damaged ones.
    bool damaged = !c.damaged;
    transcodeJpeg(file, 70, false, false, nullptr, &damaged);
    EXPECT_EQ(damaged, c.damaged);
    // A whole picture loaded into the same object must clear the flag that the previous decoding
    // may have set.
    jpeg.LoadFromBytes(encode(photoLike(8, 8, 1), 85, false, false));
    jpeg.Bitmap();
    EXPECT_FALSE(jpeg.Damaged()) << "a new load starts afresh";
}

INSTANTIATE_TEST_SUITE_P(Data, JpegDamaged,
                         testing::Values(DamageCase{"whole", whole, false},
                                         DamageCase{"truncatedHalf", truncatedHalf, true},
                                         DamageCase{"withoutEndMarker", withoutEndMarker, true},
                                         DamageCase{"corruptEntropy", corruptEntropy, true},
                                         DamageCase{"extraneousBytes", extraneousBytes, true},
                                         DamageCase{"unknownJfifRevision", unknownJfifRevision,
                                                    false}),
                         paramnames::ByName{});

TEST(JpegMetadata, KeepsAppAndComMarkersInOrderLessJfifAdobeAndMpf) {
    using fixtures::bytesOf;
    const std::vector<uint8_t> plain = encode(photoLike(32, 24, 3), 80, false, false);
    // The same marker numbers occur with different payloads: of the two 0xEE segments only the
    // Adobe one is dropped, and the JFXX segment is kept although it shares 0xE0 with JFIF.
    // Filtering must therefore look at the payload. Payloads holding zero bytes are given with a
    // length, since a plain literal would end at the first zero.
    const std::vector<fixtures::Segment> segments = {
        {0xFE, bytesOf("first")},
        {0xE2, bytesOf(std::string("MPF\0MM\0*", 7))},
        {0xE1, bytesOf(std::string("Exif\0\0MM", 8))},
        {0xEE, bytesOf(std::string("Adobe\0\x64\0\0\0\0\x01", 12))},
        {0xEE, bytesOf("Other APP14")},
        {0xE0, bytesOf(std::string("JFXX\0\x10", 6))},
        {0xEF, bytesOf("APP15")}};
    std::vector<uint8_t> file = fixtures::withSegments(plain, segments);
    file[13] = 2;  // dots per centimetre
    // Both densities are big-endian, horizontal first. They differ, 118 against 59, so swapping
    // the two would show. The fixed offsets rely on the JFIF segment staying directly behind the
    // start marker after the others were inserted.
    file[14] = 0, file[15] = 118, file[16] = 0, file[17] = 59;
    const JpegMetadata m = readJpegMetadata(file);
    const std::vector<JpegMarker> expected = {{0xFE, bytesOf("first")},
                                              {0xE1, segments[2].payload},
                                              {0xEE, bytesOf("Other APP14")},
                                              {0xE0, segments[5].payload},
                                              {0xEF, bytesOf("APP15")}};
    EXPECT_EQ(m.markers, expected);
    EXPECT_TRUE(m.jfif);
    EXPECT_EQ(m.densityUnit, 2);
    EXPECT_EQ(m.xDensity, 118);
    EXPECT_EQ(m.yDensity, 59);

    // Written back after libjpeg's own JFIF marker, which carries the density; read back the
    // same. Without markers and with the default density, the stream is the plain one.
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    const std::vector<uint8_t> again = encodeJpegBitmap(jpeg.Bitmap(), 60, false, false, &m);
    const JpegMetadata back = readJpegMetadata(again);
    EXPECT_EQ(back.markers, m.markers);
    EXPECT_EQ(back.densityUnit, 2);
    EXPECT_EQ(back.xDensity, 118);
    EXPECT_EQ(back.yDensity, 59);
    // Transcoding with the same metadata must give the very bytes that come from decoding first,
    // so both paths write the markers and the density in the same way.
    EXPECT_EQ(transcodeJpeg(file, 60, false, false, &m), again);
    const JpegMetadata none = readJpegMetadata(plain);
    EXPECT_TRUE(none.markers.empty());
    // Passing metadata without markers and with the default density must equal passing none at
    // all, so carrying it along never changes a plain file.
    EXPECT_EQ(encodeJpegBitmap(jpeg.Bitmap(), 60, false, false, &none),
              encodeJpegBitmap(jpeg.Bitmap(), 60, false, false));
}

// The decoder and the encoder run on two threads with a few strips between them: a picture
// many strips tall comes out the same, and an error the decoder meets after the last row is
// the error decoding raises.
TEST(JpegTranscodeStrips, TallPicturesAndLateErrors) {
    for (const bool grey : {false, true}) {
        // 1001 rows is not a multiple of 8 or 16, so the last strip is a partial one, besides
        // there being many strips to hand over between the threads.
        const std::vector<uint8_t> tall = encode(photoLike(37, 1001, 4), 90, grey, false);
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(tall);
        EXPECT_EQ(transcodeJpeg(tall, 60, false, false),
                  encodeJpegBitmap(jpeg.Bitmap(), 60, false, false));
    }
    // A copy of the scan header before the end marker: a second scan the frame did not
    // announce, met once every row is out.
    std::vector<uint8_t> bad = encode(photoLike(64, 600, 5), 80, false, false);
    const std::size_t sos = findMarker(bad, 0xDA);
    const std::size_t length = (bad[sos + 2] << 8) | bad[sos + 3];
    // The header is copied out first because a vector must not be given iterators into itself as
    // the range to insert. The copy covers the marker's two bytes and the segment length, and goes
    // in front of the final two bytes, the end marker.
    const std::vector<uint8_t> header(bad.begin() + static_cast<std::ptrdiff_t>(sos),
                                      bad.begin() + static_cast<std::ptrdiff_t>(sos + 2 + length));
    bad.insert(bad.end() - 2, header.begin(), header.end());
    // The expected code is learned from a plain decode and not written down here. Zero means that
    // nothing was thrown, which the assertion below rejects, since the comparison would then have
    // nothing to compare with.
    int decodingCode = 0;
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(bad);
        jpeg.Bitmap();
    } catch (const EJPEG& e) {
        decodingCode = e.code();
    }
    ASSERT_NE(decodingCode, 0);
    try {
        transcodeJpeg(bad, 70, false, false);
        FAIL() << "the decoder's error must come through";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.code(), decodingCode);
    }
}

TEST(JpegDamage, HeaderBeyondTheSizeLimitFailsBeforeAllocating) {
    std::vector<uint8_t> file = encode(photoLike(8, 8, 9), 70, false, true);
    // A progressive file announces its frame with 0xC2 instead of 0xC0. The layout behind the
    // marker is the same, with the height at offset 5 and the width at offset 7.
    const std::size_t sof = findMarker(file, 0xC2);
    // 65000 x 65000 is within libjpeg's limit but beyond the program's.
    for (std::size_t at : {sof + 5, sof + 7}) {
        // 65000 is 0xFDE8, stored with the high byte first as 253 and 232: 253 * 256 + 232 =
        // 65000. At 24 bits a pixel, such a picture would need more than 12 gigabytes.
        file[at] = 65000 >> 8;
        file[at + 1] = 65000 & 0xFF;
    }
    // Within a budget of a petabyte the header loads, and the size limit stops the decoding.
    setMemoryBudget(kMegabyte << 30);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    EXPECT_EQ(jpeg.Width(), 65000);
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit}) {
        jpeg.SetPixelFormat(format);
        EXPECT_THROW(jpeg.Bitmap(), ENotEnoughMemory);
    }
    // Within a budget of a gigabyte the load itself refuses it.
    setMemoryBudget(1024 * kMegabyte);
    TJPEGImage refused;
    EXPECT_THROW(refused.LoadFromBytes(file), EMemoryBudget);
    // The refused load must leave a new object empty, with no half-taken data in it.
    EXPECT_TRUE(refused.Empty());
    // The budget is not tied to this test's objects, so it is set back here to keep the gigabyte
    // limit from reaching tests that run later in the same process.
    setMemoryBudget(0);
}

// --- Settings, caching, saving ---------------------------------------------------------

TEST(JpegCache, ChangedDecodeSettingsDropOnlyTheDecodedBitmap) {
    const std::vector<uint8_t> file = encode(photoLike(20, 20, 10), 70, false, false);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    // The address is kept to tell a cached bitmap from a new one: the same address again means
    // that nothing was decoded anew. It must not be followed once a setting has really changed,
    // because the bitmap behind it is dropped then.
    const TBitmap* first = &jpeg.Bitmap();
    EXPECT_EQ(first->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(&jpeg.Bitmap(), first);

    jpeg.SetGrayscale(false);  // unchanged: the cache stays
    jpeg.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(&jpeg.Bitmap(), first);

    jpeg.SetGrayscale(true);
    const TBitmap& grey = jpeg.Bitmap();
    EXPECT_EQ(grey.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(grey.Palette().size(), 236u);
    EXPECT_TRUE(jpeg.Data() == file);

    jpeg.SetGrayscale(false);
    jpeg.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_GT(jpeg.Bitmap().Palette().size(), 100u);
    EXPECT_TRUE(jpeg.Data() == file);
}

TEST(JpegCache, AnAssignedBitmapSurvivesSettingChanges) {
    const TBitmap pixels = photoLike(9, 7, 11);
    TJPEGImage jpeg;
    // An assigned bitmap has no encoded data from which it could be decoded again, so dropping it
    // on a setting change would lose the picture. The settings are accepted, but the pixels stay
    // as they were given.
    jpeg.Assign(pixels);
    jpeg.SetGrayscale(true);
    jpeg.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_TRUE(jpeg.Bitmap().Bits() == pixels.Bits());
    EXPECT_EQ(jpeg.Width(), 9);
    EXPECT_EQ(jpeg.Height(), 7);
}

TEST(JpegAssign, BitmapAssignDecodesAndCopies) {
    const std::vector<uint8_t> file = encode(photoLike(25, 15, 12), 70, false, false);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    TBitmap bitmap;
    bitmap.Assign(jpeg);
    EXPECT_EQ(bitmap.Width(), 25);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(bitmap.Bits() == jpeg.Bitmap().Bits());
    // Different buffers show that the copy is independent, so a later change or reload of the
    // image cannot reach into the bitmap.
    EXPECT_NE(bitmap.Bits().data(), jpeg.Bitmap().Bits().data());

    // Assigning a bitmap drops the encoded data.
    jpeg.Assign(photoLike(5, 4, 13));
    EXPECT_TRUE(jpeg.Data().empty());
    EXPECT_EQ(jpeg.Width(), 5);
    EXPECT_EQ(jpeg.Height(), 4);
}

TEST(JpegAssign, CompressOfALoadedImageEncodesItsPicture) {
    const TBitmap pixels = photoLike(30, 20, 14);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(encode(pixels, 95, false, false));
    jpeg.SetCompressionQuality(20);
    // Called without asking for the bitmap first, so Compress has to decode the loaded data
    // itself. The reference object decodes explicitly beforehand, and both must end with the same
    // bytes.
    jpeg.Compress();
    TJPEGImage reference;
    reference.LoadFromBytes(encode(pixels, 95, false, false));
    reference.Bitmap();
    reference.SetCompressionQuality(20);
    reference.Compress();
    ASSERT_FALSE(jpeg.Data().empty());
    EXPECT_TRUE(jpeg.Data() == reference.Data());
}

TEST(JpegSave, SavesEncodeAtTheDefaultQualityAndRoundTrip) {
    TempDir dir;
    const TBitmap pixels = photoLike(31, 17, 15);
    TJPEGImage jpeg;
    EXPECT_EQ(jpeg.CompressionQuality(), 90);
    jpeg.Assign(pixels);
    TMemoryStream stream;
    // One byte ahead of the picture shows that saving writes at the current position and leaves
    // earlier content alone. The comparison below skips that byte.
    stream.Write("x", 1);
    // No Compress call comes before this, so saving has to encode the assigned bitmap itself, at
    // the default quality of 90 checked above.
    jpeg.SaveToStream(stream);
    const std::vector<uint8_t> expected = cjpeg(dir, pixels, "-quality 90 -baseline");
    EXPECT_TRUE(std::vector<uint8_t>(stream.Bytes().begin() + 1, stream.Bytes().end()) == expected);

    jpeg.SaveToFile(dir.file("out.jpg"));
    EXPECT_TRUE(readBytes(dir.file("out.jpg")) == expected);

    TJPEGImage loaded;
    loaded.LoadFromFile(dir.file("out.jpg"));
    EXPECT_EQ(loaded.Width(), 31);
    EXPECT_EQ(loaded.Height(), 17);
    expectSamePixels(loaded.Bitmap(), djpeg(dir, expected, ""));
}

TEST(JpegSave, AFailedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("keep.jpg");
    // Three bytes that are no picture at all, so even a partial overwrite would be noticed.
    writeBytes(path, {1, 2, 3});
    TJPEGImage jpeg;
    jpeg.Assign(photoLike(8, 8, 16));
    {
        // Lives only in this inner scope, so the write fault has ended by the time the old file is
        // read back.
        const FullDisk disk;
        EXPECT_THROW(jpeg.SaveToFile(path), EWriteError);
    }
    EXPECT_TRUE(readBytes(path) == (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace lumaq
