// EXIF orientation: the tag read from either byte order, and pictures turned upright and back
// without a pixel lost.

#include <gtest/gtest.h>

#include "fixtures/pictures.h"
#include "imaging/metadata.h"
#include "imaging/orientation.h"

namespace lumaq::formats {
namespace {

// The block is 26 bytes: an 8-byte TIFF header whose offset of 8 points at the directory, a count
// of one entry, the 12-byte entry for tag 0x0112, and a zero offset for no further directory. The
// 16-bit value starts at offset 18, so its low byte sits at 19 in big-endian order and at 18 in
// little-endian.
std::vector<uint8_t> exif(bool big, int orientation) {
    if (big) {
        return {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
                0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(orientation),
                0,    0,    0, 0,  0, 0};
    }
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,
            1,
            0,
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,
            static_cast<uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

TEST(ExifOrientation, ReadAndSetInEitherByteOrder) {
    for (bool big : {false, true}) {
        for (int o = 1; o <= 8; ++o) {
            std::vector<uint8_t> e = exif(big, o);
            EXPECT_EQ(exifOrientation(e), o) << big;
            ASSERT_TRUE(setExifOrientation(e, 1));
            EXPECT_EQ(exifOrientation(e), 1);
            std::vector<uint8_t> again = exif(big, o);
            setExifOrientation(again, 1);
            // Comparing the whole block catches a setter that disturbs the tag, type, count or
            // padding while the value still reads back right.
            EXPECT_EQ(again, exif(big, 1)) << "only the value changes";
        }
    }
}

TEST(ExifOrientation, AbsentOrMalformedIsUpright) {
    EXPECT_EQ(exifOrientation({}), 1);
    // 9 and 0 lie just outside the valid range of 1 to 8.
    EXPECT_EQ(exifOrientation(exif(false, 9)), 1);
    EXPECT_EQ(exifOrientation(exif(false, 0)), 1);
    std::vector<uint8_t> cut = exif(true, 6);
    // The entry starts at offset 10 and takes 12 bytes, so 15 bytes end inside it, before the
    // value.
    cut.resize(15);
    EXPECT_EQ(exifOrientation(cut), 1);
    std::vector<uint8_t> far = exif(false, 6);
    far[4] = 0xF0;  // the first directory beyond the block
    EXPECT_EQ(exifOrientation(far), 1);
    // With no tag to be found there is nothing to overwrite, and the setter says so.
    EXPECT_FALSE(setExifOrientation(far, 1));
    std::vector<uint8_t> notTiff = {'X', 'X', 42, 0, 8, 0, 0, 0};
    EXPECT_EQ(exifOrientation(notTiff), 1);
}

// Where the stored picture's first pixel and the one after it along its first row appear
// upright, for a picture 3 wide and 2 high.
struct TurnCase {
    // The first pixel fixes the corner and its neighbour the direction of the row, which together
    // tell all eight turns apart. With tag 6 the 3x2 picture becomes 2x3 and its first row runs
    // down the right edge, from (1, 0) to (1, 1).
    int orientation;
    int firstX, firstY, nextX, nextY;
};
void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << "orientation " << c.orientation;
}

class Turn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(Turn, FirstRowLandsWhereTheTagSaysAndComesBack) {
    const TurnCase& c = GetParam();
    // These formats store three, one, four and two bytes a pixel.
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit, TPixelFormat::pf32bit,
                                TPixelFormat::pf16bit}) {
        const TBitmap s = fixtures::photoIn(3, 2, format);
        const TBitmap u = upright(s, c.orientation);
        const bool swap = c.orientation >= 5;
        ASSERT_EQ(u.Width(), swap ? 2 : 3);
        ASSERT_EQ(u.Height(), swap ? 3 : 2);
        EXPECT_EQ(u.PixelFormat(), format);
        EXPECT_EQ(u.Pixel(c.firstX, c.firstY), s.Pixel(0, 0));
        EXPECT_EQ(u.Pixel(c.nextX, c.nextY), s.Pixel(1, 0));
        // Tags 6 and 8 are quarter turns and not their own inverse, so turning twice by the same
        // tag would fail here.
        const TBitmap back = stored(u, c.orientation);
        ASSERT_EQ(back.Width(), 3);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(back.Pixel(x, y), s.Pixel(x, y));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, Turn,
                         ::testing::Values(TurnCase{1, 0, 0, 1, 0}, TurnCase{2, 2, 0, 1, 0},
                                           TurnCase{3, 2, 1, 1, 1}, TurnCase{4, 0, 1, 1, 1},
                                           TurnCase{5, 0, 0, 0, 1}, TurnCase{6, 1, 0, 1, 1},
                                           TurnCase{7, 1, 2, 1, 1}, TurnCase{8, 0, 2, 0, 1}),
                         [](const auto& p) { return std::to_string(p.param.orientation); });

}  // namespace
}  // namespace lumaq::formats
