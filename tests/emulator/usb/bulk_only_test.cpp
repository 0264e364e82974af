#include "emulator/bulk_only.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/byte_order.h"
#include "emulator/scsi.h"

namespace emulator::usb {
namespace {

std::vector<uint8_t> MakeCbw(uint32_t tag, uint32_t length, bool in, uint8_t lun,
                             std::vector<uint8_t> cdb) {
    std::vector<uint8_t> w(kCbwSize, 0);
    StoreLe(w.data(), kCbwSignature, 4);
    StoreLe(w.data() + 4, tag, 4);
    StoreLe(w.data() + 8, length, 4);
    w[12] = in ? 0x80 : 0x00;
    w[13] = lun;
    w[14] = uint8_t(cdb.size());
    std::memcpy(w.data() + 15, cdb.data(), std::min<size_t>(cdb.size(), 16));
    return w;
}

struct Csw {
    uint32_t signature, tag, residue;
    uint8_t status;
};
Csw ReadCsw(const std::vector<uint8_t>& b) {
    EXPECT_EQ(b.size(), kCswSize);
    if (b.size() != kCswSize) return {};
    return {LoadLe(b.data(), 4), LoadLe(b.data() + 4, 4), LoadLe(b.data() + 8, 4), b[12]};
}

// A firmware that answers `answer` bytes to data-in commands, takes data out
// whole, and fails what it is told to fail; it keeps what it was given.
struct FakeFirmware {
    size_t answer = 36;
    bool fail = false;
    std::vector<uint8_t> lastOut;
    DataDirection lastDir = DataDirection::None;
    uint8_t lastLun = 0xFF;
    int calls = 0;

    BulkOnlyDevice::Execute Fn() {
        return [this](uint8_t lun, const uint8_t*, size_t, DataDirection dir, uint8_t* data,
                      size_t length) {
            ++calls;
            lastLun = lun;
            lastDir = dir;
            CommandResult r;
            if (fail) {
                r.status = kStatusCheckCondition;
                return r;
            }
            if (dir == DataDirection::In) {
                r.transferred = std::min(answer, length);
                for (size_t i = 0; i < r.transferred; ++i) data[i] = uint8_t(i);
            } else if (dir == DataDirection::Out) {
                lastOut.assign(data, data + length);
                r.transferred = length;
            }
            return r;
        };
    }
};

class BulkOnlyTest : public ::testing::Test {
protected:
    FakeFirmware fw;
    BulkOnlyDevice dev{{0x0F7A, 0x6620, 0x0100, "SER1", "USB Mass Storage Controller"}, 2, fw.Fn()};

    std::vector<uint8_t> In(size_t n, PacketStatus want = PacketStatus::Ok) {
        std::vector<uint8_t> b;
        EXPECT_EQ(dev.BulkIn(n, b), want);
        return b;
    }
    void Out(const std::vector<uint8_t>& b, PacketStatus want = PacketStatus::Ok) {
        EXPECT_EQ(dev.BulkOut(b.data(), b.size()), want);
    }
    PacketStatus Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                         uint16_t length, std::vector<uint8_t>& in) {
        return dev.Control({type, request, value, index, length}, nullptr, 0, in);
    }
    void ClearHalt(uint8_t ep) {
        std::vector<uint8_t> in;
        EXPECT_EQ(Control(0x02, 0x01, 0, ep, 0, in), PacketStatus::Ok);
    }
};

TEST(CbwTest, ParsesAndRejects) {
    const std::vector<uint8_t> good = MakeCbw(7, 56, true, 1, {0x12, 0, 0, 0, 0x38, 0});
    Cbw c;
    ASSERT_EQ(ParseCbw(good.data(), good.size(), 1, c), CbwVerdict::Meaningful);
    EXPECT_EQ(c.tag, 7u);
    EXPECT_EQ(c.dataLength, 56u);
    EXPECT_TRUE(c.dataIn);
    EXPECT_EQ(c.lun, 1);
    EXPECT_EQ(c.cdbLength, 6);
    EXPECT_EQ(c.cdb[4], 0x38);

    struct Case {
        const char* what;
        size_t offset;  // byte changed; 99: length changed instead
        uint8_t value;
        CbwVerdict want;
    } cases[] = {
        {"signature", 0, 0x54, CbwVerdict::Invalid},
        {"one byte short", 99, 30, CbwVerdict::Invalid},
        {"one byte long", 99, 32, CbwVerdict::Invalid},
        {"reserved flag bit", 12, 0x81, CbwVerdict::NotMeaningful},
        {"LUN above the highest", 13, 2, CbwVerdict::NotMeaningful},
        {"reserved LUN bits", 13, 0x11, CbwVerdict::NotMeaningful},
        {"empty command block", 14, 0, CbwVerdict::NotMeaningful},
        {"17-byte command block", 14, 17, CbwVerdict::NotMeaningful},
        {"reserved length bits", 14, 0x26, CbwVerdict::NotMeaningful},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> w = good;
        if (k.offset == 99)
            w.resize(k.value, 0);
        else
            w[k.offset] = k.value;
        EXPECT_EQ(ParseCbw(w.data(), w.size(), 1, c), k.want) << k.what;
    }
    EXPECT_EQ(ParseCbw(nullptr, 31, 1, c), CbwVerdict::Invalid);
}

TEST_F(BulkOnlyTest, DescriptorsNameOneBulkOnlyInterface) {
    std::vector<uint8_t> d;
    ASSERT_EQ(Control(0x80, 0x06, 0x0100, 0, 18, d), PacketStatus::Ok);
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[8] | d[9] << 8, 0x0F7A);
    EXPECT_EQ(d[10] | d[11] << 8, 0x6620);

    ASSERT_EQ(Control(0x80, 0x06, 0x0200, 0, 255, d), PacketStatus::Ok);
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(d[2], 32);                                       // total length
    EXPECT_EQ(d[9 + 4], 2);                                    // two endpoints
    EXPECT_EQ((std::vector<uint8_t>{d[14], d[15], d[16]}),     // class, subclass, protocol
              (std::vector<uint8_t>{0x08, 0x06, 0x50}));
    EXPECT_EQ(d[18 + 2], kBulkInEndpoint);
    EXPECT_EQ(d[18 + 3], 0x02);
    EXPECT_EQ(d[25 + 2], kBulkOutEndpoint);
    EXPECT_EQ(d[25 + 4] | d[25 + 5] << 8, 512);

    // A host reading the first 9 bytes for the total gets just those.
    ASSERT_EQ(Control(0x80, 0x06, 0x0200, 0, 9, d), PacketStatus::Ok);
    EXPECT_EQ(d.size(), 9u);

    ASSERT_EQ(Control(0x80, 0x06, 0x0302, 0x0409, 255, d), PacketStatus::Ok);
    EXPECT_EQ(d, (std::vector<uint8_t>{10, 3, 'S', 0, 'E', 0, 'R', 0, '1', 0}));
    ASSERT_EQ(Control(0x80, 0x06, 0x0301, 0x0409, 255, d), PacketStatus::Ok);
    EXPECT_EQ(d[0], 2 + 2 * std::strlen("USB Mass Storage Controller"));
    EXPECT_EQ(Control(0x80, 0x06, 0x0304, 0x0409, 255, d), PacketStatus::Stall);
    EXPECT_EQ(Control(0x80, 0x06, 0x0700, 0, 255, d), PacketStatus::Stall);
}

TEST_F(BulkOnlyTest, ClassRequests) {
    std::vector<uint8_t> d;
    ASSERT_EQ(Control(0xA1, 0xFE, 0, 0, 1, d), PacketStatus::Ok);
    EXPECT_EQ(d, std::vector<uint8_t>{2});
    // Malformed forms of both are refused.
    EXPECT_EQ(Control(0xA1, 0xFE, 1, 0, 1, d), PacketStatus::Stall);
    EXPECT_EQ(Control(0x21, 0xFF, 0, 0, 1, d), PacketStatus::Stall);
    EXPECT_EQ(Control(0x21, 0xFF, 0, 0, 0, d), PacketStatus::Ok);
}

TEST_F(BulkOnlyTest, DataInCommandAndStatus) {
    Out(MakeCbw(0x1234, 36, true, 1, {0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(fw.lastLun, 1);
    EXPECT_EQ(In(512).size(), 36u);
    const Csw csw = ReadCsw(In(13));
    EXPECT_EQ(csw.signature, kCswSignature);
    EXPECT_EQ(csw.tag, 0x1234u);
    EXPECT_EQ(csw.residue, 0u);
    EXPECT_EQ(csw.status, kCswPassed);
}

// The cases of the host and the device disagreeing on the data, as the
// transport settles them: residue, halt, or a phase error.
TEST_F(BulkOnlyTest, ResiduesHaltsAndPhaseErrors) {
    // Less than asked, ending on a short packet: no halt, the rest as residue.
    fw.answer = 36;
    Out(MakeCbw(1, 192, true, 0, {0x1A, 0, 0x3F, 0, 192, 0}));
    EXPECT_EQ(In(192).size(), 36u);
    Csw csw = ReadCsw(In(13));
    EXPECT_EQ(csw.residue, 156u);
    EXPECT_EQ(csw.status, kCswPassed);

    // Less than asked, but a whole transfer of the host's: the pipe halts.
    fw.answer = 512;
    Out(MakeCbw(2, 1024, true, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
    EXPECT_EQ(In(512).size(), 512u);
    In(512, PacketStatus::Stall);
    ClearHalt(kBulkInEndpoint);
    csw = ReadCsw(In(13));
    EXPECT_EQ(csw.residue, 512u);

    // A failed data-in command: nothing to send, halt, then the status.
    fw.fail = true;
    Out(MakeCbw(3, 18, true, 0, {0x12, 0, 0, 0, 18, 0}));
    In(18, PacketStatus::Stall);
    ClearHalt(kBulkInEndpoint);
    csw = ReadCsw(In(13));
    EXPECT_EQ(csw.status, kCswFailed);
    EXPECT_EQ(csw.residue, 18u);
    fw.fail = false;

    // The host reads what the device would write: phase error, the command never run.
    const int calls = fw.calls;
    Out(MakeCbw(4, 512, true, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    In(512, PacketStatus::Stall);
    ClearHalt(kBulkInEndpoint);
    csw = ReadCsw(In(13));
    EXPECT_EQ(csw.status, kCswPhaseError);
    EXPECT_EQ(csw.tag, 4u);
    EXPECT_EQ(fw.calls, calls);

    // The host writes what the device would send: phase error on the out pipe.
    Out(MakeCbw(5, 36, false, 0, {0x12, 0, 0, 0, 36, 0}));
    Out(std::vector<uint8_t>(36), PacketStatus::Stall);
    ClearHalt(kBulkOutEndpoint);
    csw = ReadCsw(In(13));
    EXPECT_EQ(csw.status, kCswPhaseError);
    EXPECT_EQ(fw.calls, calls);
}

TEST_F(BulkOnlyTest, DataOutInPiecesThenStatus) {
    Out(MakeCbw(9, 1056, false, 0, {0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}));
    std::vector<uint8_t> a(512, 0xA5), b(512, 0x5A), c(32, 0x11);
    Out(a);
    Out(b);
    EXPECT_EQ(fw.calls, 0);  // not before the last byte is in
    Out(c);
    EXPECT_EQ(fw.calls, 1);
    EXPECT_EQ(fw.lastDir, DataDirection::Out);
    ASSERT_EQ(fw.lastOut.size(), 1056u);
    EXPECT_EQ(fw.lastOut[0], 0xA5);
    EXPECT_EQ(fw.lastOut[600], 0x5A);
    EXPECT_EQ(fw.lastOut[1055], 0x11);
    const Csw csw = ReadCsw(In(13));
    EXPECT_EQ(csw.status, kCswPassed);
    EXPECT_EQ(csw.residue, 0u);

    // A failed write used none of its data.
    fw.fail = true;
    Out(MakeCbw(10, 512, false, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    Out(std::vector<uint8_t>(512));
    const Csw failed = ReadCsw(In(13));
    EXPECT_EQ(failed.status, kCswFailed);
    EXPECT_EQ(failed.residue, 512u);
}

// An invalid wrapper halts both pipes; clearing the halts does not help
// until the class reset, after which the next command runs as usual.
TEST_F(BulkOnlyTest, InvalidCbwNeedsResetRecovery) {
    std::vector<uint8_t> junk = MakeCbw(1, 0, false, 0, {0x00});
    junk[0] = 0;
    Out(junk, PacketStatus::Stall);
    In(13, PacketStatus::Stall);
    ClearHalt(kBulkInEndpoint);
    ClearHalt(kBulkOutEndpoint);
    EXPECT_TRUE(dev.Halted(kBulkInEndpoint));
    Out(MakeCbw(2, 0, false, 0, {0x00}), PacketStatus::Stall);
    std::vector<uint8_t> st;
    ASSERT_EQ(Control(0x82, 0x00, 0, kBulkOutEndpoint, 2, st), PacketStatus::Ok);
    EXPECT_EQ(st[0], 1);

    ASSERT_EQ(Control(0x21, 0xFF, 0, 0, 0, st), PacketStatus::Ok);
    EXPECT_TRUE(dev.Halted(kBulkInEndpoint));  // the reset keeps halts for the host to clear
    ClearHalt(kBulkInEndpoint);
    ClearHalt(kBulkOutEndpoint);
    EXPECT_FALSE(dev.Halted(kBulkOutEndpoint));
    Out(MakeCbw(3, 0, false, 0, {0x00}));
    const Csw csw = ReadCsw(In(13));
    EXPECT_EQ(csw.tag, 3u);
    EXPECT_EQ(csw.status, kCswPassed);
}

TEST_F(BulkOnlyTest, OutOfTurnPacketsAndBusReset) {
    In(13, PacketStatus::Stall);  // a status read before any command
    Out(MakeCbw(1, 0, false, 0, {0x00}));
    Out(MakeCbw(2, 0, false, 0, {0x00}), PacketStatus::Stall);  // the status not read
    dev.BusReset();
    EXPECT_FALSE(dev.Halted(kBulkInEndpoint));
    Out(MakeCbw(3, 0, false, 0, {0x00}));
    EXPECT_EQ(ReadCsw(In(13)).tag, 3u);
}

}  // namespace
}  // namespace emulator::usb
