// Each helper against the bytes it must produce or read, with every byte of
// the value distinct so a swapped or dropped byte shows.
#include "byte_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<BYTE> Bytes(void (*put)(BYTE*, DWORD), DWORD value, size_t length) {
    std::vector<BYTE> ab(length + 1, 0xEE);
    put(ab.data(), value);
    EXPECT_EQ(ab[length], 0xEE) << "written past the field";
    ab.resize(length);
    return ab;
}

TEST(ByteOrder, FieldsAreWrittenInTheirOrder) {
    using V = std::vector<BYTE>;
    EXPECT_EQ(Bytes([](BYTE* p, DWORD v) { PutLe16(p, WORD(v)); }, 0x1234, 2), (V{0x34, 0x12}));
    EXPECT_EQ(Bytes(PutLe24, 0x99123456, 3), (V{0x56, 0x34, 0x12}));  // the top byte is dropped
    EXPECT_EQ(Bytes(PutLe32, 0x12345678, 4), (V{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Bytes([](BYTE* p, DWORD v) { PutBe16(p, WORD(v)); }, 0x1234, 2), (V{0x12, 0x34}));
    EXPECT_EQ(Bytes(PutBe32, 0x12345678, 4), (V{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(Bytes(PutLe32, 0xFEDCBA98, 4), (V{0x98, 0xBA, 0xDC, 0xFE}));
}

TEST(ByteOrder, FieldsAreReadInTheirOrder) {
    const BYTE ab[] = {0x78, 0x56, 0x34, 0xF2};
    EXPECT_EQ(GetLe16(ab), 0x5678);
    EXPECT_EQ(GetLe16(ab + 2), 0xF234);
    EXPECT_EQ(GetLe32(ab), 0xF2345678u);
}

}  // namespace
