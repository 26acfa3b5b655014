// The title picture kept in the repository is the one the project's drawing makes, and the
// program's GIF codec reads it as a 300 x 225 picture of 256 colours.

#include <gtest/gtest.h>

#include <set>

#include "about/core/titlepicture.h"
#include "gif/giffile.h"

namespace lumaq::about {
namespace {

TEST(TitlePicture, TheKeptFileIsTheDrawingReadByTheOwnCodec) {
    TGifFile gif;
    gif.LoadFromFile(LUMAQ_SOURCE_DIR "/about/title.gif");
    const auto kept = gif.ToBitmap();
    const TBitmap drawn = drawTitlePicture();
    ASSERT_EQ(kept->Width(), kTitleWidth);
    ASSERT_EQ(kept->Height(), kTitleHeight);
    EXPECT_EQ(kept->PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(kept->Palette().size(), 256u);
    ASSERT_EQ(drawn.Width(), kTitleWidth);
    ASSERT_EQ(drawn.Height(), kTitleHeight);
    std::set<uint32_t> colours;
    int differing = 0;
    for (int y = 0; y < kTitleHeight; ++y) {
        for (int x = 0; x < kTitleWidth; ++x) {
            const TRGB a = kept->Pixel(x, y);
            differing += a == drawn.Pixel(x, y) ? 0 : 1;
            colours.insert(rgbColor(a.r, a.g, a.b));
        }
    }
    EXPECT_EQ(differing, 0) << "redraw it: make_title_picture about/title.gif";
    // A picture, not a blank: most of its palette is on show.
    EXPECT_GT(colours.size(), 200u);
}

}  // namespace
}  // namespace lumaq::about
