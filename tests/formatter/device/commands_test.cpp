// The 21 commands as they reach the unit on both paths, what Inquiry and
// RequestSense copy, the sense status, and the helpers that read answers.
#include <cstring>
#include <functional>

#include "alloc_counter.h"
#include "commands.h"
#include "support/device_fixture.h"
#include "transport.h"

namespace tolvane::testing {
namespace {

using Cdb = std::array<uint8_t, 12>;

class CommandTest : public TransportFixture {
protected:
    void SetUp() override {
        m_machine = std::make_unique<DeviceMachine>(GetParam(), 1);
        Open();
        Discover();
        ASSERT_EQ(m_nCount, 1);
        ASSERT_EQ(m_abMedia[0], MEDIA_DISK);
    }
    // The one request a call sent.
    Sent SentBy(const std::function<BOOL()>& call, BOOL* pResult = nullptr) {
        SentRequests().clear();
        const BOOL bResult = call();
        if (pResult) *pResult = bResult;
        EXPECT_EQ(SentRequests().size(), 1u);
        return SentRequests().empty() ? Sent{} : SentRequests().back();
    }
    std::unique_ptr<DeviceMachine> m_machine;
    BYTE m_abBuffer[32 * 528] = {};
};

struct CommandCase {
    const char* name;
    std::function<BOOL(BYTE*)> call;
    Cdb cdb;
    char dir;
    DWORD length;
    DWORD timeout;
};

TEST_P(CommandTest, EveryCommandSendsItsBlockAndTransfer) {
    DWORD dwCis = 0;
    const CommandCase cases[] = {
        {"TestUnitReady", [](BYTE*) { return TestUnitReady(8); }, {0x00}, '-', 0, 1},
        {"StopUnit", [](BYTE*) { return StopUnit(8); }, {0x1B}, '-', 0, 1},
        {"Inquiry", [](BYTE* p) { return Inquiry(8, p, 56); }, {0x12, 0, 0, 0, 0x38}, 'I', 56, 2},
        {"ReadCapacity",
         [](BYTE* p) { return ReadCapacity(8, p); },
         {0x25, 0, 0, 0, 0x08},
         'I',
         8,
         2},
        {"RequestSense",
         [](BYTE* p) { return RequestSense(8, p, 18); },
         {0x03, 0, 0, 0, 0x12},
         'I',
         18,
         2},
        {"EraseFlashBlock_page96",
         [](BYTE*) { return EraseFlashBlock(8, 3, 32); },
         {0xF2, 0, 0x60, 0, 0, 0},
         '-',
         0,
         2},
        {"EraseFlashBlock_32bit",
         [](BYTE*) { return EraseFlashBlock(8, 0x01020304, 2); },
         {0xF2, 0, 0x08, 0x06, 0x04, 0x02},
         '-',
         0,
         2},
        {"MarkFlashBlockBad",
         [](BYTE*) { return MarkFlashBlockBad(8, 3, 32); },
         {0xF1, 32, 0x60, 0, 0, 0},
         '-',
         0,
         2},
        {"ReadFlashSpare",
         [](BYTE* p) { return ReadFlashSpare(8, 0x000123, 4, 16, p); },
         {0xF3, 0, 0x23, 0x01, 0x00, 4},
         'I',
         64,
         2},
        {"ReadFlashSpare_cut",
         [](BYTE* p) { return ReadFlashSpare(8, 0x1000005, 1, 16, p); },
         {0xF3, 0, 0x05, 0, 0, 1},
         'I',
         16,
         2},
        {"ReadFlashData",
         [](BYTE* p) { return ReadFlashData(8, 96, 32, 32, 512, p); },
         {0xFA, 32, 0x60, 0, 0, 32},
         'I',
         16384,
         2},
        {"ReadFlashData_cut",
         [](BYTE* p) { return ReadFlashData(8, 0x1234567, 1, 32, 512, p); },
         {0xFA, 32, 0x67, 0x45, 0x23, 1},
         'I',
         512,
         2},
        {"ReadFlashPage",
         [](BYTE* p) { return ReadFlashPage(8, 0x0A0B0C, 32, p); },
         {0xE8, 32, 0x0C, 0x0B, 0x0A, 1},
         'I',
         528,
         2},
        {"ReadFlashPage_cut",
         [](BYTE* p) { return ReadFlashPage(8, 0x1000000, 32, p); },
         {0xE8, 32, 0, 0, 0, 1},
         'I',
         528,
         2},
        {"WriteFlashPage",
         [](BYTE* p) { return WriteFlashPage(8, 0x0A0B0C0D, 32, p); },
         {0xE9, 32, 0, 0, 0, 1, 0, 0x0D, 0x0C, 0x0B, 0x0A},
         'O',
         528,
         2},
        {"FillFlashPages",
         [](BYTE*) { return FillFlashPages(8, 0x01020304, 32, 0x5A); },
         {0xC1, 0x5A, 0, 0, 0, 32, 0, 0x04, 0x03, 0x02, 0x01},
         '-',
         0,
         2},
        {"ReadFlashDeviceCode",
         [](BYTE* p) { return ReadFlashDeviceCode(8, p); },
         {0xF7},
         'I',
         1,
         2},
        {"GetBankCount", [](BYTE* p) { return GetBankCount(8, p); }, {0xC2}, 'I', 1, 2},
        {"SelectBank", [](BYTE*) { return SelectBank(8, 3); }, {0xFB, 3}, '-', 0, 2},
        {"GetCisPageNumber", [&](BYTE*) { return GetCisPageNumber(8, &dwCis); }, {0xC3}, 'I', 4, 2},
        {"ReloadFlashTables", [](BYTE*) { return ReloadFlashTables(8); }, {0xC4}, '-', 0, 2},
        {"SetMediaMode", [](BYTE*) { return SetMediaMode(8, 3); }, {0xFE, 0, 3}, '-', 0, 2},
        {"ReadControllerInfo",
         [](BYTE* p) { return ReadControllerInfo(8, p, 16); },
         {0xFF, 0x02},
         'I',
         16,
         2},
        {"ReadSectors",
         [](BYTE* p) { return ReadSectors(8, 0x01020304, 0x0102, p); },
         {0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x01, 0x02},
         'I',
         0x0102 * 512,
         2},
        {"WriteSectors",
         [](BYTE* p) { return WriteSectors(8, 0x00000010, 2, p); },
         {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 2},
         'O',
         1024,
         2},
    };
    std::vector<BYTE> buffer(0x0102 * 512 + 2);
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Sent s = SentBy([&] { return c.call(buffer.data()); });
        EXPECT_EQ(s.cdb, c.cdb);
        EXPECT_EQ(s.dir, c.dir);
        // The pass-through driver is asked for two bytes where one is wanted.
        EXPECT_EQ(s.length, !Aspi() && c.length == 1 ? 2 : c.length);
        if (Aspi())
            EXPECT_EQ(s.lun, 0);
        else
            EXPECT_EQ(s.timeout, c.timeout);
    }
}

TEST_P(CommandTest, AnswersAndEffectsOnTheFlash) {
    BYTE abCapacity[8];
    ASSERT_TRUE(ReadCapacity(8, abCapacity));
    DWORD dwLast;
    memcpy(&dwLast, abCapacity, 4);
    EXPECT_GT(SwapBytes32(dwLast), 1000u);
    EXPECT_EQ(abCapacity[6] << 8 | abCapacity[7], 512);
    BYTE abCode[2] = {0, 0xEE}, abBanks[2] = {0, 0xEE};
    EXPECT_TRUE(ReadFlashDeviceCode(8, abCode));
    EXPECT_EQ(abCode[0], 0x75);
    EXPECT_TRUE(GetBankCount(8, abBanks));
    EXPECT_EQ(abBanks[0], 1);
    BYTE abInfo[16];
    EXPECT_TRUE(ReadControllerInfo(8, abInfo, 16));
    EXPECT_EQ(abInfo[0], 5);
    DWORD dwCis = 0x12345678;
    EXPECT_TRUE(GetCisPageNumber(8, &dwCis));
    EXPECT_EQ(dwCis, 0u);  // a factory disk keeps its CIS in page 0

    // The write puts its page in bytes 7-10, the read in 2-4: one page either way.
    const DWORD dwBlock = 40, dwPage = dwBlock * 32 + 5;
    ASSERT_TRUE(EraseFlashBlock(8, dwBlock, 32));
    ASSERT_TRUE(ReadFlashData(8, dwBlock * 32, 32, 32, 512, m_abBuffer));
    EXPECT_TRUE(IsAllFF(m_abBuffer, 32 * 512));
    ASSERT_TRUE(ReadFlashSpare(8, dwBlock * 32, 32, 16, m_abBuffer));
    EXPECT_TRUE(IsAllFF(m_abBuffer, 32 * 16));
    BYTE abPage[528], abBack[528];
    for (int i = 0; i < 528; ++i) abPage[i] = BYTE(i * 13);
    ASSERT_TRUE(WriteFlashPage(8, dwPage, 32, abPage));
    ASSERT_TRUE(ReadFlashPage(8, dwPage, 32, abBack));
    EXPECT_EQ(memcmp(abPage, abBack, 528), 0);
    ASSERT_TRUE(ReadFlashPage(8, dwPage - 1, 32, abBack));
    EXPECT_TRUE(IsAllFF(abBack, 528));

    ASSERT_TRUE(FillFlashPages(8, dwBlock * 32 + 8, 2, 0x3C));
    ASSERT_TRUE(ReadFlashPage(8, dwBlock * 32 + 9, 32, abBack));
    EXPECT_EQ(abBack[0], 0x3C);
    EXPECT_EQ(abBack[527], 0x3C);
    ASSERT_TRUE(MarkFlashBlockBad(8, dwBlock, 32));
    ASSERT_TRUE(ReadFlashSpare(8, dwBlock * 32, 1, 16, m_abBuffer));
    EXPECT_FALSE(IsAllFF(m_abBuffer, 6));
}

TEST_P(CommandTest, InquiryAndRequestSenseCopyAtMostTheirAnswer) {
    BYTE abFull[56];
    ASSERT_TRUE(Inquiry(8, abFull, 56));
    EXPECT_EQ(std::string(abFull + 36, abFull + 40), "Z7DS");
    struct Case {
        BOOL (*call)(BYTE, BYTE*, BYTE);
        BYTE nMax;
        size_t nCopied;
    };
    const Case cases[] = {{Inquiry, 0, 0},        {Inquiry, 14, 14},     {Inquiry, 56, 56},
                          {Inquiry, 200, 56},     {RequestSense, 0, 0},  {RequestSense, 14, 14},
                          {RequestSense, 18, 18}, {RequestSense, 56, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.call == Inquiry ? "Inquiry " : "RequestSense ") << int(c.nMax));
        std::vector<BYTE> dest(256, 0xEE);
        EXPECT_TRUE(c.call(8, dest.data(), c.nMax));
        for (size_t i = 0; i < dest.size(); ++i) {
            if (i >= c.nCopied) {
                ASSERT_EQ(dest[i], 0xEE) << i;
            } else if (c.call == Inquiry) {
                ASSERT_EQ(dest[i], abFull[i]) << i;
            }
        }
        if (c.call == RequestSense && c.nCopied) {
            EXPECT_EQ(dest[0] & 0x7F, 0x70);
        }
    }
    // A failed command leaves the destination untouched.
    std::vector<BYTE> dest(64, 0xEE);
    EXPECT_FALSE(Inquiry(MEDIA_CF, dest.data(), 56));
    EXPECT_FALSE(RequestSense(MEDIA_CF, dest.data(), 18));
    EXPECT_EQ(dest, std::vector<BYTE>(64, 0xEE));
}

TEST_P(CommandTest, SenseStatusFromTheUnit) {
    // A unit that is not recorded gets no request through: REQUEST SENSE fails.
    EXPECT_FALSE(TestUnitReady(MEDIA_MMC));
    EXPECT_EQ(GetSenseStatus(MEDIA_MMC), SENSE_STATUS_NO_SENSE_DATA);
    if (Aspi()) {
        const Sent s = SentBy([] { return TestUnitReady(MEDIA_MMC); });
        EXPECT_EQ(s.lun, 255);
    }

    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " power " + m_machine->Image("disk") + " cycle"),
              0);
    EXPECT_FALSE(TestUnitReady(8));
    EXPECT_EQ(GetSenseStatus(8), SENSE_STATUS_UNIT_ATTENTION);
    EXPECT_TRUE(TestUnitReady(8));

    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " wp " + m_machine->Image("disk") + " on"), 0);
    EXPECT_FALSE(WriteSectors(8, 100, 1, m_abBuffer));
    EXPECT_EQ(GetSenseStatus(8), SENSE_STATUS_WRITE_PROTECTED);

    ASSERT_TRUE(StopUnit(8));
    EXPECT_FALSE(TestUnitReady(8));
    EXPECT_EQ(GetSenseStatus(8), SENSE_STATUS_NOT_READY);
}

TEST_P(CommandTest, ACommandAllocatesNothing) {
    BYTE abAnswer[56], abSense[18], abPage[528];
    // Once, so that whatever the platform sets up on first use is there.
    ASSERT_TRUE(Inquiry(8, abAnswer, 56));
    RefuseDirectForm(false);
    SentRequests().reserve(64);
    for (BOOL bDirect : {TRUE, FALSE}) {
        if (!Aspi()) g_transport.bDirect = bDirect;
        StartCountingAllocations();
        const BOOL bOk = Inquiry(8, abAnswer, 56) && RequestSense(8, abSense, 18) &&
                         ReadFlashPage(8, 0, 32, abPage) && TestUnitReady(8) &&
                         GetSenseStatus(8) == SENSE_STATUS_NONE;
        const int nAllocations = StopCountingAllocations();
        EXPECT_TRUE(bOk);
        EXPECT_EQ(nAllocations, 0);
        if (Aspi()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CommandTest, ::testing::Values(Path::Aspi, Path::PassThrough),
                         PathName);

TEST(SenseStatus, EachKeyAndCode) {
    struct Case {
        BYTE key, asc, status;
    };
    const Case cases[] = {
        {0x0, 0x00, 0},  {0x1, 0x00, 0}, {0x2, 0x3A, 2}, {0x2, 0x04, 2}, {0x3, 0x11, 6},
        {0x4, 0x00, 0},  {0x5, 0x20, 7}, {0x5, 0x24, 8}, {0x5, 0x3A, 0}, {0x5, 0x25, 0},
        {0x6, 0x28, 4},  {0x6, 0x29, 4}, {0x7, 0x27, 5}, {0x8, 0x00, 0}, {0x9, 0x09, 9},
        {0x9, 0x0A, 10}, {0x9, 0x0B, 0}, {0xB, 0x00, 0}, {0xF, 0x09, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SenseStatusOf(c.key, c.asc), c.status) << int(c.key) << "/" << int(c.asc);
}

// The surface test's check of a block read back: whole vector steps of 256
// bytes, a tail, any start; a differing byte or bit anywhere is found.
TEST(AnswerHelpers, AllBytesAreFindsAnyDifferingByte) {
    alignas(64) BYTE ab[16384 + 64 + 1];
    for (BYTE value : {BYTE(0x00), BYTE(0x55), BYTE(0xAA), BYTE(0xFF)})
        for (DWORD start : {0u, 1u, 17u}) {
            BYTE* p = ab + start;
            memset(ab, value, sizeof ab);
            for (DWORD n : {0u, 1u, 255u, 256u, 257u, 512u, 16384u, 16384u + 15u})
                EXPECT_TRUE(AllBytesAre(p, n, value)) << int(value) << " " << start << " " << n;
            EXPECT_FALSE(AllBytesAre(p, 512, BYTE(value ^ 0x01)));
            const DWORD n = 16384 + 15;
            for (DWORD at : {0u, 1u, 63u, 64u, 255u, 256u, 8191u, 16383u, 16384u, n - 1}) {
                for (BYTE bit : {BYTE(0x01), BYTE(0x80)}) {
                    p[at] ^= bit;
                    EXPECT_FALSE(AllBytesAre(p, n, value)) << int(value) << " " << at;
                    // Bytes outside the length are not looked at.
                    EXPECT_TRUE(at == 0 || AllBytesAre(p, at, value)) << at;
                    p[at] ^= bit;
                }
            }
        }
}

TEST(AnswerHelpers, IsAllFFAndSwapBytes32) {
    BYTE ab[515];
    memset(ab, 0xFF, sizeof ab);
    for (DWORD n : {0u, 1u, 3u, 4u, 5u, 6u, 512u, 515u}) EXPECT_TRUE(IsAllFF(ab, n)) << n;
    // A differing byte is found in the whole words and in the tail, even unaligned.
    for (DWORD at : {0u, 3u, 4u, 511u, 513u, 514u}) {
        ab[at] = 0xFE;
        EXPECT_FALSE(IsAllFF(ab, 515)) << at;
        EXPECT_TRUE(at == 0 || IsAllFF(ab, at)) << at;
        ab[at] = 0xFF;
    }
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    EXPECT_EQ(SwapBytes32(0x000001FFu), 0xFF010000u);
    EXPECT_EQ(SwapBytes32(SwapBytes32(0xCAFEF00Du)), 0xCAFEF00Du);
}

}  // namespace
}  // namespace tolvane::testing
