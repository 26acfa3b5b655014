// The lossless rewrite: the same decoded samples as the source, whatever its kind, in no more
// bytes than jpegtran's optimised sequential and progressive files.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "fixtures/rawjpeg.h"
#include "imaging/jpeglossless.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

struct Source {
    const char* name;
    const char* cjpeg;  // cjpeg's options; nullptr: a CMYK file made with libjpeg
};
void PrintTo(const Source& s, std::ostream* os) {
    *os << s.name;
}

class LosslessSources : public ::testing::TestWithParam<Source> {
  protected:
    // An odd size, so partial blocks and MCUs at the right and bottom edges are met.
    std::vector<uint8_t> source() const {
        if (GetParam().cjpeg == nullptr) {
            return fixtures::cmykJpeg(77, 53);
        }
        const std::string ppm = dir_.file("in.ppm");
        fixtures::writePpm(ppm, fixtures::photoLike(101, 67, 5));
        return fixtures::bytesOf(
            fixtures::runTool("cjpeg " + std::string(GetParam().cjpeg) + " '" + ppm + "'"));
    }
    std::vector<uint8_t> jpegtran(const std::vector<uint8_t>& in, const std::string& options) {
        const std::string file = dir_.file("src.jpg");
        fixtures::writeBytes(file, in);
        return fixtures::bytesOf(
            fixtures::runTool("jpegtran -copy none " + options + " '" + file + "'"));
    }
    TempDir dir_;
};

TEST_P(LosslessSources, SameSamplesInNoMoreBytesThanJpegtran) {
    const std::vector<uint8_t> in = source();
    const LosslessRewrite out = rewriteJpegLossless(in, nullptr);
    EXPECT_FALSE(out.damaged);
    EXPECT_FALSE(out.incomplete);
    EXPECT_EQ(fixtures::rawDecode(out.bytes), fixtures::rawDecode(in));
    const std::size_t sequential = jpegtran(in, "-optimize").size();
    const std::size_t progressive = jpegtran(in, "-optimize -progressive").size();
    EXPECT_LE(out.bytes.size(), std::min(sequential, progressive))
        << sequential << " " << progressive;
    EXPECT_EQ(out.progressive, out.bytes.size() < sequential);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LosslessSources,
                         ::testing::Values(Source{"Baseline", "-quality 90"},
                                           Source{"Progressive", "-quality 90 -progressive"},
                                           Source{"Grey", "-quality 85 -grayscale"},
                                           Source{"Sampling444", "-quality 92 -sample 1x1"},
                                           Source{"Sampling422", "-quality 80 -sample 2x1"},
                                           Source{"RestartIntervals", "-quality 75 -restart 1B"},
                                           Source{"Arithmetic", "-quality 88 -arithmetic"},
                                           Source{"AlreadyOptimised", "-quality 60 -optimize"},
                                           Source{"Cmyk", nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

// Every kind of marker the keeping rules carry follows libjpeg's own, in its order, and the
// density with it; the picture is untouched.
TEST(Lossless, CarriesTheMarkersAndTheDensity) {
    const TempDir dir;
    fixtures::writePpm(dir.file("in.ppm"), fixtures::photoLike(64, 48, 2));
    std::vector<uint8_t> in =
        fixtures::bytesOf(fixtures::runTool("cjpeg -quality 90 '" + dir.file("in.ppm") + "'"));
    fixtures::setJfifDensity(in, 1, 300, 300);
    in = fixtures::withSegments(
        in, {{0xE1, fixtures::exifOrientation(6)},
             {0xE1, fixtures::bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34))},
             {0xE2, fixtures::bytesOf(std::string("ICC_PROFILE\0\1\1profile", 21))},
             {0xED, fixtures::bytesOf("Photoshop 3.0")},
             {0xEF, fixtures::bytesOf("private")},
             {0xFE, fixtures::bytesOf("a comment")}});
    const JpegMetadata keep = readJpegMetadata(in);
    ASSERT_EQ(keep.markers.size(), 6u);
    const LosslessRewrite out = rewriteJpegLossless(in, &keep);
    const JpegMetadata kept = readJpegMetadata(out.bytes);
    EXPECT_EQ(kept.markers, keep.markers);
    EXPECT_TRUE(kept.jfif);
    EXPECT_EQ(kept.densityUnit, 1);
    EXPECT_EQ(kept.xDensity, 300);
    EXPECT_EQ(kept.yDensity, 300);
    EXPECT_EQ(fixtures::rawDecode(out.bytes), fixtures::rawDecode(in));
}

TEST(Lossless, TellsDamagedDataAndRefusesWhatIsNoJpeg) {
    const TempDir dir;
    fixtures::writePpm(dir.file("in.ppm"), fixtures::photoLike(120, 90, 3));
    std::vector<uint8_t> in =
        fixtures::bytesOf(fixtures::runTool("cjpeg -quality 90 '" + dir.file("in.ppm") + "'"));
    in.resize(in.size() / 2);
    EXPECT_TRUE(rewriteJpegLossless(in, nullptr).damaged);
    EXPECT_THROW(rewriteJpegLossless(fixtures::bytesOf("not a JPEG file"), nullptr), EJPEG);
    EXPECT_THROW(rewriteJpegLossless({}, nullptr), EJPEG);
}

// A progressive file that stops between scans decodes smoothed across blocks where its low
// coefficients are missing or coarse; the complete rewrite would not be, so it is told apart.
// Cut anywhere short of the last scan, whether the luma's first AC band or a refinement is
// missing, it is incomplete; whole, it is not.
TEST(Lossless, TellsProgressiveScansThatStopShort) {
    const TempDir dir;
    fixtures::writePpm(dir.file("in.ppm"), fixtures::photoLike(64, 48, 4));
    const std::vector<uint8_t> whole = fixtures::bytesOf(
        fixtures::runTool("cjpeg -quality 80 -progressive '" + dir.file("in.ppm") + "'"));
    for (int scans : {1, 2, 5, 9}) {
        const std::vector<uint8_t> cut = fixtures::firstScans(whole, scans);
        const LosslessRewrite out = rewriteJpegLossless(cut, nullptr);
        EXPECT_FALSE(out.damaged) << scans;
        EXPECT_TRUE(out.incomplete) << scans;
    }
    EXPECT_THROW(fixtures::firstScans(whole, 10), std::runtime_error);  // cjpeg writes ten
    EXPECT_FALSE(rewriteJpegLossless(whole, nullptr).incomplete);
}

}  // namespace
}  // namespace lumaq
