/*
 * The tests pin down a flat byte array, a matrix kept in one such array, and a buffer that gathers
 * bytes into blocks. Array and matrix are addressed from 1 and report a bad position as
 * EIndexOutOfBounds, while the buffer fails with EListError and a text naming the zero-based list
 * index. Buffer bytes go into an open block, join the completed list once it is full or flushed,
 * and come back through StartRead and ReadByte. Several messages are compared verbatim, so their
 * wording is part of the tested behaviour.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gif/bytearrays.h"
#include "gif/gifblocks.h"
#include "paramnames.h"

namespace lumaq {
namespace {

const std::string kOutOfBounds = "Dynamic array index out of bounds";

// Returns a fixed text when nothing is thrown, so a missing error shows up as a readable mismatch.
// The exception class is lost here, which is why callers that care about it also use EXPECT_THROW.
template <typename F>
std::string errorText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- TBigByteArray ----

TEST(TBigByteArray, EmptyArrayHasNoStorageAndRejectsEveryIndex) {
    TBigByteArray a(0);
    EXPECT_EQ(a.Size(), 0);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_THROW(a.Get(1), EIndexOutOfBounds);
    EXPECT_EQ(errorText([&] { a.Get(1); }), kOutOfBounds);
}

TEST(TBigByteArray, NewBytesAreZeroAndElementOneIsFirstRawByte) {
    TBigByteArray a(5);
    for (int32_t i = 1; i <= 5; ++i) {
        // Read before the Put of the same pass, so each element is still in its initial state.
        EXPECT_EQ(a.Get(i), 0);
        a.Put(i, static_cast<uint8_t>(10 * i));
    }
    EXPECT_EQ(std::vector<uint8_t>(a.Data(), a.Data() + 5),
              (std::vector<uint8_t>{10, 20, 30, 40, 50}));
}

class BigByteArrayBounds : public testing::TestWithParam<int32_t> {};

TEST_P(BigByteArrayBounds, OutsideOneToSizeFailsAndChangesNothing) {
    TBigByteArray a(4);
    for (int32_t i = 1; i <= 4; ++i) {
        a.Put(i, static_cast<uint8_t>(i));
    }
    EXPECT_EQ(errorText([&] { a.Get(GetParam()); }), kOutOfBounds);
    // 99 is not among the stored values 1 to 4, so a stray write would show in the comparison
    // below.
    EXPECT_THROW(a.Put(GetParam(), 99), EIndexOutOfBounds);
    EXPECT_EQ(std::vector<uint8_t>(a.Data(), a.Data() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// 0 and 5 are the direct neighbours of the valid range 1 to 4. The extremes guard the index
// arithmetic: INT32_MIN - 1 does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Indices, BigByteArrayBounds,
                         testing::Values(0, -1, 5, INT32_MAX, INT32_MIN), paramnames::ByValue{});

TEST(TBigByteArray, ImpossibleSizeReportsTheRequestedBlock) {
    // The size appears as a signed number, so a negative request must not turn into a huge
    // unsigned one.
    EXPECT_EQ(errorText([] { TBigByteArray a(-5); }),
              "error in TBigByteArray.create: Not enough contiguous memory available\r\n"
              " requested memory block: -5 bytes");
    EXPECT_THROW(TBigByteArray(-1), ENotEnoughMemory);
}

TEST(TBigByteArray, MoveLeavesSourceEmpty) {
    TBigByteArray a(3);
    a.Put(3, 7);
    TBigByteArray b(std::move(a));
    // The move has to reset the source's size; a merely unspecified state would not pass.
    EXPECT_EQ(a.Size(), 0);
    EXPECT_EQ(b.Size(), 3);
    EXPECT_EQ(b.Get(3), 7);
}

// ---- TByteArray2D ----

// 3 columns, 2 rows: row 1 = 11 12 13, row 2 = 21 22 23.
TByteArray2D matrix3x2() {
    TByteArray2D m(3, 2);
    for (int32_t r = 1; r <= 2; ++r) {
        for (int32_t c = 1; c <= 3; ++c) {
            // Each value spells its own position: row 2, column 3 holds 23.
            m.Put(c, r, static_cast<uint8_t>(10 * r + c));
        }
    }
    return m;
}

TEST(TByteArray2D, RowsAreStoredOneAfterAnother) {
    TByteArray2D m = matrix3x2();
    EXPECT_EQ(m.Cols(), 3);
    EXPECT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Array().Size(), 6);
    const uint8_t* raw = m.Array().Data();
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 6), (std::vector<uint8_t>{11, 12, 13, 21, 22, 23}));
    // Row 2 starts at offset (2 - 1) * 3 = 3, and the pointer leads into the matrix's own storage,
    // not to a copy.
    EXPECT_EQ(m.RowData(2), raw + 3);
    EXPECT_EQ(errorText([&] { m.RowData(3); }), kOutOfBounds);
    EXPECT_THROW(m.RowData(0), EIndexOutOfBounds);
}

struct LinearCase {
    int32_t col, row;
    int expected;  // -1: out of bounds
};
void PrintTo(const LinearCase& c, std::ostream* os) {
    *os << "(" << c.col << ", " << c.row << ") -> " << c.expected;
}

class MatrixLinearAddress : public testing::TestWithParam<LinearCase> {};

// The position is (row - 1) * 3 + col and must lie in 1 to 6; the column alone may leave 1 to 3.
// So (4, 1) gives 4, which is 21, and (0, 2) gives 3, which is 13.
TEST_P(MatrixLinearAddress, OnlyTheLinearPositionIsChecked) {
    const TByteArray2D m = matrix3x2();
    const LinearCase& c = GetParam();
    if (c.expected < 0) {
        EXPECT_EQ(errorText([&] { m.Get(c.col, c.row); }), kOutOfBounds);
    } else {
        EXPECT_EQ(m.Get(c.col, c.row), c.expected);
    }
}

// The small failing cases give positions 7, 0, 7 and -2. With INT32_MAX twice the position is
// about 8.6 billion, more than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(Cases, MatrixLinearAddress,
                         testing::Values(LinearCase{1, 1, 11}, LinearCase{3, 2, 23},
                                         LinearCase{4, 1, 21},  // column 1 of row 2
                                         LinearCase{0, 2, 13},  // column 3 of row 1
                                         LinearCase{4, 2, -1}, LinearCase{0, 1, -1},
                                         LinearCase{1, 3, -1}, LinearCase{1, 0, -1},
                                         LinearCase{INT32_MAX, INT32_MAX, -1},
                                         LinearCase{INT32_MIN, 1, -1}),
                         [](const auto& p) {
                             // Googletest wants unique names of letters, digits and underscores,
                             // so both coordinates go in, and a minus sign cannot stay as it is.
                             return paramnames::identifier(std::to_string(p.param.col) + "_" +
                                                           std::to_string(p.param.row));
                         });

TEST(TByteArray2D, PutOutsideTheMatrixFailsAndChangesNothing) {
    TByteArray2D m = matrix3x2();
    EXPECT_THROW(m.Put(4, 2, 0), EIndexOutOfBounds);
    EXPECT_EQ(m.Get(3, 2), 23);
}

TEST(TByteArray2D, GetRowIsAnIndependentCopy) {
    TByteArray2D m = matrix3x2();
    std::unique_ptr<TBigByteArray> row = m.GetRow(2);
    ASSERT_EQ(row->Size(), 3);
    EXPECT_EQ(std::vector<uint8_t>(row->Data(), row->Data() + 3),
              (std::vector<uint8_t>{21, 22, 23}));
    row->Put(1, 0);
    EXPECT_EQ(m.Get(1, 2), 21);
    EXPECT_THROW(m.GetRow(3), EIndexOutOfBounds);
}

TEST(TByteArray2D, SetRowReplacesExactlyOneRow) {
    TByteArray2D m = matrix3x2();
    TBigByteArray src(3);
    src.Put(1, 7);
    src.Put(2, 8);
    src.Put(3, 9);
    m.SetRow(1, src);
    const uint8_t* raw = m.Array().Data();
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 6), (std::vector<uint8_t>{7, 8, 9, 21, 22, 23}));
}

TEST(TByteArray2D, SetRowErrorsLeaveTheMatrixUnchanged) {
    TByteArray2D m = matrix3x2();
    // The length is right, so only the row number can cause the two errors below.
    TBigByteArray fits(3);
    EXPECT_EQ(errorText([&] { m.SetRow(3, fits); }), kOutOfBounds);
    EXPECT_THROW(m.SetRow(0, fits), EIndexOutOfBounds);

    TBigByteArray tooLong(4);
    try {
        // Row 1 exists, so the length alone is at fault. The index error is caught first because
        // the class matters here, not just the text.
        m.SetRow(1, tooLong);
        FAIL() << "no error";
    } catch (const EIndexOutOfBounds&) {
        FAIL() << "wrong class";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Row doesn't have equal number of elements as Matrix row");
    }
    TBigByteArray empty(0);
    // A row of length zero counts as a mismatch too, not as a request to do nothing.
    EXPECT_THROW(m.SetRow(2, empty), Exception);
    EXPECT_EQ(m.Get(1, 1), 11);
    EXPECT_EQ(m.Get(1, 2), 21);
}

TEST(TByteArray2D, SizeBeyondThirtyTwoBitsIsNotEnoughMemory) {
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits; the message must show the full
    // product.
    EXPECT_EQ(errorText([] { TByteArray2D m(65536, 65536); }),
              "error in TBigByteArray.create: Not enough contiguous memory available\r\n"
              " requested memory block: 4294967296 bytes");
    EXPECT_THROW(TByteArray2D(-1, 5), ENotEnoughMemory);
}

TEST(TByteArray2D, EmptyMatrix) {
    TByteArray2D m(0, 0);
    EXPECT_EQ(m.Cols(), 0);
    EXPECT_EQ(m.Rows(), 0);
    EXPECT_THROW(m.Get(1, 1), EIndexOutOfBounds);
}

// ---- TByteBuffer ----

TByteString bytes(std::initializer_list<uint8_t> list) {
    return TByteString(list);
}

// Values wrap after 255, so byte number i, counted from 0, holds i modulo 256.
void addCounting(TByteBuffer& buffer, int n) {
    for (int i = 0; i < n; ++i) {
        buffer.AddByte(static_cast<uint8_t>(i));
    }
}

TEST(TByteBuffer, AddByteFillsBlocksOf255AndFlushClosesTheLast) {
    TByteBuffer b;
    addCounting(b, 256);
    EXPECT_EQ(b.Size(), 256);
    // Size counts the open block as well, BlockCount only completed ones: 255 bytes are in the
    // list and one is still open.
    ASSERT_EQ(b.BlockCount(), 1);
    EXPECT_EQ(b.GetBlock(1).size(), 255u);
    EXPECT_EQ(b.LastByte(), 255);
    b.Flush();
    ASSERT_EQ(b.BlockCount(), 2);
    EXPECT_EQ(b.GetBlock(2), bytes({255}));
    EXPECT_EQ(b.Size(), 256);
    b.StartRead();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(b.ReadByte(), static_cast<uint8_t>(i)) << i;
    }
}

TEST(TByteBuffer, RemoveLastTakesACompletedBlockBack) {
    TByteBuffer b;
    addCounting(b, 256);
    b.RemoveLast();
    EXPECT_EQ(b.Size(), 255);
    EXPECT_EQ(b.BlockCount(), 1);
    // The open block is empty by now, so the completed one is reopened without its last byte: 254
    // bytes, none in the list.
    b.RemoveLast();
    EXPECT_EQ(b.Size(), 254);
    EXPECT_EQ(b.BlockCount(), 0);
    EXPECT_EQ(b.LastByte(), 253);
    // The reopened block has room for exactly one byte, so this must fill it to 255 and not start
    // another.
    b.AddByte(200);
    b.Flush();
    ASSERT_EQ(b.BlockCount(), 1);
    EXPECT_EQ(b.GetBlock(1).size(), 255u);
    EXPECT_EQ(b.GetBlock(1).back(), 200);
}

TEST(TByteBuffer, RemoveLastOnAnEmptyBufferFails) {
    TByteBuffer b;
    EXPECT_THROW(b.RemoveLast(), EListError);
    b.Flush();  // an empty block holds nothing to remove either
    EXPECT_THROW(b.RemoveLast(), EListError);
    EXPECT_EQ(b.Size(), 0);
    // Flush did store an empty block, and the failed RemoveLast left it in the list.
    EXPECT_EQ(b.BlockCount(), 1);
}

TEST(TByteBuffer, FirstAndLastByteServeTheEncoder) {
    TByteBuffer b;
    // This makes one completed block of 255 and an open one of 45. The open block starts with 255,
    // so the 0 expected below can only come from the completed one.
    addCounting(b, 300);
    EXPECT_EQ(b.FirstByte(), 0);  // first byte of the last completed block
    EXPECT_EQ(b.LastByte(), static_cast<uint8_t>(299));
    b.Clear();
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.BlockCount(), 0);
    b.AddByte(42);
    // With no completed block, the first byte comes from the open one.
    EXPECT_EQ(b.FirstByte(), 42);
    EXPECT_EQ(b.LastByte(), 42);
}

TEST(TByteBuffer, BlocksReadBackInOrderAndTheEndIsAListError) {
    TByteBuffer b;
    b.AddBlock(bytes({1, 2, 3}));
    const uint8_t two[] = {4, 5};
    b.AddBlock(two, 2);
    EXPECT_EQ(b.Size(), 5);
    EXPECT_EQ(b.BlockCount(), 2);
    b.StartRead();
    std::vector<uint8_t> got;
    for (int i = 0; i < 5; ++i) {
        got.push_back(b.ReadByte());
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // The 2 is the zero-based index of the block that would follow the two present.
    EXPECT_EQ(errorText([&] { b.ReadByte(); }), "List index out of bounds (2)");
    EXPECT_THROW(b.ReadByte(), EListError);  // stays at the end
    b.StartRead();
    EXPECT_EQ(b.ReadByte(), 1);
}

TEST(TByteBuffer, BlockListIndexErrors) {
    TByteBuffer b;
    // With no blocks, StartRead itself fails, before any byte is asked for.
    EXPECT_EQ(errorText([&] { b.StartRead(); }), "List index out of bounds (0)");
    b.AddBlock(bytes({9}));
    // The message shows the one-based argument less one, so 0 is reported as -1.
    EXPECT_EQ(errorText([&] { b.GetBlock(0); }), "List index out of bounds (-1)");
    EXPECT_EQ(errorText([&] { b.GetBlock(2); }), "List index out of bounds (1)");
    EXPECT_EQ(b.GetBlock(1), bytes({9}));
}

TEST(TByteBuffer, EmptyBlocksAreSkippedWhileReading) {
    TByteBuffer b;
    b.AddBlock(TByteString{});
    b.AddBlock(bytes({7}));
    // Two empty blocks in a row: skipping just one before reading would not reach the 8.
    b.AddBlock(TByteString{});
    b.AddBlock(TByteString{});
    b.AddBlock(bytes({8}));
    b.StartRead();
    EXPECT_EQ(b.ReadByte(), 7);
    EXPECT_EQ(b.ReadByte(), 8);
    EXPECT_THROW(b.ReadByte(), EListError);
}

}  // namespace
}  // namespace lumaq
