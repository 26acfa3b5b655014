// The drawing surface: only the part in view is rendered, and it matches a stretched draw of
// the whole surface pixel for pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "viewing/core/surface.h"

namespace lumaq::viewer {
namespace {

// Checks the viewer's surface code in two ways. The parameterised test draws a synthetic picture
// twice, once through renderArea into a raw 32-bit frame and once through StretchDraw onto a full
// bitmap, then compares the two pixel by pixel inside the requested area. The remaining tests feed
// literal sizes and rectangles to the geometry functions and compare exact results. The picture is
// painted as three bytes a pixel and converted afterwards, so both draws start from the same
// converted pixels.
TBitmap pattern(int width, int height, TPixelFormat format) {
    TBitmap source(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = source.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<uint8_t>(x * 37 + y);
            row[3 * x + 1] = static_cast<uint8_t>(y * 53 + 3 * x);
            row[3 * x + 2] = static_cast<uint8_t>((x ^ y) * 11);
        }
    }
    if (format != TPixelFormat::pf24bit) {
        source.SetPixelFormat(format);
    }
    return source;
}

// The whole surface as a stretched draw onto a black bitmap makes it: the oracle.
TBitmap wholeSurface(const TBitmap& picture, Size target, Size surface) {
    TBitmap out(surface.width, surface.height, TPixelFormat::pf24bit);
    // The stretched draw covers the target rectangle alone, so whatever a small picture leaves
    // free must be black beforehand.
    out.FillRect({0, 0, surface.width, surface.height}, clBlack);
    out.StretchDraw({0, 0, target.width, target.height}, picture);
    return out;
}

// The area is in surface coordinates with exclusive right and bottom edges, and may reach past the
// 64x48 surface used by the test.
struct SurfaceCase {
    const char* name;
    TPixelFormat format;
    int width, height, percent;
    Rect area;
};

void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << c.name << " " << c.width << "x" << c.height << " at " << c.percent << "%";
}

class RenderArea : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(RenderArea, MatchesAStretchedDrawOfTheWholeSurface) {
    const SurfaceCase& c = GetParam();
    const Size surface{64, 48};
    const TBitmap picture = pattern(c.width, c.height, c.format);
    const Size target = zoomedSize({c.width, c.height}, c.percent);
    const TBitmap oracle = wholeSurface(picture, target, surface);

    // A stride wider than the row: padding must stay untouched.
    const int stridePixels = c.area.width() + 3;
    // The frame holds the area alone, so its first word is the area's top left pixel. For the area
    // {5, 7, 64, 48} that is 59 pixels a row, a stride of 62 and 41 rows.
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(stridePixels) * c.area.height(),
                                     0x12345678u);
    // The stride is passed in bytes, four to a pixel, while the frame is indexed in pixels.
    renderArea(&picture, target, surface, c.area, frame.data(), stridePixels * 4);
    for (int y = c.area.top; y < c.area.bottom; ++y) {
        for (int x = c.area.left; x < c.area.right; ++x) {
            const std::uint32_t got =
                frame[static_cast<std::size_t>(y - c.area.top) * stridePixels + x - c.area.left];
            // Opaque black is expected wherever the surface ends; inside it, red, green and blue
            // are put below the alpha byte. The bounds check also keeps the oracle from being read
            // outside its bitmap.
            std::uint32_t want = 0xFF000000u;
            if (x < surface.width && y < surface.height && x >= 0 && y >= 0) {
                const TRGB p = oracle.Pixel(x, y);
                want |= (static_cast<std::uint32_t>(p.r) << 16) | (p.g << 8) | p.b;
            }
            ASSERT_EQ(got, want) << "at " << x << "," << y;
        }
        // The three words after each row must still hold the fill value, which shows that no row
        // was written too long.
        for (int x = c.area.width(); x < stridePixels; ++x) {
            ASSERT_EQ(frame[static_cast<std::size_t>(y - c.area.top) * stridePixels + x],
                      0x12345678u);
        }
    }
}

// The last case enlarges 50x40 to 75x60, so columns 64 to 79 and rows 48 to 59 of its area are
// black although the picture would reach into them. The names become part of the test names and
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderArea,
    ::testing::Values(
        SurfaceCase{"Original24", TPixelFormat::pf24bit, 40, 30, 100, {0, 0, 64, 48}},
        SurfaceCase{"Shrunk24", TPixelFormat::pf24bit, 101, 61, 20, {0, 0, 64, 48}},
        // Enlarged past the surface's edges: cut at the right and bottom.
        SurfaceCase{"Enlarged24Cut", TPixelFormat::pf24bit, 30, 20, 300, {5, 7, 64, 48}},
        SurfaceCase{"Palette8", TPixelFormat::pf8bit, 25, 19, 250, {3, 2, 50, 40}},
        SurfaceCase{"Rgb32", TPixelFormat::pf32bit, 33, 17, 175, {0, 0, 64, 48}},
        SurfaceCase{"Mono1", TPixelFormat::pf1bit, 17, 9, 300, {0, 0, 64, 48}},
        SurfaceCase{"High16", TPixelFormat::pf16bit, 20, 20, 125, {10, 10, 30, 30}},
        // An area reaching beyond the surface (a large screen) is black there.
        SurfaceCase{"AreaBeyondSurface", TPixelFormat::pf24bit, 50, 40, 150, {40, 30, 80, 60}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A null pointer and a bitmap without size give the same result. The frame starts at 7, so each
// pixel has to be written, not merely left alone.
TEST(RenderArea, NoPictureIsAllBlack) {
    std::vector<std::uint32_t> frame(20, 7u);
    renderArea(nullptr, {10, 10}, {64, 48}, {0, 0, 5, 4}, frame.data(), 5 * 4);
    EXPECT_EQ(frame, std::vector<std::uint32_t>(20, 0xFF000000u));
    const TBitmap empty;
    frame.assign(20, 7u);
    renderArea(&empty, {0, 0}, {64, 48}, {0, 0, 5, 4}, frame.data(), 5 * 4);
    EXPECT_EQ(frame, std::vector<std::uint32_t>(20, 0xFF000000u));
}

// The first argument is the surface's position in the window, the result is in surface
// coordinates. At -2000 the view would run from 2000 to 3920 and is cut at 3072.
TEST(VisibleArea, IsTheWindowOverTheMovedSurface) {
    const Size surface{3072, 2304};
    EXPECT_EQ(visibleArea({0, 0}, {1920, 1080}, surface), (Rect{0, 0, 1920, 1080}));
    // Moved left and up by a drag: a later part of the surface is in view.
    EXPECT_EQ(visibleArea({-2000, -1500}, {1920, 1080}, surface), (Rect{2000, 1500, 3072, 2304}));
    // Moved right: the window's left strip shows no surface.
    EXPECT_EQ(visibleArea({150, 0}, {1920, 1080}, surface), (Rect{0, 0, 1770, 1080}));
    // Moved wholly out of view.
    EXPECT_TRUE(visibleArea({1920, 0}, {1920, 1080}, surface).empty());
    // Here the surface's right edge lies exactly on the window's left edge, which already counts
    // as out of view.
    EXPECT_TRUE(visibleArea({-3072, 0}, {1920, 1080}, surface).empty());
}

TEST(PictureArea, IsCutAtTheSurfaceEdges) {
    EXPECT_EQ(pictureArea({18000, 12000}, {3072, 2304}), (Rect{0, 0, 3072, 2304}));
    EXPECT_EQ(pictureArea({1200, 800}, {3072, 2304}), (Rect{0, 0, 1200, 800}));
}

// Left and top round down, right and bottom round up: at 1.5 the edges 1 and 3 become 1.5 and 4.5,
// hence 1 and 5. Logical sizes round up too, 3841 / 1.5 giving 2561.
TEST(DeviceArea, CoversEveryDevicePixelTheLogicalRectangleTouches) {
    EXPECT_EQ(deviceArea({10, 20, 30, 40}, 1.0), (Rect{10, 20, 30, 40}));
    EXPECT_EQ(deviceArea({10, 20, 30, 40}, 2.0), (Rect{20, 40, 60, 80}));
    EXPECT_EQ(deviceArea({1, 1, 3, 3}, 1.5), (Rect{1, 1, 5, 5}));
    EXPECT_EQ(logicalSize({3840, 2304}, 2.0), (Size{1920, 1152}));
    EXPECT_EQ(logicalSize({3841, 2304}, 1.5), (Size{2561, 1536}));
}

// Width and height grow independently from a minimum of 3072x2304: a 3840x2160 screen widens the
// surface but keeps its height.
TEST(SurfaceSize, GrowsToALargerScreen) {
    EXPECT_EQ(surfaceSizeFor({1920, 1080}), (Size{3072, 2304}));
    EXPECT_EQ(surfaceSizeFor({3840, 2160}), (Size{3840, 2304}));
    EXPECT_EQ(surfaceSizeFor({7680, 4320}), (Size{7680, 4320}));
}

}  // namespace
}  // namespace lumaq::viewer
