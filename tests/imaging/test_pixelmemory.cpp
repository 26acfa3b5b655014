/*
 * Checks how pixel storage is taken and given back: big blocks are rounded up to whole 2 MiB
 * pages, and a released one may be kept for the next request of its size. The kept blocks and the
 * reuse switch outlive a single test, so the fixture turns reuse on and empties the store before
 * each one. Every release repeats the size that was passed to allocate, not the rounded one.
 */
#include "imaging/pixelmemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "imaging/bitmap.h"

namespace lumaq::pixelmemory {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

class PixelMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        setReuse(true);
        dropKept();
    }
    void TearDown() override { dropKept(); }
};

TEST_F(PixelMemory, BigBlocksStartOnAHugePageAndSmallOnesComeFromTheHeap) {
    void* big = allocate(5 * kHuge + 17);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) % kHuge, 0u);
    // Every byte asked for is there.
    std::memset(big, 0xAB, 5 * kHuge + 17);
    release(big, 5 * kHuge + 17);
    void* small = allocate(1000);
    std::memset(small, 1, 1000);
    release(small, 1000);
    // 5 pages and 17 bytes round up to 6 pages; the small block adds nothing.
    EXPECT_EQ(keptBytes(), 6 * kHuge);
}

TEST_F(PixelMemory, AFreedBlockServesTheNextOfTheSameSize) {
    void* a = allocate(3 * kHuge);
    static_cast<uint8_t*>(a)[0] = 42;
    release(a, 3 * kHuge);
    void* b = allocate(3 * kHuge - 100);  // rounds to the same mapping
    EXPECT_EQ(b, a);
    EXPECT_EQ(keptBytes(), 0u);
    release(b, 3 * kHuge - 100);
}

TEST_F(PixelMemory, KeepsTwoBlocksAndDropsThemForAnotherSize) {
    void* a = allocate(kHuge);
    void* b = allocate(kHuge);
    void* c = allocate(kHuge);
    release(a, kHuge);
    release(b, kHuge);
    release(c, kHuge);
    EXPECT_EQ(keptBytes(), 2 * kHuge);
    void* other = allocate(4 * kHuge);
    EXPECT_EQ(keptBytes(), 0u);
    release(other, 4 * kHuge);
    // Switching reuse off must leave nothing kept, the 4-page block just released included.
    setReuse(false);
    EXPECT_EQ(keptBytes(), 0u);
    void* d = allocate(kHuge);
    release(d, kHuge);
    EXPECT_EQ(keptBytes(), 0u);
    setReuse(true);
}

// A reused block holds the old pixels; a bitmap that promises zeros still gives zeros.
TEST_F(PixelMemory, ReusedStorageStillStartsBlackWhereTheBitmapSaysSo) {
    {
        TBitmap first(1024, 1024, TPixelFormat::pf24bit);
        std::memset(first.ScanLine(0), 0xFF, first.RowBytes() * 1024);
    }
    EXPECT_GT(keptBytes(), 0u);
    const TBitmap second(1024, 1024, TPixelFormat::pf24bit);
    // An empty store shows that the second bitmap took the old block; fresh pages are zero anyway
    // and would prove nothing.
    EXPECT_EQ(keptBytes(), 0u);
    for (int y = 0; y < 1024; y += 111) {
        EXPECT_EQ(second.Pixel(1000, y), (TRGB{0, 0, 0}));
    }
}

}  // namespace
}  // namespace lumaq::pixelmemory
