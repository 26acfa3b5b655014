// What a command-line job is expected to take, from the file's header alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/core/jobcost.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "support/hostilefiles.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

using hostile::Bytes;

TEST(JobCost, HeadersGiveTheDeclaredSizeWhateverComesBeforeThem) {
    const TempDir dir;
    // A JPEG with 100 kB of APP segments before its frame header.
    Bytes jpeg = hostile::progressiveJpegHeader(3000, 2000);
    Bytes app = {0xFF, 0xE1, 0xFF, 0xFF};
    app.resize(4 + 0xFFFD, 'x');
    for (int i = 0; i < 2; ++i) {
        jpeg.insert(jpeg.begin() + 2, app.begin(), app.end());
    }
    fixtures::writeBytes(dir.file("a.jpg"), jpeg);
    // A GIF whose first image, after a comment, is larger than its screen.
    Bytes gif = hostile::gifStart(10, 10);
    gif.insert(gif.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 0});
    hostile::appendTinyImage(gif, 640, 480);
    fixtures::writeBytes(dir.file("b.gif"), gif);
    fixtures::writeBytes(dir.file("c.bmp"), hostile::bmpHeader(123, -45, 32, false));
    fixtures::writeBytes(dir.file("d.jpg"), {'n', 'o'});

    const jobcost::Header a = jobcost::probe(dir.file("a.jpg"));
    EXPECT_EQ(a.width, 3000u);
    EXPECT_EQ(a.height, 2000u);
    EXPECT_EQ(a.components, 3u);
    EXPECT_TRUE(a.progressive);
    EXPECT_EQ(a.fileSize, jpeg.size());
    const jobcost::Header b = jobcost::probe(dir.file("b.gif"));
    EXPECT_EQ(b.width, 640u);
    EXPECT_EQ(b.height, 480u);
    EXPECT_EQ(b.components, 1u);
    const jobcost::Header c = jobcost::probe(dir.file("c.bmp"));
    EXPECT_EQ(c.width, 123u);
    EXPECT_EQ(c.height, 45u);
    EXPECT_EQ(c.components, 4u);
    const jobcost::Header d = jobcost::probe(dir.file("d.jpg"));
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.fileSize, 2u);
    EXPECT_EQ(jobcost::probe(dir.file("missing.jpg")).fileSize, 0u);
}

TEST(JobCost, ProgressiveSourcesCostTheirCoefficientsAndEachModeWhatItHolds) {
    jobcost::Header h;
    h.width = 4000;
    h.height = 3000;
    const std::uint64_t pixels = 4000u * 3000;
    const auto cost = [&](jobcost::Job job) { return jobcost::estimate(h, job); };
    const std::uint64_t baselineSave = cost(jobcost::Job::Save);
    const std::uint64_t baselineLossless = cost(jobcost::Job::Lossless);
    h.progressive = true;
    // A decoder of several scans holds two bytes a pixel per component...
    EXPECT_EQ(cost(jobcost::Job::Save) - baselineSave, pixels * 2 * 3);
    // ...which the lossless rewrite holds for any source.
    EXPECT_EQ(cost(jobcost::Job::Lossless), baselineLossless);
    EXPECT_GE(baselineLossless, pixels * 2 * 3);
    h.progressive = false;
    // A save holds strips and libjpeg's coefficients; a search the whole picture and its
    // steps; the smallest encoder its planes besides.
    EXPECT_LT(baselineSave, cost(jobcost::Job::Search));
    EXPECT_LT(cost(jobcost::Job::Search), cost(jobcost::Job::Smallest));
    EXPECT_LT(cost(jobcost::Job::Smallest), cost(jobcost::Job::SmallestSearch));
    EXPECT_GT(cost(jobcost::Job::Preview), 3 * pixels * 3);
}

}  // namespace
}  // namespace lumaq
