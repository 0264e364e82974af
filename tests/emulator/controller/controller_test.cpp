/*
 * Sends SCSI command blocks, both standard and vendor ones, to an emulated USB mass storage
 * controller and checks the data, byte counts and sense codes that come back. Each device test
 * makes an image in a temporary directory, opens a Controller on it and talks through a Host,
 * which pairs a controller with a unit number. A powered-up unit first answers with a unit
 * attention, so tests call Settle before they expect ordinary answers. Later parts check the
 * timing model, a device with two disk units, one image shared by two processes, and the queries
 * of a disk driver.
 */
#include "emulator/controller.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/emulator_device.h"

namespace emulator {
namespace {

using testing::Host;
using testing::MakeDevice;
using testing::Options;
using testing::TempDir;
namespace cdb = testing::cdb;

std::vector<uint8_t> Bytes(size_t n, uint8_t value) {
    return std::vector<uint8_t>(n, value);
}

class ControllerTest : public ::testing::Test {
protected:
    // Can be called again in a test to switch to another device. The host is made from
    // *controller, so it is dropped before the controller it refers to. A failed ASSERT leaves
    // only this function, which is why tests that call it wrap it in ASSERT_NO_FATAL_FAILURE.
    void Open(const FactoryOptions& options) {
        host.reset();
        controller.reset();
        // The counter gives each device a new file, so an image from an earlier Open is not
        // reused: SetUp takes dev0.img and a later Open in the same test takes dev1.img.
        path = dir.File("dev" + std::to_string(images++) + ".img");
        controller = MakeDevice(path, options);
        ASSERT_TRUE(controller);
        host = std::make_unique<Host>(Host{*controller, 0});
    }
    // The default device has two flash banks, with codes 0x73 and 0x75, and three units: unit 0 is
    // the flash disk, unit 1 a CompactFlash card and unit 2 a SmartMedia card. Many expected
    // values in the tests below follow from these settings.
    void SetUp() override {
        FactoryOptions o = Options({0x73, 0x75});
        o.layout.unitCount = 3;
        o.layout.unitKinds[1] = UnitKind::CompactFlash;
        o.layout.unitKinds[2] = UnitKind::SmartMedia;
        o.layout.cfSectors = 4096;
        o.layout.smDeviceCode = 0x73;
        Open(o);
        // This settles unit 0 only. Attention is kept for each unit, so a test that uses unit 1 or
        // 2 has to settle it first.
        host->Settle();
    }
    // Members are destroyed in reverse order: the host first, then the controller, and the
    // directory last, when this fixture no longer has the image in it open.
    TempDir dir;
    int images = 0;
    std::string path;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<Host> host;
};

// Every command: what it moves and whether it succeeds, on a factory-fresh disk.
TEST_F(ControllerTest, CommandTransfers) {
    // Page 32736 starts the last of bank 0's 1024 blocks. The writing cases stay in this block,
    // away from the pages read by the cases before them and from the CIS in block 0.
    const uint32_t lastBlockPage = 1023 * 32;
    struct Case {
        const char* name;
        testing::Cdb cdb;
        DataDirection dir;
        size_t length;
        // Can be less than length: the answer is cut to what the command block asks for and to
        // what the device has. INQUIRY asking for 36 bytes into a 56-byte buffer moves 36, and one
        // asking for 96 still moves 56.
        size_t transferred;
    };
    // The rows run in this order on one device, so effects carry over. The erase clears what the
    // page write and the fill left in the last block, and STOP UNIT has to be last because the
    // unit answers not ready afterwards.
    const Case cases[] = {
        {"TEST UNIT READY", cdb::Simple(0x00), DataDirection::None, 0, 0},
        {"INQUIRY 56", cdb::Inquiry(0x38), DataDirection::In, 56, 56},
        {"INQUIRY 36 of 56", cdb::Inquiry(36), DataDirection::In, 56, 36},
        {"INQUIRY 96 gives 56", cdb::Inquiry(96), DataDirection::In, 96, 56},
        {"READ CAPACITY", cdb::ReadCapacity(), DataDirection::In, 8, 8},
        {"REQUEST SENSE 18", cdb::RequestSense(0x12), DataDirection::In, 18, 18},
        {"REQUEST SENSE 14", cdb::RequestSense(14), DataDirection::In, 18, 14},
        {"GetBankCount 1", cdb::Simple(0xC2), DataDirection::In, 1, 1},
        {"GetBankCount as 2", cdb::Simple(0xC2), DataDirection::In, 2, 2},
        {"ReadFlashDeviceCode 1", cdb::Simple(0xF7), DataDirection::In, 1, 1},
        {"ReadFlashDeviceCode as 2", cdb::Simple(0xF7), DataDirection::In, 2, 2},
        {"GetCisPageNumber", cdb::Simple(0xC3), DataDirection::In, 4, 4},
        {"ReadControllerInfo", cdb::ControllerInfo(), DataDirection::In, 16, 16},
        {"ReadFlashPage", cdb::ReadPage(64, 32), DataDirection::In, 528, 528},
        {"ReadFlashData block", cdb::ReadData(64, 32, 32), DataDirection::In, 16384, 16384},
        {"ReadFlashSpare block", cdb::ReadSpare(64, 32), DataDirection::In, 512, 512},
        {"WriteFlashPage", cdb::WritePage(lastBlockPage, 32), DataDirection::Out, 528, 528},
        {"FillFlashPages", cdb::Fill(lastBlockPage + 1, 2, 0x55), DataDirection::None, 0, 0},
        {"EraseFlashBlock", cdb::Erase(lastBlockPage), DataDirection::None, 0, 0},
        {"MarkFlashBlockBad", cdb::MarkBad(lastBlockPage, 32), DataDirection::None, 0, 0},
        {"SelectBank", cdb::SelectBank(0), DataDirection::None, 0, 0},
        {"ReloadFlashTables", cdb::Simple(0xC4), DataDirection::None, 0, 0},
        {"SetMediaMode", cdb::SetMediaMode(3), DataDirection::None, 0, 0},
        {"READ(10)", cdb::Read10(10, 2), DataDirection::In, 1024, 1024},
        {"WRITE(10)", cdb::Write10(10, 2), DataDirection::Out, 1024, 1024},
        {"STOP UNIT", cdb::StopUnit(), DataDirection::None, 0, 0},
    };
    for (const Case& c : cases) {
        // Eight guard bytes follow the part the host offers. They also make buffer[c.length] a
        // valid element when length is 0.
        std::vector<uint8_t> buffer(c.length + 8, 0xEE);
        const CommandResult r = host->Run(c.cdb, c.dir, buffer.data(), c.length);
        // The sense key is printed because it tells at once whether a failure is a refusal, a
        // leftover attention or a unit that is not ready.
        EXPECT_TRUE(r.Good()) << c.name << " sense key " << int(r.SenseKey());
        EXPECT_EQ(r.transferred, c.transferred) << c.name;
        // Nothing is ever written past the host's buffer.
        EXPECT_EQ(buffer[c.length], 0xEE) << c.name;
    }
}

// A transfer of no sectors moves nothing and is no error, with or without a
// buffer, on the flash disk, a sector-store card and a SmartMedia card.
TEST_F(ControllerTest, ZeroSectorTransfersOnEveryUnit) {
    // Units 0, 1 and 2 are the disk, the CompactFlash card and the SmartMedia card of SetUp, so
    // the same request goes through three kinds of storage.
    for (uint8_t lun = 0; lun < 3; ++lun) {
        host->lun = lun;
        host->Settle();
        uint8_t byte = 0xEE;
        for (bool write : {false, true}) {
            const testing::Cdb c = write ? cdb::Write10(5, 0) : cdb::Read10(5, 0);
            const DataDirection dir = write ? DataDirection::Out : DataDirection::In;
            // Both a null pointer and a real one are tried with length 0, since a host may send
            // either when there is no data stage.
            for (uint8_t* data : {static_cast<uint8_t*>(nullptr), &byte}) {
                const CommandResult r = host->Run(c, dir, data, 0);
                EXPECT_TRUE(r.Good()) << "lun " << int(lun) << " write " << write;
                EXPECT_EQ(r.transferred, 0u);
            }
        }
        EXPECT_EQ(byte, 0xEE);
    }
}

// Bank count and device code are one-byte answers, but a host may ask for two bytes. The value
// then comes first and a zero follows: two banks read as 2, 0. Asked for one byte, the device code
// of bank 0 comes back alone as 0x73.
TEST_F(ControllerTest, OneByteAnswersPadTheSecondByte) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(host->In(cdb::Simple(0xC2), out, 2).Good());
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 0}));
    ASSERT_TRUE(host->In(cdb::Simple(0xF7), out, 1).Good());
    EXPECT_EQ(out, (std::vector<uint8_t>{0x73}));
}

// The effects the low-level format relies on, each checked by reading back.
TEST_F(ControllerTest, FlashEffects) {
    // Page 6400 opens block 200. The steps below build on each other in this block: write, fill,
    // erase, then mark bad, each starting from what the last one left.
    const uint32_t page = 200 * 32;
    std::vector<uint8_t> out;

    // Write then read gives the same 528 bytes; the second page field decodes the same page.
    std::vector<uint8_t> raw(kRawPageSize);
    // The value wraps at 256 and, as 7 is odd, repeats only after 256 bytes, so bytes that are
    // shifted or swapped show up in the comparison.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7);
    ASSERT_TRUE(host->Out(cdb::WritePage(page + 3, 32), raw).Good());
    EXPECT_EQ(host->Page(page + 3), raw);

    // Fill: data and spare read back as the fill byte.
    ASSERT_TRUE(host->Run(cdb::Fill(page + 4, 2, 0xAA)).Good());
    // Data and spare are read by separate commands: two pages give 2 * 512 = 1024 data bytes here
    // and 2 * 16 = 32 spare bytes below. Together they make the 528 bytes of a raw page.
    ASSERT_TRUE(host->In(cdb::ReadData(page + 4, 2, 32), out, 1024).Good());
    EXPECT_EQ(out, Bytes(1024, 0xAA));
    ASSERT_TRUE(host->In(cdb::ReadSpare(page + 4, 2), out, 32).Good());
    EXPECT_EQ(out, Bytes(32, 0xAA));

    // Erase: every page of the block is FFh in data and spare.
    ASSERT_TRUE(host->Run(cdb::Erase(page)).Good());
    // Reading all 32 pages covers page + 3, written above, and page + 4 and page + 5, filled
    // above, so the erase is tested on pages that really held data.
    ASSERT_TRUE(host->In(cdb::ReadData(page, 32, 32), out, 32 * 512).Good());
    EXPECT_EQ(out, Bytes(32 * 512, 0xFF));
    ASSERT_TRUE(host->In(cdb::ReadSpare(page, 32), out, 32 * 16).Good());
    EXPECT_EQ(out, Bytes(32 * 16, 0xFF));

    // Mark bad: the first six spare bytes of the first page are no longer all FFh.
    ASSERT_TRUE(host->Run(cdb::MarkBad(page, 32)).Good());
    ASSERT_TRUE(host->In(cdb::ReadSpare(page, 1), out, 16).Good());
    // Only a difference from all FFh is required, so the test does not depend on the value the
    // device uses as its mark.
    EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + 6), Bytes(6, 0xFF));

    // A second write of the same page ANDs into what is there.
    ASSERT_TRUE(host->Out(cdb::WritePage(page + 3 + 32, 32), Bytes(528, 0xF0)).Good());
    // Programming NAND flash can clear bits but not set them; only an erase sets them again. So
    // 0xF0 followed by 0x3C leaves 0xF0 & 0x3C = 0x30. The page lies in block 201, because block
    // 200 now carries a bad mark.
    ASSERT_TRUE(host->Out(cdb::WritePage(page + 3 + 32, 32), Bytes(528, 0x3C)).Good());
    EXPECT_EQ(host->Page(page + 3 + 32), Bytes(528, 0x30));
}

// Page numbers count from the start of the selected bank, and the selection holds until the next
// SelectBank. The test writes to bank 1, then looks at the same page numbers in bank 0.
TEST_F(ControllerTest, SelectBankAddressesThatBank) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(host->Run(cdb::SelectBank(1)).Good());
    ASSERT_TRUE(host->In(cdb::Simple(0xF7), out, 1).Good());
    EXPECT_EQ(out[0], 0x75);
    // 0x75 has 2048 blocks: a page beyond bank 0's 1024 blocks exists only here.
    ASSERT_TRUE(host->Out(cdb::WritePage(1500 * 32, 32), Bytes(528, 0x11)).Good());
    // Page 160 exists in both banks. Writing it here and finding it still FFh in bank 0 shows that
    // the two banks do not share storage.
    ASSERT_TRUE(host->Out(cdb::WritePage(5 * 32, 32), Bytes(528, 0x22)).Good());
    ASSERT_TRUE(host->Run(cdb::SelectBank(0)).Good());
    EXPECT_EQ(host->Page(5 * 32), Bytes(528, 0xFF));
    // Page 48000 is valid in bank 1 but past bank 0's limit of 1024 * 32 = 32768 pages, so the
    // same command that would work there is refused here.
    EXPECT_EQ(host->In(cdb::ReadPage(1500 * 32, 32), out, 528).SenseKey(), sense::kIllegalRequest);
    ASSERT_TRUE(host->Run(cdb::SelectBank(1)).Good());
    EXPECT_EQ(host->Page(5 * 32), Bytes(528, 0x22));
    // Banks are numbered from 0, so with two of them 2 is the first number out of range.
    EXPECT_EQ(host->Run(cdb::SelectBank(2)).Asc(), sense::kInvalidField);
}

TEST_F(ControllerTest, PageFieldsDecodeAtTheirWidths) {
    // Block 3 at 32 pages per block is page 96: 60h 00h 00h 00h in bytes 2-5.
    const testing::Cdb erase = cdb::Erase(3 * 32);
    // The page number is stored low byte first: 3 * 32 = 96 = 0x60 sits entirely in byte 2.
    EXPECT_EQ(erase[2], 0x60);
    // Zeros go to the first and last page of block 3, which are 96 and 127, and to the pages just
    // outside it, 95 and 128. After the erase the inner two must read FFh and the outer two 00h,
    // which pins down both ends of the erased range.
    ASSERT_TRUE(host->Out(cdb::WritePage(95, 32), Bytes(528, 0)).Good());
    ASSERT_TRUE(host->Out(cdb::WritePage(96, 32), Bytes(528, 0)).Good());
    ASSERT_TRUE(host->Out(cdb::WritePage(127, 32), Bytes(528, 0)).Good());
    ASSERT_TRUE(host->Out(cdb::WritePage(128, 32), Bytes(528, 0)).Good());
    ASSERT_TRUE(host->Run(erase).Good());
    EXPECT_EQ(host->Page(95), Bytes(528, 0x00));
    EXPECT_EQ(host->Page(96), Bytes(528, 0xFF));
    EXPECT_EQ(host->Page(127), Bytes(528, 0xFF));
    EXPECT_EQ(host->Page(128), Bytes(528, 0x00));

    // The read commands carry 24 bits of page: byte 5 is the count, never page bits.
    for (uint8_t opcode : {uint8_t(0xE8), uint8_t(0xFA), uint8_t(0xF3)}) {
        // Bytes 2 to 4 hold page 0x60 and byte 5 holds a count of 1. If byte 5 were taken as page
        // bits, the page would be 0x01000060, far beyond the chip, and the read would fail.
        testing::Cdb c{opcode, 32, 0x60, 0x00, 0x00, 0x01};
        std::vector<uint8_t> out;
        // The three opcodes return different parts of a page: 528 bytes for data with spare, 512
        // for data alone and 16 for spare alone.
        const size_t size = opcode == 0xE8 ? 528 : opcode == 0xFA ? 512 : 16;
        ASSERT_TRUE(host->In(c, out, size).Good()) << int(opcode);
        EXPECT_EQ(out, Bytes(size, 0xFF)) << int(opcode);
        // 0x5F is page 95, which still holds zeros. Moving one page down changes the answer from
        // FFh to 00h, so a read that is off by one page cannot pass.
        c[2] = 0x5F;
        ASSERT_TRUE(host->In(c, out, size).Good()) << int(opcode);
        EXPECT_EQ(out, Bytes(size, 0x00)) << int(opcode);
    }
}

TEST_F(ControllerTest, SenseAnswers) {
    struct Case {
        const char* name;
        testing::Cdb cdb;
        DataDirection dir;
        size_t length;
        uint8_t key, asc;
    };
    // The values sit just outside a limit where that is easy to do: page 1024 * 32 = 32768 is the
    // first one past bank 0, and a read of two pages needs 1024 bytes but is offered 512.
    const Case cases[] = {
        {"unknown opcode", cdb::Simple(0x55), DataDirection::None, 0, sense::kIllegalRequest,
         sense::kInvalidOpcode},
        {"controller info with a bad field", testing::Cdb{0xFF, 0x01}, DataDirection::In, 16,
         sense::kIllegalRequest, sense::kInvalidField},
        {"bank that is not there", cdb::SelectBank(8), DataDirection::None, 0,
         sense::kIllegalRequest, sense::kInvalidField},
        {"page beyond the chip", cdb::ReadPage(1024 * 32, 32), DataDirection::In, 528,
         sense::kIllegalRequest, sense::kInvalidField},
        {"sector beyond the capacity", cdb::Read10(1u << 30, 1), DataDirection::In, 512,
         sense::kIllegalRequest, sense::kLbaOutOfRange},
        {"data buffer too short", cdb::ReadData(0, 2, 32), DataDirection::In, 512,
         sense::kIllegalRequest, sense::kInvalidField},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.length);
        const CommandResult r = host->Run(c.cdb, c.dir, buffer.data(), c.length);
        // The sense data comes with the failed result itself, so key and code can be checked
        // before any REQUEST SENSE is sent.
        EXPECT_EQ(r.status, kStatusCheckCondition) << c.name;
        EXPECT_EQ(r.SenseKey(), c.key) << c.name;
        EXPECT_EQ(r.Asc(), c.asc) << c.name;
        // REQUEST SENSE reports the same, once.
        std::vector<uint8_t> s;
        // The device also keeps the sense for a later REQUEST SENSE. In the fixed format, 0x70 in
        // byte 0 means a current error, the low four bits of byte 2 are the key and byte 12 is the
        // additional code.
        ASSERT_TRUE(host->In(cdb::RequestSense(), s, 18).Good());
        EXPECT_EQ(s[0], 0x70);
        EXPECT_EQ(s[2] & 0x0F, c.key) << c.name;
        EXPECT_EQ(s[12], c.asc) << c.name;
        // The first REQUEST SENSE used up the stored sense, so the second finds none. This also
        // leaves nothing behind for the next row.
        ASSERT_TRUE(host->In(cdb::RequestSense(), s, 18).Good());
        EXPECT_EQ(s[2] & 0x0F, sense::kNoSense) << c.name;
    }
}

// SetUp has already settled unit 0, so the power cycle is needed to make the attention pending
// again on all three units. Reporting it to one unit's host does not clear it for the others.
TEST_F(ControllerTest, UnitAttentionAfterPowerUpOncePerUnit) {
    controller->PowerCycle();
    for (uint8_t lun : {0, 1, 2}) {
        Host h{*controller, lun};
        std::vector<uint8_t> out;
        // INQUIRY passes a pending attention by; REQUEST SENSE then reports it.
        EXPECT_TRUE(h.In(cdb::Inquiry(), out, 56).Good());
        // TEST UNIT READY fails once with the attention, and that report clears it, so the same
        // command succeeds right after.
        const CommandResult first = h.Run(cdb::Simple(0x00));
        EXPECT_EQ(first.SenseKey(), sense::kUnitAttention) << int(lun);
        EXPECT_EQ(first.Asc(), sense::kPowerOnReset);
        EXPECT_TRUE(h.Run(cdb::Simple(0x00)).Good()) << int(lun);
    }
}

// After a stop, even a START STOP UNIT command with the start bit set (1 in byte 4) is answered
// not ready. Power is what brings the unit back.
TEST_F(ControllerTest, StopUnitLastsUntilPowerCycle) {
    ASSERT_TRUE(host->Run(cdb::StopUnit()).Good());
    for (const testing::Cdb& c : {cdb::Simple(0x00), testing::Cdb{0x1B, 0, 0, 0, 1}}) {
        const CommandResult r = host->Run(c);
        EXPECT_EQ(r.SenseKey(), sense::kNotReady);
    }
    controller->PowerCycle();
    // The power cycle raises a new attention, which has to be cleared before TEST UNIT READY can
    // succeed.
    host->Settle();
    EXPECT_TRUE(host->Run(cdb::Simple(0x00)).Good());
}

TEST_F(ControllerTest, WriteProtectRefusesEveryWrite) {
    const Image& image = controller->GetImage();
    // The switch works from the next command on, with no reopening and no power cycle.
    ASSERT_TRUE(image.SetWriteProtect(UnitKind::Disk, true));
    // Block 900 has not been written, so it must still read FFh at the end if every command aimed
    // at it was refused.
    const uint32_t page = 900 * 32;
    struct Case {
        const char* name;
        testing::Cdb cdb;
        DataDirection dir;
        size_t length;
    };
    const Case cases[] = {
        {"WRITE(10)", cdb::Write10(0, 1), DataDirection::Out, 512},
        {"WriteFlashPage", cdb::WritePage(page, 32), DataDirection::Out, 528},
        {"FillFlashPages", cdb::Fill(page, 1, 0), DataDirection::None, 0},
        {"EraseFlashBlock", cdb::Erase(page), DataDirection::None, 0},
        {"MarkFlashBlockBad", cdb::MarkBad(page, 32), DataDirection::None, 0},
    };
    for (const Case& c : cases) {
        // The data is all zeros because a write that got through would clear bits and so show up
        // in the final comparison with FFh.
        std::vector<uint8_t> buffer(c.length, 0);
        const CommandResult r = host->Run(c.cdb, c.dir, buffer.data(), c.length);
        EXPECT_EQ(r.SenseKey(), sense::kDataProtect) << c.name;
    }
    // The controller's flash is protected also when a card unit asks.
    Host cardUnit{*controller, 1};
    // Without this the pending power-on attention would be reported in place of the write-protect
    // error.
    cardUnit.Settle();
    EXPECT_EQ(cardUnit.Run(cdb::Erase(page)).SenseKey(), sense::kDataProtect);
    EXPECT_EQ(host->Page(page), Bytes(528, 0xFF));
    // Reads still work.
    std::vector<uint8_t> out;
    EXPECT_TRUE(host->In(cdb::Read10(0, 1), out, 512).Good());
    // With the switch off again the same kind of write succeeds, so the refusals above came from
    // the switch and nothing else.
    image.SetWriteProtect(UnitKind::Disk, false);
    EXPECT_TRUE(host->Out(cdb::Write10(0, 1), Bytes(512, 1)).Good());
}

// Follows a card out of its slot and back in. The two card kinds differ: vendor flash commands
// sent to the CompactFlash unit reach the controller's own flash, while on the SmartMedia unit
// they address the card and fail when it is gone.
TEST_F(ControllerTest, CardSlotsAnswerNotReadyAndAttention) {
    const Image& image = controller->GetImage();
    Host card{*controller, 1};
    card.Settle();
    EXPECT_TRUE(card.Run(cdb::Simple(0x00)).Good());

    ASSERT_TRUE(image.SetCardPresent(SlotId::CompactFlash, false));
    CommandResult r = card.Run(cdb::Simple(0x00));
    EXPECT_EQ(r.SenseKey(), sense::kNotReady);
    EXPECT_EQ(r.Asc(), sense::kMediumNotPresent);
    // The controller's own flash still answers through the card unit.
    std::vector<uint8_t> out;
    EXPECT_TRUE(card.In(cdb::Simple(0xC2), out, 1).Good());

    ASSERT_TRUE(image.SetCardPresent(SlotId::CompactFlash, true));
    // Putting the card back raises one attention with the code for a changed medium, not the
    // power-on code, so the host knows to read the card's data afresh.
    r = card.Run(cdb::Simple(0x00));
    EXPECT_EQ(r.SenseKey(), sense::kUnitAttention);
    EXPECT_EQ(r.Asc(), sense::kMediumChanged);
    EXPECT_TRUE(card.Run(cdb::Simple(0x00)).Good());
    // The disk did not see the card change.
    EXPECT_TRUE(host->Run(cdb::Simple(0x00)).Good());

    // An empty SmartMedia slot: the card's flash is not there, the
    // controller's information is.
    Host sm{*controller, 2};
    sm.Settle();
    ASSERT_TRUE(image.SetCardPresent(SlotId::SmartMedia, false));
    r = sm.In(cdb::Simple(0xC2), out, 1);
    EXPECT_EQ(r.SenseKey(), sense::kNotReady);
    EXPECT_EQ(r.Asc(), sense::kMediumNotPresent);
    ASSERT_TRUE(sm.In(cdb::ControllerInfo(), out, 16).Good());
    // 5 is the first information byte when the layout does not set controllerInfo0; the options
    // test below sets it to 4 and reads 4 back.
    EXPECT_EQ(out[0], 5);
}

// Here the slot is empty from the start, since no smDeviceCode is given, and the SmartMedia unit
// is the only unit. Information about the controller must still be answered, while the bank count,
// which concerns the card, is not ready.
TEST_F(ControllerTest, ASmartMediaUnitWithNoCardFittedAnswersTheControllerInformation) {
    FactoryOptions o = Options({0x73});
    o.layout.unitCount = 1;
    o.layout.unitKinds[0] = UnitKind::SmartMedia;
    ASSERT_NO_FATAL_FAILURE(Open(o));
    host->Settle();
    std::vector<uint8_t> out;
    ASSERT_TRUE(host->In(cdb::ControllerInfo(), out, 16).Good());
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(host->In(cdb::Simple(0xC2), out, 1).SenseKey(), sense::kNotReady);
}

// With the power off the unit is not ready, with a different additional code from that of an empty
// slot. Switching it on counts as a power-up and gives exactly one attention.
TEST_F(ControllerTest, PowerSwitch) {
    const Image& image = controller->GetImage();
    image.SetPower(false);
    CommandResult r = host->Run(cdb::Simple(0x00));
    EXPECT_EQ(r.SenseKey(), sense::kNotReady);
    EXPECT_EQ(r.Asc(), sense::kNotReadyCause);
    image.SetPower(true);
    r = host->Run(cdb::Simple(0x00));
    EXPECT_EQ(r.SenseKey(), sense::kUnitAttention);
    EXPECT_TRUE(host->Run(cdb::Simple(0x00)).Good());
}

TEST_F(ControllerTest, FaultKindsSurfaceAsMediumErrors) {
    // Faults are set per block through this chip object and act on the commands the controller
    // runs afterwards. Each block gets one kind of fault, so the results cannot mix. Commands take
    // pages, hence the block number times 32 below.
    NandChip bank0 = controller->GetImage().Bank(0, nullptr);
    bank0.SetFaults(700, kFaultEraseFails);
    bank0.SetFaults(701, kFaultProgramFails);
    bank0.SetFaults(702, kFaultMarkBadFails);
    bank0.SetFaults(703, kFaultStuckBits);
    CommandResult r = host->Run(cdb::Erase(700 * 32));
    EXPECT_EQ(r.SenseKey(), sense::kMediumError);
    EXPECT_EQ(r.Asc(), sense::kEraseFailure);
    EXPECT_EQ(host->Out(cdb::WritePage(701 * 32, 32), Bytes(528, 0)).SenseKey(),
              sense::kMediumError);
    // A fill programs pages as a write does, so the program fault in block 701 has to stop it too.
    EXPECT_EQ(host->Run(cdb::Fill(701 * 32, 1, 0x55)).SenseKey(), sense::kMediumError);
    // Marking succeeds but does not take: the host sees it only by reading back.
    EXPECT_TRUE(host->Run(cdb::MarkBad(702 * 32, 32)).Good());
    std::vector<uint8_t> out;
    ASSERT_TRUE(host->In(cdb::ReadSpare(702 * 32, 1), out, 16).Good());
    // The spare bytes still read FFh although the mark command reported success, so the block
    // would still pass as good.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), Bytes(6, 0xFF));
    EXPECT_TRUE(host->Run(cdb::Fill(703 * 32, 1, 0x00)).Good());
    ASSERT_TRUE(host->In(cdb::ReadData(703 * 32, 1, 32), out, 512).Good());
    // Stuck bits do not make the command fail either. The fill with 00h is reported as good, and
    // the bits in kStuckMask read back as ones.
    EXPECT_EQ(out[0], kStuckMask);
}

// The identity is built from parts: bytes 8 to 31 hold the eight-character vendor and the
// sixteen-character product, bytes 36 and 37 the layout's signature, here Z7, and bytes 38 and 39
// two letters for the kind of unit. No Settle is needed, as INQUIRY does not report a pending
// attention.
TEST_F(ControllerTest, InquiryIdentityAndKinds) {
    const char* kinds[] = {"DS", "CF", "SM"};
    for (uint8_t lun = 0; lun < 3; ++lun) {
        Host h{*controller, lun};
        std::vector<uint8_t> out;
        ASSERT_TRUE(h.In(cdb::Inquiry(), out, 56).Good());
        EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 32), "GENERIC USB Mass Storage");
        EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), std::string("Z7") + kinds[lun]);
        EXPECT_EQ(out[40], 'K');
    }
    // The device has units 0 to 2, so 3 is the first one missing. Even INQUIRY is refused there.
    Host missing{*controller, 3};
    std::vector<uint8_t> out;
    EXPECT_EQ(missing.In(cdb::Inquiry(), out, 56).Asc(), sense::kLunNotSupported);
}

// Options of the device, one image each.
TEST_F(ControllerTest, DeviceOptions) {
    FactoryOptions o = Options({0x76});
    o.layout.signature[0] = 'J';
    o.layout.signature[1] = 'X';
    o.layout.controllerInfo0 = 4;
    // The reported count is independent of the real number of banks: this device has one bank and
    // answers 12, and SelectBank(1) still fails below.
    o.layout.reportedBanks = 12;
    o.layout.unitCount = 2;
    o.layout.unitKinds[1] = UnitKind::Unknown;
    ASSERT_NO_FATAL_FAILURE(Open(o));
    host->Settle();
    std::vector<uint8_t> out;
    ASSERT_TRUE(host->In(cdb::Inquiry(), out, 56).Good());
    EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "JXDS");
    ASSERT_TRUE(host->In(cdb::ControllerInfo(), out, 16).Good());
    EXPECT_EQ(out[0], 4);
    ASSERT_TRUE(host->In(cdb::Simple(0xC2), out, 1).Good());
    EXPECT_EQ(out[0], 12);
    EXPECT_FALSE(host->Run(cdb::SelectBank(1)).Good());
    Host odd{*controller, 1};
    ASSERT_TRUE(odd.In(cdb::Inquiry(), out, 56).Good());
    // A unit of unknown kind still answers INQUIRY, with XX where the kind letters go.
    EXPECT_EQ(std::string(out.begin() + 38, out.begin() + 40), "XX");

    o = Options({0x73});
    o.layout.unitCount = 1;
    o.layout.unitKinds[0] = UnitKind::CompactFlash;
    o.layout.cfSectors = 1000;
    // With this option unit numbers beyond unitCount answer like the configured unit. There is one
    // unit, yet 0, 1 and 5 all identify themselves as Z7CF.
    o.layout.unitsAlike = true;
    ASSERT_NO_FATAL_FAILURE(Open(o));
    for (uint8_t lun : {0, 1, 5}) {
        Host h{*controller, lun};
        ASSERT_TRUE(h.In(cdb::Inquiry(), out, 56).Good()) << int(lun);
        EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "Z7CF");
    }
}

TEST_F(ControllerTest, CisPageLocation) {
    // Factory-fresh: block 0 of bank 0; the vendor page follows with the marker.
    EXPECT_EQ(host->CisPage(), 0u);
    // This copy of the factory page is kept because block 0 is erased below. It is then written to
    // other places to see which of them the search accepts.
    const std::vector<uint8_t> cis = host->Page(0);
    EXPECT_EQ(std::string(cis.begin(), cis.begin() + 4), "USBC");
    const std::vector<uint8_t> vendor = host->Page(1);
    EXPECT_EQ(std::string(vendor.begin(), vendor.begin() + 4), "USBC");
    EXPECT_TRUE(std::equal(kDeviceMarker.begin(), kDeviceMarker.end(), vendor.begin() + 104));
    std::vector<uint8_t> out;
    ASSERT_TRUE(host->In(cdb::ControllerInfo(), out, 16).Good());
    EXPECT_EQ(out[0], 5);

    // The number stays until the tables are reloaded.
    ASSERT_TRUE(host->Run(cdb::Erase(0)).Good());
    // The answer is a stored number, not a fresh look at the flash, so it stays 0 although the
    // page is now blank.
    EXPECT_EQ(host->CisPage(), 0u);
    ASSERT_TRUE(host->Run(cdb::Simple(0xC4)).Good());
    // All ones is the answer when the search finds no CIS.
    EXPECT_EQ(host->CisPage(), 0xFFFFFFFFu);

    // Only the first page of the first block without a bad mark is looked
    // at: a CIS in block 5 is not found while block 0 is erased, nor one in a
    // marked block, nor one on the second page of the first good block.
    std::vector<uint8_t> page = cis;
    // Page 160 is the first page of block 5. Block 0 is blank but has no bad mark, so the search
    // stops there and does not get this far.
    ASSERT_TRUE(host->Out(cdb::WritePage(5 * 32, 32), page).Good());
    ASSERT_TRUE(host->Run(cdb::Simple(0xC4)).Good());
    EXPECT_EQ(host->CisPage(), 0xFFFFFFFFu);
    ASSERT_TRUE(host->Out(cdb::WritePage(2 * 32, 32), page).Good());
    // Marking blocks 0 to 4 makes block 5 the first good one, so its page 5 * 32 = 160 is found.
    // The copy in block 2 is passed over because that block is now marked.
    for (uint32_t block = 0; block < 5; ++block)
        ASSERT_TRUE(host->Run(cdb::MarkBad(block * 32, 32)).Good());
    ASSERT_TRUE(host->Run(cdb::Simple(0xC4)).Good());
    EXPECT_EQ(host->CisPage(), 5u * 32);
    ASSERT_TRUE(host->Run(cdb::Erase(5 * 32)).Good());
    // The erase left block 5 unmarked, so it is still the block that is looked at. Its first page
    // is blank and the copy is on page 161, which is not considered.
    ASSERT_TRUE(host->Out(cdb::WritePage(5 * 32 + 1, 32), page).Good());
    ASSERT_TRUE(host->Run(cdb::Simple(0xC4)).Good());
    EXPECT_EQ(host->CisPage(), 0xFFFFFFFFu);
}

// A second opener runs the same device: one firmware state, commands in turn.
// Only a rewrite of the image waits until nobody runs it.
TEST_F(ControllerTest, OpenersShareOneDeviceAndRewritesWait) {
    std::string error;
    Image::Failure failure = Image::Failure::None;
    auto second = Controller::Open(path, error, &failure);
    ASSERT_TRUE(second) << error;
    Host other{*second, 0};
    // No second power-up: the settled units raise no new attention.
    EXPECT_TRUE(other.Run(cdb::Simple(0x00)).Good());
    // A sense left by one opener is what the other's REQUEST SENSE reads.
    EXPECT_FALSE(host->Run(cdb::Simple(0x77)).Good());
    std::vector<uint8_t> sense;
    ASSERT_TRUE(other.In(cdb::RequestSense(), sense, 18).Good());
    // The failed opcode was sent through the first controller and its sense is read through the
    // second, so the state belongs to the device and not to the object that opened it.
    EXPECT_EQ(sense[2], sense::kIllegalRequest);
    EXPECT_EQ(sense[12], sense::kInvalidOpcode);

    // Exclusive access is refused while any opener runs the device. The failure value lets a
    // caller tell a busy image from a missing one, which is checked next.
    EXPECT_EQ(Image::Open(path, Image::Access::Exclusive, error, &failure), nullptr);
    EXPECT_NE(error.find("busy"), std::string::npos) << error;
    EXPECT_EQ(failure, Image::Failure::Busy);
    EXPECT_EQ(Controller::Open(path + ".none", error, &failure), nullptr);
    EXPECT_EQ(failure, Image::Failure::Missing);
    // Read-only access is not held up by running openers.
    auto look = Image::Open(path, Image::Access::ReadOnly, error);
    EXPECT_NE(look, nullptr) << error;
    host.reset();
    controller.reset();
    EXPECT_EQ(Image::Open(path, Image::Access::Exclusive, error), nullptr);  // second runs it
    // This was the last controller on the image, so exclusive access becomes possible. The host
    // named other was made from it and must not be used from here on.
    second.reset();
    auto rewrite = Image::Open(path, Image::Access::Exclusive, error);
    ASSERT_TRUE(rewrite) << error;
    // The exclusion works both ways: while the rewrite is open, the device cannot be started.
    EXPECT_EQ(Controller::Open(path, error, &failure), nullptr);
    EXPECT_EQ(failure, Image::Failure::Busy);
    rewrite.reset();
    // The next opener alone finds a device just plugged in.
    controller = Controller::Open(path, error);
    ASSERT_TRUE(controller) << error;
    Host fresh{*controller, 0};
    // All earlier openers were gone, so this opening is a new power-up and the attention is back,
    // unlike for the second opener above.
    EXPECT_EQ(fresh.Run(cdb::Simple(0x00)).SenseKey(), sense::kUnitAttention);
}

// A plug-in that two openers both learn of powers the device up once.
TEST_F(ControllerTest, OnePowerUpForEachPlugIn) {
    std::string error;
    auto second = Controller::Open(path, error);
    ASSERT_TRUE(second) << error;
    Host other{*second, 0};
    // The number identifies one plug-in. The first controller to report 7 powers the device up;
    // the second reporting 7 changes nothing, so neither host sees another attention. 8 is a new
    // number and starts the round again.
    for (uint32_t plugIn : {7u, 8u}) {
        controller->PluggedIn(plugIn);
        EXPECT_EQ(host->Run(cdb::Simple(0x00)).SenseKey(), sense::kUnitAttention) << plugIn;
        second->PluggedIn(plugIn);
        EXPECT_TRUE(other.Run(cdb::Simple(0x00)).Good()) << plugIn;
        EXPECT_TRUE(host->Run(cdb::Simple(0x00)).Good()) << plugIn;
    }
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

// Costs add up as pending time until Settle brings it back to zero. In Usb20 mode a command and an
// erase come to 375,000 + 2,000,000 = 2,375,000 ns. The erase costs the same in both USB modes,
// and with timing off nothing is charged.
TEST(Timing, CostOfEachOperationByMode) {
    struct Case {
        TimingMode mode;
        uint64_t commandNs, eraseNs;
    };
    for (const Case& c :
         {Case{TimingMode::Off, 0, 0}, Case{TimingMode::Usb11, 3'000'000, 2'000'000},
          Case{TimingMode::Usb20, 375'000, 2'000'000}}) {
        Timing t(c.mode);
        t.UsbCommand(0);
        EXPECT_EQ(t.PendingNanoseconds(), c.commandNs);
        t.BlockErase();
        EXPECT_EQ(t.PendingNanoseconds(), c.commandNs + c.eraseNs);
        t.Settle();
        EXPECT_EQ(t.PendingNanoseconds(), 0u);
    }
}

// The device's time is spent in the calling thread, a few milliseconds at a
// time: a run of commands takes its modelled time, less at most what the host
// may run ahead, in a few sleeps.
TEST(Timing, SpentInTheCallingThreadInFewSleeps) {
    TempDir dir;
    FactoryOptions o = Options({0x73});
    o.layout.timing = TimingMode::Usb20;
    auto controller = MakeDevice(dir.File("slow.img"), o);
    ASSERT_TRUE(controller);
    Host host{*controller, 0};
    host.Settle();
    // These counters are totals for the class, not for this device, so the test takes them before
    // the run and compares differences. They are read after Settle to keep its commands out of the
    // result.
    const uint64_t sleeps = Timing::Sleeps(), modelled = Timing::ModelledTotal();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t block = 100; block < 120; ++block)
        ASSERT_TRUE(host.Run(cdb::Erase(block * 32)).Good());
    const auto spent = std::chrono::steady_clock::now() - start;
    const uint64_t model = Timing::ModelledTotal() - modelled;
    // Twenty erases at 2,375,000 ns each make 47,500,000 ns, or 47.5 ms. The model is exact, while
    // the measured time is only checked against a lower bound, as a busy machine can make it
    // longer.
    EXPECT_EQ(model, 20u * 2'375'000);
    // Up to kAheadNs may still be owed when the last command returns, so that much is taken off.
    EXPECT_GE(spent, std::chrono::nanoseconds(model - Timing::kAheadNs));
    EXPECT_GE(Timing::Sleeps() - sleeps, 1u);
    // Sleeping only after about kAheadNs has built up keeps the number of sleeps near model /
    // kAheadNs; the extra one allows for rounding.
    EXPECT_LE(Timing::Sleeps() - sleeps, model / Timing::kAheadNs + 1);
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

// A device with two disk units: the flash, and a second disk of its own size.
TEST(TwoDiskUnits, EachAnswersForItself) {
    TempDir dir;
    FactoryOptions o = Options({0x73});
    o.layout.unitCount = 2;
    o.layout.unitKinds[1] = UnitKind::Disk;
    // The second disk's size is set on its own: 4096 sectors give a last address of 4095. The
    // flash disk has 32000 sectors, fewer than the 1024 * 32 = 32768 pages of its chip.
    o.layout.secondDiskSectors = 4096;
    auto controller = MakeDevice(dir.File("two.img"), o);
    ASSERT_TRUE(controller);
    Host first{*controller, 0}, second{*controller, 1};
    first.Settle();
    second.Settle();
    std::vector<uint8_t> out;
    for (Host* h : {&first, &second}) {
        ASSERT_TRUE(h->In(cdb::Inquiry(), out, 56).Good());
        EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "Z7DS");
    }
    EXPECT_EQ(first.LastLba(), 31999u);
    EXPECT_EQ(second.LastLba(), 4095u);
    const std::vector<uint8_t> data(512, 0x77);
    ASSERT_TRUE(second.Out(cdb::Write10(0, 1), data).Good());
    ASSERT_TRUE(second.In(cdb::Read10(0, 1), out, 512).Good());
    EXPECT_EQ(out, data);
    // The same sector number on the first disk still reads FFh, as an unwritten sector does, so
    // the write went to the second disk alone.
    ASSERT_TRUE(first.In(cdb::Read10(0, 1), out, 512).Good());
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xFF));

    const Image& image = controller->GetImage();
    // Write protection is set by kind of unit, so the switch for Disk covers the second disk as
    // well.
    ASSERT_TRUE(image.SetWriteProtect(UnitKind::Disk, true));
    EXPECT_EQ(second.Out(cdb::Write10(0, 1), data).SenseKey(), sense::kDataProtect);
    image.SetWriteProtect(UnitKind::Disk, false);
    ASSERT_TRUE(second.Run(cdb::StopUnit()).Good());
    EXPECT_EQ(second.Run(cdb::Simple(0x00)).SenseKey(), sense::kNotReady);
    EXPECT_TRUE(first.Run(cdb::Simple(0x00)).Good()) << "each unit stops on its own";
    // Unlike a stop, the power switch belongs to the whole device: the first unit, which was ready
    // a moment ago, no longer is.
    image.SetPower(false);
    EXPECT_EQ(first.Run(cdb::Simple(0x00)).SenseKey(), sense::kNotReady);
}

// Sectors of one process, marked with its number so the other can tell them.
std::vector<uint8_t> Marked(uint8_t who, uint32_t lba) {
    // The fill byte combines the process and the sector: for process 1 and sector 103 it is 16 + 7
    // = 0x17. It repeats every 16 sectors, so the first byte also holds the sector number, here
    // 103.
    std::vector<uint8_t> data(512, uint8_t(who * 16 + lba % 16));
    data[0] = uint8_t(lba);
    return data;
}

// Writes its share of both units while the other process writes its own, then
// checks the other's share: every command served, no data lost between them.
int WriteThenCheck(Controller& controller, uint8_t who, int signal, int wait) {
    Host disk{controller, 0}, card{controller, 1};
    // Process 0 writes sectors 0 to 39 and process 1 sectors 100 to 139, so the shares do not
    // overlap and any wrong sector means data was lost or misplaced.
    const uint32_t mine = who * 100, theirs = (1 - who) * 100;
    for (uint32_t i = 0; i < 40; ++i) {
        // Each step has its own return value. In the child it becomes the exit status, the one way
        // the parent learns which step failed.
        if (!disk.Out(cdb::Write10(mine + i, 1), Marked(who, mine + i)).Good()) return 10;
        if (!card.Out(cdb::Write10(mine + i, 1), Marked(who, mine + i)).Good()) return 11;
        if (!disk.Run(cdb::Simple(0x00)).Good() || !card.Run(cdb::Simple(0x00)).Good()) return 12;
    }
    char c = 'x';
    // One byte each way makes the two processes wait for each other, so neither reads the other's
    // share before it is complete. Both send before they wait, so they cannot block each other. If
    // the other process ends early, read returns 0 and the step fails with 13.
    if (write(signal, &c, 1) != 1 || read(wait, &c, 1) != 1) return 13;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < 40; ++i) {
        if (!disk.In(cdb::Read10(theirs + i, 1), out, 512).Good()) return 14;
        if (out != Marked(1 - who, theirs + i)) return 15;
        if (!card.In(cdb::Read10(theirs + i, 1), out, 512).Good()) return 16;
        if (out != Marked(1 - who, theirs + i)) return 17;
    }
    return 0;
}

TEST(SharedDevice, TwoProcessesServedOnOneImage) {
    TempDir dir;
    FactoryOptions o = Options({0x73});
    o.layout.unitCount = 2;
    o.layout.unitKinds[1] = UnitKind::CompactFlash;
    o.layout.cfSectors = 1024;
    const std::string path = dir.File("shared.img");
    auto controller = MakeDevice(path, o);
    ASSERT_TRUE(controller);
    // Both units are settled before the fork. The child joins a device that is already running and
    // expects no attention on its first command.
    Host{*controller, 0}.Settle();
    Host{*controller, 1}.Settle();

    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child closes its copies of the parent's ends. While it held the write end of its own
        // input pipe, it could not see an end of file if the parent went away.
        close(toChild[1]);
        close(toParent[0]);
        std::string error;
        // The child opens the image by path for itself and does not use the controller copied by
        // fork, so this really is a second opener.
        auto mine = Controller::Open(path, error);
        // _exit ends the child without running destructors or the rest of the test program, so the
        // temporary directory and the test report are left to the parent.
        _exit(mine ? WriteThenCheck(*mine, 1, toParent[1], toChild[0]) : 20);
    }
    close(toChild[0]);
    close(toParent[1]);  // a child that ends early is an end of file, not a hang
    const int result = WriteThenCheck(*controller, 0, toChild[1], toParent[0]);
    close(toChild[1]);
    close(toParent[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(result, 0);
    // The exit status has a meaning only if the child ended normally, so this is checked before
    // WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10-17: a step of WriteThenCheck, 20: open refused";
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

// What a host's disk driver asks of a unit before it uses it: MODE SENSE for
// the write-protect bit and the caching page (no write cache, so it never
// needs SYNCHRONIZE CACHE), and PREVENT ALLOW MEDIUM REMOVAL when the disk is
// opened; a driver that finds them refused assumes the disk writable.
TEST(HostDiskDriver, ModeSenseAndMediumRemoval) {
    TempDir dir;
    auto controller = MakeDevice(dir.File("d.img"), Options({0x73}));
    ASSERT_TRUE(controller);
    Host host{*controller, 0};
    host.Settle();
    // The expected sizes are the header plus a caching page of 20 bytes: 4 + 20 = 24 for the
    // 6-byte command and 8 + 20 = 28 for the 10-byte one. The two headers also keep the
    // device-specific byte in different places, 2 and 3.
    struct Case {
        const char* what;
        testing::Cdb cdb;
        size_t want;       // bytes answered; 0: refused
        size_t header;     // where the page starts
        size_t wpOffset;   // the device-specific byte
    } cases[] = {
        {"MODE SENSE(6), all pages", {0x1A, 0, 0x3F, 0, 192}, 24, 4, 2},
        {"MODE SENSE(6), caching page", {0x1A, 0, 0x08, 0, 192}, 24, 4, 2},
        {"MODE SENSE(6), header only asked", {0x1A, 0, 0x3F, 0, 4}, 4, 4, 2},
        {"MODE SENSE(10), caching page", {0x5A, 0, 0x08, 0, 0, 0, 0, 0, 192}, 28, 8, 3},
        {"MODE SENSE(6), saved values", {0x1A, 0, 0xFF, 0, 192}, 0, 0, 0},
        {"MODE SENSE(6), a page it lacks", {0x1A, 0, 0x1C, 0, 192}, 0, 0, 0},
    };
    for (bool wp : {false, true}) {
        // Every request runs with the protection off and on, so the bit is shown to follow the
        // switch and not just to have a fixed value.
        ASSERT_TRUE(controller->GetImage().SetWriteProtect(UnitKind::Disk, wp));
        for (const Case& c : cases) {
            std::vector<uint8_t> out;
            const CommandResult r = host.In(c.cdb, out, 192);
            if (c.want == 0) {
                EXPECT_EQ(r.SenseKey(), sense::kIllegalRequest) << c.what;
                continue;
            }
            ASSERT_TRUE(r.Good()) << c.what;
            ASSERT_EQ(r.transferred, c.want) << c.what;
            EXPECT_EQ(out[c.wpOffset], wp ? 0x80 : 0x00) << c.what;
            // The length field does not count itself. The short header has one byte, 23 + 1 = 24,
            // and the long one a big-endian pair, 26 + 2 = 28. When only the 4-byte header is
            // asked for, the field still gives 24, so the host learns how much to request next.
            const size_t length = c.header == 8 ? size_t(Be16(out.data())) + 2 : out[0] + 1u;
            EXPECT_EQ(length, c.header + 20) << c.what << ": the whole length, whatever was asked";
            // The header-only request brings no page bytes, so there is nothing to check after the
            // header.
            if (c.want > c.header) {
                EXPECT_EQ(out[c.header], 0x08) << c.what;
                EXPECT_EQ(out[c.header + 2] & 0x04, 0) << c.what << ": write cache off";
            }
        }
    }
    // Byte 4 is 1 to prevent removal and 0 to allow it again; the device has to accept both.
    EXPECT_TRUE(host.Run({0x1E, 0, 0, 0, 1}).Good());
    EXPECT_TRUE(host.Run({0x1E, 0, 0, 0, 0}).Good());
}

}  // namespace
}  // namespace emulator
