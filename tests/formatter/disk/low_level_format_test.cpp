// The low-level format on emulated devices, through winport and the
// formatter's transport: the scan, the tests, the bad marking, the zone
// table, the control pages, the FAT volume and every way the run ends.
#include "low_level_format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acceptance.h"
#include "aspi_answers.h"
#include "commands.h"
#include "low_level_fixture.h"
#include "transport.h"

namespace tolvane::testing {
namespace {

const uint8_t kErase = 0xF2, kMark = 0xF1, kFill = 0xC1, kReadData = 0xFA, kWritePage = 0xE9,
              kWrite10 = 0x2A, kReadSpare = 0xF3;

const char kDamaged[] =
    "Your media is damaged and not recoverable!\nKeep using it may cause loss of data.\n";

// Every test switched off or on.
void AllTests(Settings& s, int on) {
    s.m_n55PtnTest = s.m_nAAPtnTest = s.m_nAscendPtnTest = on;
    s.m_nVerifyEraseFree = s.m_nVerifyMarkBad = on;
}

#define EXPECT_BEGINS(text, head) EXPECT_EQ((text).substr(0, std::string(head).size()), head)
#define EXPECT_ENDS(text, tail)                                                                 \
    EXPECT_EQ((text).substr((text).size() - std::min((text).size(), std::string(tail).size())), \
              tail)

std::string Line(const std::string& text, const std::string& head) {
    const size_t at = text.find(head);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// The zone table line of bank b in flashdev show.
std::string ZoneLine(const std::string& show, int b) {
    const size_t table = show.find("zone table:\n");
    if (table == std::string::npos) return "";
    return Line(show.substr(table), "  bank " + std::to_string(b) + ":");
}

std::vector<BYTE> RawPage(BYTE nMedia, DWORD dwPage) {
    std::vector<BYTE> page(RAW_PAGE_SIZE, 0);
    SelectBank(nMedia, 0);
    EXPECT_TRUE(ReadFlashPage(nMedia, dwPage, 32, page.data()));
    return page;
}

// The raw CIS page where the controller finds it now.
std::vector<BYTE> CurrentCis(BYTE nMedia = MEDIA_DISK) {
    DWORD dwPage = NO_PAGE;
    EXPECT_TRUE(GetCisPageNumber(nMedia, &dwPage));
    return RawPage(nMedia, dwPage);
}

DWORD Le32At(const std::vector<BYTE>& p, size_t at) {
    return DWORD(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | p[at + 3] << 24);
}

class LowLevelFormatTest : public ::testing::TestWithParam<Path> {};

TEST_P(LowLevelFormatTest, QuickFormatWithEveryTestOnOnlyErasesEachGoodBlock) {
    FormatMachine m(GetParam(), "--chip 73 --bad 0:7,0:300");
    CStandInHost host;
    AllTests(host.m_settings, 1);
    host.m_nBadBlocks = 99;  // counters start at 0
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_EQ(host.m_log,
              "Old CIS page no = 0\nOld vendor page no = 1\nBank No = 0\n"
              "Bad blk: 7\nBad blk: 300\nCIS page = 0\n"
              "Total bad blocks = 2\nTotal unable_to_mark_bad blocks = 0\n");
    EXPECT_EQ(CountSent(kErase), 1022);
    EXPECT_EQ(CountSent(kMark), 0);
    EXPECT_EQ(CountSent(kFill), 0);
    EXPECT_EQ(CountSent(kReadData), 0);
    EXPECT_EQ(CountSent(kWritePage), 2);  // vendor page, then the CIS page
    EXPECT_EQ(host.m_nBadBlocks, 2u);
    EXPECT_EQ(host.m_nUnmarkedBlocks, 0u);
    EXPECT_EQ(host.m_nProgressTotal, 1024u);
    EXPECT_EQ(host.m_nProgressDone, 1024u);
    EXPECT_EQ(host.m_nPumps, 1024);
    EXPECT_EQ(host.m_nResets, 1);
    EXPECT_EQ(host.m_nProgressPos, 4);
    EXPECT_TRUE(host.m_strReason.IsEmpty());
    EXPECT_TRUE(host.m_boxes.empty());

    const std::string show = m.Show();
    // Zone 0 loses the CIS block and block 7, zone 1 block 300.
    EXPECT_EQ(ZoneLine(show, 0), "  bank 0: 250 250 250 250  (cumulative 32000)");
    EXPECT_EQ(Line(show, "bad blocks, bank 0"), "bad blocks, bank 0: 7 300");
    // The control pages stay in the first good block.
    EXPECT_EQ(Line(show, "CIS page:").substr(0, 25), "CIS page: 0 (bank 0 block");
    EXPECT_EQ(Line(show, "vendor page:").substr(0, 15), "vendor page: 1,");
    EXPECT_NE(show.find("marker ok"), std::string::npos) << show;
    // The carried-over vendor page keeps the device one the formatter accepts.
    EXPECT_TRUE(IsDeviceAccepted(MEDIA_DISK));
    m.ExpectWorksAsDisk(MEDIA_DISK, 32000);
}

TEST_P(LowLevelFormatTest, TwoBanksAllGoodGiveTheirCumulativePagesToTheVolume) {
    FormatMachine m(GetParam(), "--chip 73 --banks 2");
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_EQ(host.m_nProgressTotal, 2048u);
    EXPECT_NE(host.m_log.find("Bank No = 0\nBank No = 1\nCIS page = 0\n"), std::string::npos)
        << host.m_log;
    const std::vector<BYTE> cis = CurrentCis();
    EXPECT_EQ(Le32At(cis, CisCumulativeOffset(0)), 32000u);
    EXPECT_EQ(Le32At(cis, CisCumulativeOffset(1)), 64000u);
    for (int b = 2; b < MAX_FLASH_BANKS; ++b) EXPECT_EQ(Le32At(cis, CisCumulativeOffset(b)), 0u);
    for (int z = 0; z < 4; ++z) {
        EXPECT_EQ(cis[CisZoneOffset(0, z)], 250);
        EXPECT_EQ(cis[CisZoneOffset(1, z)], 250);
    }
    EXPECT_EQ(cis[CisZoneOffset(1, 4)], 0);
    m.ExpectWorksAsDisk(MEDIA_DISK, 64000);
}

TEST_P(LowLevelFormatTest, ADeviceGoneOnTheWayEndsTheRunAtOnceAndLeavesItFormattable) {
    FormatMachine m(GetParam(), "--chip 6E");
    // A whole run first, for the number of its commands, of the old control
    // block's erase and of the CIS page write.
    CStandInHost whole;
    ASSERT_EQ(LowLevelFormat(whole, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    const std::vector<Sent> sent = SentRequests();
    size_t nControlErase = 0, nCisWrite = 0;
    for (size_t i = 0, writes = 0; i < sent.size() && nCisWrite == 0; ++i) {
        if (sent[i].cdb[0] == kErase && writes == 0) nControlErase = i + 1;
        if (sent[i].cdb[0] == kWritePage && ++writes == 2) nCisWrite = i + 1;
    }
    ASSERT_GT(nCisWrite, nControlErase);
    // The first command, the bank row, the first erase, the middle of the
    // scan, the old control block's erase, the reload, the volume. (Between
    // that erase and the CIS page the disk has no control pages: the
    // referee test goes through that window.)
    for (size_t n : {size_t(1), size_t(3), size_t(12), size_t(300), nControlErase, nCisWrite + 1,
                     sent.size()}) {
        SCOPED_TRACE(n);
        SentRequests().clear();
        ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " unplug " + m.Image() + " --before " +
                        std::to_string(n)),
                  0);
        CStandInHost host;
        EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_FAILED);
        EXPECT_EQ(std::string(host.m_strReason), StringText(IDS_MEDIA_NOT_PRESENT));
        EXPECT_TRUE(host.m_boxes.empty());
        EXPECT_EQ(host.m_log.find("fail"), std::string::npos) << host.m_log;
        EXPECT_EQ(host.m_log.find("Bad blk"), std::string::npos) << host.m_log;
        EXPECT_LE(SentRequests().size(), n + 3);
        // Plugged in again, the device is still one the formatter accepts.
        m.Flashdev("power on");
        EXPECT_TRUE(IsDeviceAccepted(MEDIA_DISK));
    }
    CStandInHost last;
    EXPECT_EQ(LowLevelFormat(last, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    m.ExpectWorksAsDisk(MEDIA_DISK, 4000);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, LowLevelFormatTest,
                         ::testing::Values(Path::Aspi, Path::PassThrough), PathName);

TEST(LowLevelFormat, FactoryBadBlocksAreSkippedUnlessForceTestBad) {
    struct Case {
        int force;
        int format;
        const char* cisPage;
        int erases, bad;
    };
    const Case cases[] = {
        // The factory CIS page is in block 1, the first good one, and stays.
        {0, FORMAT_QUICK, "CIS page = 16\n", 254, 2},
        {1, FORMAT_QUICK, "CIS page = 0\n", 256, 0},
        {1, FORMAT_FULL, "CIS page = 0\n", 256 * 3, 0},  // 0x55, 0xAA, then the erase
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.force * 10 + c.format);
        FormatMachine m(Path::PassThrough, "--chip 6E --bad 0:0,0:9");
        CStandInHost host;
        host.m_settings.m_nForceTestBad = c.force;
        EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, c.format), RUN_COMPLETE);
        EXPECT_NE(host.m_log.find("Bank No = 0\nBad blk: 0\nBad blk: 9\n"), std::string::npos)
            << host.m_log;
        EXPECT_NE(host.m_log.find(c.cisPage), std::string::npos) << host.m_log;
        EXPECT_EQ(CountSent(kErase), c.erases);
        EXPECT_EQ(CountSent(kMark), 0);
        EXPECT_EQ(host.m_nBadBlocks, DWORD(c.bad));
        const std::string show = m.Show();
        // 256 blocks, block 255 never counted, minus the CIS block and the bad
        // ones: 252 counted without ForceTestBad, 254 with it.
        EXPECT_EQ(ZoneLine(show, 0), c.force ? "  bank 0: 250  (cumulative 4000)"
                                             : "  bank 0: 249  (cumulative 3984)");
        EXPECT_EQ(Line(show, "bad blocks, bank 0"),
                  c.force ? "bad blocks, bank 0: none" : "bad blocks, bank 0: 0 9");
    }
}

TEST(LowLevelFormat, DataWithoutALogicalAddressMakesTheBlockBad) {
    FormatMachine m(Path::PassThrough, "--chip 73");
    // Block 10: a data byte written, its spare area untouched.
    m.Flashdev("page 0:320 set 100 00");
    // Block 11: data with a logical address is good.
    m.Flashdev("page 0:352 set 100 00");
    m.Flashdev("page 0:352 set 518 1002");
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_NE(host.m_log.find("Bank No = 0\nBad blk: 10\nCIS page"), std::string::npos)
        << host.m_log;
    EXPECT_EQ(host.m_nBadBlocks, 1u);
    EXPECT_EQ(CountSent(kErase), 1023);
    EXPECT_EQ(CountSent(kMark), 0);
}

TEST(LowLevelFormat, ZoneEntriesKeepThreeBlocksBackAndNeverCountBlock255) {
    // Bank 0: zone 0 has 200 good blocks, block 255 among them (and the CIS
    // block); zone 1 all good; zone 2 four counted good blocks; zone 3 three.
    // Block 255 of zones 2 and 3 is good but not counted.
    const std::string bad =
        BlockList("0", 1, 56) + "," + BlockList("0", 516, 766) + "," + BlockList("0", 771, 1022);
    FormatMachine m(Path::PassThrough, "--chip 73 --banks 2 --bad " + bad + ",1:0");
    const std::string factory = m.Show();
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_EQ(host.m_nBadBlocks, 56u + 251 + 252 + 1);
    const std::string show = m.Show();
    EXPECT_EQ(ZoneLine(show, 0), "  bank 0: 195 250 1 0  (cumulative 14272)");
    // Bank 1 block 0 is bad, zone 0 of bank 1 keeps no CIS block: 254 counted.
    EXPECT_EQ(ZoneLine(show, 1), "  bank 1: 250 250 250 250  (cumulative 46272)");
    // The emulator's factory state counts zones by the same rule.
    EXPECT_EQ(Line(factory, "zone table:"), "zone table:");
    EXPECT_EQ(ZoneLine(factory, 0), ZoneLine(show, 0));
    EXPECT_EQ(ZoneLine(factory, 1), ZoneLine(show, 1));
    m.ExpectWorksAsDisk(MEDIA_DISK, 46272);
}

TEST(LowLevelFormat, EmulatorAndFormatterCountZonesAlike) {
    // Good blocks counted in zone 1 (of blocks 256-510; block 511 is the
    // zone's block 255) around each edge of the rule.
    for (int good : {0, 3, 4, 5, 253, 254, 255}) {
        SCOPED_TRACE(good);
        std::string options = "--chip 75";
        if (good < 255) options += " --bad " + BlockList("0", 256 + good, 510);
        FormatMachine m(Path::PassThrough, options);
        const std::string factory = ZoneLine(m.Show(), 0);
        CStandInHost host;
        ASSERT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
        const std::vector<BYTE> cis = CurrentCis();
        EXPECT_EQ(cis[CisZoneOffset(0, 1)], ZoneEntryOf(DWORD(good)));
        EXPECT_EQ(ZoneLine(m.Show(), 0), factory);
    }
    EXPECT_EQ(ZoneEntryOf(3), 0);
    EXPECT_EQ(ZoneEntryOf(4), 1);
    EXPECT_EQ(ZoneEntryOf(255), 250);
}

TEST(LowLevelFormat, EachPatternTestFailsOnItsFaultWithItsLogLine) {
    struct Case {
        const char* fault;
        int ascend, p55, pAA, verify;
        const char* line;
    };
    const Case cases[] = {
        {"stuck", 1, 1, 1, 1, "ASCEND pattern fail at 5\n"},
        {"program", 0, 1, 1, 1, "0x55 pattern fail at 5\n"},
        {"stuck", 0, 1, 1, 1, "0xAA pattern fail at 5\n"},  // the stuck bit is 1 in 0x55
        {"erase", 0, 1, 0, 1, "0x55 pattern fail at 5\n"},
        {"erase", 0, 0, 0, 1, "Erase fail at 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FormatMachine m(Path::PassThrough, std::string("--chip 6E --fault ") + c.fault + "@0:5");
        CStandInHost host;
        Settings& s = host.m_settings;
        s.m_nAscendPtnTest = c.ascend, s.m_n55PtnTest = c.p55, s.m_nAAPtnTest = c.pAA;
        s.m_nVerifyEraseFree = c.verify;
        EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_FULL), RUN_COMPLETE);
        EXPECT_NE(host.m_log.find(std::string("Bank No = 0\n") + c.line + "CIS page = 0\n"),
                  std::string::npos)
            << host.m_log;
        EXPECT_EQ(CountSent(kMark), 1);
        EXPECT_EQ(host.m_nBadBlocks, 1u);
        EXPECT_EQ(Line(m.Show(), "bad blocks, bank 0"), "bad blocks, bank 0: 5");
    }
}

DWORD CdbPage24(const SRB_ExecSCSICmd* p) {
    return DWORD(p->CDBByte[2] | p->CDBByte[3] << 8 | p->CDBByte[4] << 16);
}

TEST(LowLevelFormat, AnErasedBlockThatDoesNotReadFreeIsMarkedBad) {
    FormatMachine m(Path::Aspi, "--chip 6E");
    // Block 5 (pages 80-95) reads back a cleared bit after its erase.
    AlterAspiAnswers([](SRB_ExecSCSICmd* p) {
        if (p->CDBByte[0] == 0xFA && CdbPage24(p) == 80) p->SRB_BufPointer[7] = 0xFE;
    });
    CStandInHost host;
    AllTests(host.m_settings, 0);
    host.m_settings.m_nVerifyEraseFree = 1;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_FULL), RUN_COMPLETE);
    EXPECT_NE(host.m_log.find("Bank No = 0\nErased but not free at 5\nCIS page = 0\n"),
              std::string::npos)
        << host.m_log;
    EXPECT_EQ(CountSent(kFill), 0);
    EXPECT_EQ(CountSent(kReadData), 256);
    EXPECT_EQ(CountSent(kMark), 1);
    EXPECT_EQ(Line(m.Show(), "bad blocks, bank 0"), "bad blocks, bank 0: 5");
}

TEST(LowLevelFormat, AMarkThatDoesNotTakeAsksAbortRetryIgnore) {
    struct Case {
        const char* name;
        std::deque<int> answers;
        int result;
        size_t boxes;
    };
    const Case cases[] = {
        {"retry", {IDRETRY, IDRETRY}, RUN_COMPLETE, 2},
        {"ignore", {IDIGNORE}, RUN_COMPLETE, 1},
        {"abort", {IDABORT}, RUN_CANCELED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMachine m(Path::PassThrough,
                        "--chip 6E --fault erase,markbad@0:5 --fault erase,markbad@0:6");
        const std::vector<BYTE> cisBefore = RawPage(MEDIA_DISK, 0);
        CStandInHost host;
        AllTests(host.m_settings, 0);
        host.m_settings.m_nVerifyMarkBad = 1;
        host.m_answers = c.answers;
        EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_FULL), c.result);
        EXPECT_EQ(CString(kDamaged).Compare(host.m_strReason), 0);
        ASSERT_EQ(host.m_boxes.size(), c.boxes);
        EXPECT_EQ(host.m_boxes[0].text, StringText(IDS_MARK_BAD_QUESTION));
        EXPECT_EQ(host.m_boxes[0].caption, "Tolvane Utility");
        EXPECT_EQ(host.m_boxes[0].type, UINT(MB_ABORTRETRYIGNORE));
        // Marked, checked, marked again and checked again.
        if (c.result == RUN_COMPLETE) {
            EXPECT_EQ(CountSent(kMark), 4);
            EXPECT_EQ(host.m_nUnmarkedBlocks, 2u);
            EXPECT_EQ(host.m_nBadBlocks, 2u);
            EXPECT_NE(host.m_log.find("Erase fail at 5\nMark bad fail at 5\n"
                                      "Erase fail at 6\nMark bad fail at 6\nCIS page = 0\n"),
                      std::string::npos)
                << host.m_log;
            EXPECT_NE(
                host.m_log.find("Total bad blocks = 2\nTotal unable_to_mark_bad blocks = 2\n"),
                std::string::npos);
        } else {
            EXPECT_EQ(CountSent(kMark), 2);
            EXPECT_EQ(CountSent(kWrite10), 0);
            EXPECT_NE(host.m_log.find("Erase fail at 5\nMark bad fail at 5\n"
                                      "Save old CIS/Vendor page if exist\nUser abort\n"),
                      std::string::npos)
                << host.m_log;
            EXPECT_EQ(RawPage(MEDIA_DISK, 0), cisBefore);
        }
    }
}

TEST(LowLevelFormat, MarksAreNotCheckedInAQuickFormatOrWithVerifyMarkBadOff) {
    for (int format : {FORMAT_QUICK, FORMAT_FULL}) {
        FormatMachine m(Path::PassThrough, "--chip 6E --fault erase,markbad@0:5");
        CStandInHost host;
        AllTests(host.m_settings, 0);
        host.m_settings.m_nVerifyMarkBad = format == FORMAT_QUICK;
        EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, format), RUN_COMPLETE);
        EXPECT_EQ(CountSent(kMark), 1);
        EXPECT_EQ(CountSent(kReadSpare), 0);
        EXPECT_EQ(host.m_nUnmarkedBlocks, 0u);
        EXPECT_TRUE(host.m_boxes.empty());
        EXPECT_TRUE(host.m_strReason.IsEmpty());
    }
}

TEST(LowLevelFormat, RestoreVendorPageOffWritesNoVendorPage) {
    FormatMachine m(Path::PassThrough, "--chip 6E");
    CStandInHost host;
    host.m_settings.m_nRestoreVendorPage = 0;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_BEGINS(host.m_log, "Old CIS page no = 0\nRestoreVendorPage = 0\nBank No = 0\n");
    EXPECT_EQ(CountSent(kWritePage), 1);
    EXPECT_EQ(Line(m.Show(), "vendor page:"), "vendor page: none");
    EXPECT_BEGINS(Line(host.m_log, "CIS page = "), "CIS page = 0");
    const std::vector<BYTE> vendor = RawPage(MEDIA_DISK, 1);
    EXPECT_TRUE(IsAllFF(vendor.data(), RAW_PAGE_SIZE));
}

TEST(LowLevelFormat, TheNewCisPageCarriesOverTheOldOneAndItsReplugMarker) {
    FormatMachine m(Path::PassThrough, "--chip 73 --unformatted");
    // An old CIS page with the settings marker 0x54 and carried-over fields.
    m.Flashdev("page 0:0 set 0 55534243");
    m.Flashdev("page 0:0 set 292 0102030405060708 11111111 A1A2A3A4 54 22 B1B2 33333333 44 C1");
    m.Flashdev("page 0:0 set 518 00000000000000000000");
    m.Flashdev("power cycle");
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_REPLUG);
    EXPECT_EQ(std::string(host.m_strReason), StringText(IDS_REPLUG_DEVICE));
    EXPECT_BEGINS(host.m_log, "Old CIS page no = 0\nNo old vendor page\nBank");
    const std::vector<BYTE> cis = RawPage(MEDIA_DISK, 0);
    std::vector<BYTE> expected(cis.begin(), cis.begin() + CIS_CARRIED_A);
    expected.insert(expected.end(), {1,    2,    3,    4, 5, 6,    7,    8, 0, 0, 0, 0, 0xA1,
                                     0xA2, 0xA3, 0xA4, 0, 0, 0xB1, 0xB2, 0, 0, 0, 0, 0, 0xC1});
    expected.resize(RAW_DATA_SIZE, 0);
    expected.insert(expected.end(),
                    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(cis, expected);
    EXPECT_EQ(memcmp(cis.data(), "USBC", 4), 0);
    EXPECT_EQ(Le32At(cis, CisCumulativeOffset(0)), 32000u);
    EXPECT_EQ(CountSent(kWritePage), 1);  // no vendor page to carry over

    CStandInHost again;
    EXPECT_EQ(LowLevelFormat(again, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_TRUE(again.m_strReason.IsEmpty());
    m.ExpectWorksAsDisk(MEDIA_DISK, 32000);
}

TEST(LowLevelFormat, StopInBankOnePutsTheOldPagesBackAndWritesNoVolume) {
    FormatMachine m(Path::PassThrough, "--chip 73 --banks 2");
    const std::vector<BYTE> cis = RawPage(MEDIA_DISK, 0), vendor = RawPage(MEDIA_DISK, 1);
    const std::string factory = m.Show();
    SentRequests().clear();
    CStandInHost host;
    host.m_onPump = [](CStandInHost& h) {
        if (h.m_nProgressDone == 1024 + 500) h.m_bRunning = FALSE;
    };
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_CANCELED);
    EXPECT_TRUE(host.m_strReason.IsEmpty());
    EXPECT_ENDS(host.m_log, "User stop\nSave old CIS/Vendor page if exist\n");
    // Block 0, with the old control pages, is taken up only in the finish:
    // nothing was erased there, so nothing is written back.
    EXPECT_EQ(CountSent(kErase), 1024 - 1 + 499);
    EXPECT_EQ(CountSent(kWritePage), 0);
    EXPECT_EQ(CountSent(kWrite10), 0);
    EXPECT_EQ(RawPage(MEDIA_DISK, 0), cis);
    EXPECT_EQ(RawPage(MEDIA_DISK, 1), vendor);
    EXPECT_EQ(m.Show(), factory);
}

// The order of the finish on block 0 and the CIS page: the old control
// block's erase (and mark), the vendor page, the CIS page, the reload.
std::vector<uint8_t> FinishOrder() {
    std::vector<uint8_t> order;
    for (const Sent& s : SentRequests()) {
        const bool block0 = s.cdb[2] == 0 && s.cdb[3] == 0 && s.cdb[4] == 0 && s.cdb[5] == 0;
        if (s.cdb[0] == kWritePage || s.cdb[0] == 0xC4 ||
            ((s.cdb[0] == kErase || s.cdb[0] == kMark) && block0))
            order.push_back(s.cdb[0]);
    }
    return order;
}

TEST(LowLevelFormat, TheOldControlBlockIsErasedRightBeforeTheNewPagesAndKeepsTheCis) {
    FormatMachine m(Path::PassThrough, "--chip 6E --bad " + BlockList("0", 200, 209));
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_NE(host.m_log.find("Bad blk: 209\nCIS page = 0\nTotal bad blocks = 10\n"),
              std::string::npos)
        << host.m_log;
    // Checked first in the scan (a page read), erased only in the finish.
    EXPECT_EQ(FinishOrder(), (std::vector<uint8_t>{kErase, kWritePage, kWritePage, 0xC4}));
    EXPECT_EQ(CountSent(kErase), 246);
    // 255 counted blocks, less 10 bad and the CIS block: 244, entry 241.
    const std::string show = m.Show();
    EXPECT_EQ(ZoneLine(show, 0), "  bank 0: 241  (cumulative 3856)");
    EXPECT_EQ(Line(show, "CIS page:").substr(0, 12), "CIS page: 0 ");
    EXPECT_TRUE(IsDeviceAccepted(MEDIA_DISK));
    m.ExpectWorksAsDisk(MEDIA_DISK, 3856);
}

TEST(LowLevelFormat, AnOldControlBlockThatFailsInTheFinishSendsTheCisToTheNextGoodBlock) {
    // Block 0 holds the factory's control pages, and will not erase since.
    FormatMachine m(Path::PassThrough, "--chip 6E --bad " + BlockList("0", 200, 209));
    m.Flashdev("fault set 0:0 erase");
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_NE(host.m_log.find("Bad blk: 209\nErase fail at 0\nCIS page = 16\n"
                              "Total bad blocks = 11\n"),
              std::string::npos)
        << host.m_log;
    EXPECT_EQ(FinishOrder(), (std::vector<uint8_t>{kErase, kMark, kWritePage, kWritePage, 0xC4}));
    EXPECT_EQ(CountSent(kErase), 246);
    const std::string show = m.Show();
    EXPECT_EQ(Line(show, "bad blocks, bank 0").substr(0, 22), "bad blocks, bank 0: 0 ");
    EXPECT_EQ(Line(show, "CIS page:").substr(0, 13), "CIS page: 16 ");
    // Block 0 gone bad and block 1 holding the CIS page: 243 counted, entry 240.
    EXPECT_EQ(ZoneLine(show, 0), "  bank 0: 240  (cumulative 3840)");
    EXPECT_TRUE(IsDeviceAccepted(MEDIA_DISK));
    m.ExpectWorksAsDisk(MEDIA_DISK, 3840);
}

TEST(LowLevelFormat, AnOldControlBlockThatFailsInTheFinishWithNoGoodBlockLeftLeavesNoCisPage) {
    FormatMachine m(Path::PassThrough, "--chip 6E --bad " + BlockList("0", 1, 255));
    m.Flashdev("fault set 0:0 erase");
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_FAILED);
    EXPECT_EQ(std::string(host.m_strReason), StringText(IDS_MEDIA_DAMAGED));
    EXPECT_ENDS(host.m_log, "Erase fail at 0\nNo CIS page!\n");
    ASSERT_EQ(host.m_boxes.size(), 1u);
    EXPECT_EQ(host.m_boxes[0].text, StringText(IDS_MEDIA_DAMAGED) + "(no CIS)");
    EXPECT_EQ(CountSent(kWritePage), 0);
    EXPECT_EQ(CountSent(kWrite10), 0);
}

TEST(LowLevelFormat, AnAbortInTheFinishPutsTheOldPagesBackIntoTheirErasedBlock) {
    // Block 0, with the old control pages, erases but does not read back
    // free, and its bad mark does not take; the user answers Abort.
    FormatMachine m(Path::Aspi, "--chip 6E");
    const std::vector<BYTE> cis = RawPage(MEDIA_DISK, 0), vendor = RawPage(MEDIA_DISK, 1);
    m.Flashdev("fault set 0:0 markbad");
    AlterAspiAnswers([](SRB_ExecSCSICmd* p) {
        if (p->CDBByte[0] == 0xFA && CdbPage24(p) == 0) p->SRB_BufPointer[7] = 0xFE;
    });
    CStandInHost host;
    AllTests(host.m_settings, 0);
    host.m_settings.m_nVerifyEraseFree = host.m_settings.m_nVerifyMarkBad = 1;
    host.m_answers = {IDABORT};
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_FULL), RUN_CANCELED);
    EXPECT_EQ(CString(kDamaged).Compare(host.m_strReason), 0);
    EXPECT_ENDS(host.m_log, "Bank No = 0\nErased but not free at 0\nMark bad fail at 0\n"
                            "Save old CIS/Vendor page if exist\nUser abort\n");
    EXPECT_EQ(FinishOrder(), (std::vector<uint8_t>{kErase, kMark, kMark, kWritePage, kWritePage}));
    EXPECT_EQ(CountSent(kWrite10), 0);
    EXPECT_EQ(RawPage(MEDIA_DISK, 0), cis);
    EXPECT_EQ(RawPage(MEDIA_DISK, 1), vendor);
    m.Flashdev("power cycle");
    EXPECT_TRUE(IsDeviceAccepted(MEDIA_DISK));
}

TEST(LowLevelFormat, EveryFailureOfThePreparationHasItsReason) {
    struct Case {
        const char* name;
        const char* options;
        const char* flashdev;  // run on the image before the format
        BYTE media;
        std::string reason;
        const char* log;
    };
    const Case cases[] = {
        {"no_card", "--units sm --sm 73", "card eject sm", MEDIA_SM,
         StringText(IDS_MEDIA_NOT_PRESENT), ""},
        {"no_banks", "--chip 73 --report-banks 0", nullptr, MEDIA_DISK, "Bank number = 0 !\n", ""},
        {"nine_banks", "--chip 73 --report-banks 9", nullptr, MEDIA_DISK,
         "Bank number = 9, more than 8 !\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMachine m(Path::PassThrough, c.options);
        if (c.flashdev) m.Flashdev(c.flashdev);
        const std::string before = m.Show();
        CStandInHost host;
        EXPECT_EQ(LowLevelFormat(host, c.media, FORMAT_QUICK), RUN_FAILED);
        EXPECT_EQ(std::string(host.m_strReason), c.reason);
        EXPECT_EQ(host.m_log, c.log);
        EXPECT_EQ(CountSent(kErase), 0);
        EXPECT_EQ(m.Show(), before);
    }
}

TEST(LowLevelFormat, APendingUnitAttentionDoesNotStopTheFormat) {
    FormatMachine m(Path::PassThrough, "--chip 6E");
    // Power cycled under the running transport: the next command meets the attention.
    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " power " + m.Image() + " cycle"), 0);
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_TRUE(host.m_strReason.IsEmpty());
    EXPECT_EQ(CountSent(0x03), 1);  // REQUEST SENSE once, answering unit attention
    EXPECT_EQ(CountSent(kErase), 256);
}

TEST(LowLevelFormat, FailedCommandsOfThePreparationAndTheFinish) {
    const char kDisk[] = "--chip 6E --banks 2", kCard[] = "--units sm --sm 73";
    struct Case {
        const char* name;
        const char* options;
        BYTE media;
        const char* flashdev;  // a fault set on the image before the format
        void (*alter)(SRB_ExecSCSICmd*);
        std::string reason;
        const char* log;
        const char* box;
    };
    const Case cases[] = {
        {"bank_count", kDisk, MEDIA_DISK, nullptr,
         [](SRB_ExecSCSICmd* p) {
             if (p->CDBByte[0] == 0xC2) p->SRB_Status = SS_ERR;
         },
         "Fail to get bank number!\n", "", nullptr},
        {"device_code", kDisk, MEDIA_DISK, nullptr,
         [](SRB_ExecSCSICmd* p) {
             static int n = 0;
             if (p->CDBByte[0] == 0xF7 && ++n == 2) p->SRB_BufPointer[0] = 0x9A;
         },
         "Invalid SmartMedia or flash device code!\n", "Invalid device code at bank 1\n", nullptr},
        // Block 0 erases in the finish, then takes no page: the vendor page fails first.
        {"vendor_write", kDisk, MEDIA_DISK, "fault set 0:0 program", nullptr,
         "Write vendor page fail !\n", "CIS page = 0\nWrite vendor page fail\n", nullptr},
        {"cis_write", kDisk, MEDIA_DISK, nullptr,
         [](SRB_ExecSCSICmd* p) {
             if (p->CDBByte[0] == 0xE9 && p->CDBByte[7] == 0) p->SRB_Status = SS_ERR;
         },
         "Write CIS page fail !\n", "Write CIS fail\n", "Write CIS page fail!\n"},
        {"reload", kDisk, MEDIA_DISK, nullptr,
         [](SRB_ExecSCSICmd* p) {
             if (p->CDBByte[0] == 0xC4) p->SRB_Status = SS_ERR;
         },
         "Reload flash tables fail !\n", "Reload flash tables fail\n", nullptr},
        {"volume_write", kDisk, MEDIA_DISK, nullptr,
         [](SRB_ExecSCSICmd* p) {
             if (p->CDBByte[0] == 0x2A && p->CDBByte[5] == 40) p->SRB_Status = SS_ERR;
         },
         "Write FAT volume fail !\n", "Write FAT volume fail\n", nullptr},
        // The card's block 0 erases in the finish, then takes no page.
        {"card_cis_write", kCard, MEDIA_SM, "fault set sm:0 program", nullptr,
         "Write CIS page fail !\n", "Bank No = 0\nWrite CIS fail\n", "Write CIS page fail!\n"},
        {"card_capacity", kCard, MEDIA_SM, nullptr,
         [](SRB_ExecSCSICmd* p) {
             if (p->CDBByte[0] == 0x25) p->SRB_Status = SS_ERR;
         },
         "Read capacity fail !\n", "Restore CIS to page 0\nRead capacity fail\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMachine m(Path::Aspi, c.options);
        if (c.flashdev) m.Flashdev(c.flashdev);
        if (c.alter) AlterAspiAnswers(c.alter);
        CStandInHost host;
        EXPECT_EQ(LowLevelFormat(host, c.media, FORMAT_QUICK), RUN_FAILED);
        EXPECT_EQ(std::string(host.m_strReason), c.reason);
        if (*c.log == 0) {
            EXPECT_EQ(host.m_log, "");
        } else {
            EXPECT_ENDS(host.m_log, c.log) << host.m_log;
        }
        ASSERT_EQ(host.m_boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(host.m_boxes[0].text, c.box);
        }
        // No volume is laid after a failed step, least of all over a capacity never read.
        if (std::string(c.name) != "volume_write") {
            EXPECT_EQ(CountSent(kWrite10), 0);
        }
    }
}

TEST(LowLevelFormat, NoGoodBlockInBankZeroLeavesNoCisPage) {
    for (BYTE media : {BYTE(MEDIA_DISK), BYTE(MEDIA_SM)}) {
        SCOPED_TRACE(int(media));
        const bool sm = media == MEDIA_SM;
        // The card's factory CIS needs one block; it is taken away after.
        FormatMachine m(Path::PassThrough,
                        sm ? "--units sm --sm 6E --bad " + BlockList("sm", 1, 255)
                           : "--chip 6E --unformatted --bad " + BlockList("0", 0, 255));
        if (sm) m.Flashdev("fault set sm:0 erase");
        CStandInHost host;
        EXPECT_EQ(LowLevelFormat(host, media, FORMAT_QUICK), RUN_FAILED);
        EXPECT_EQ(std::string(host.m_strReason), StringText(IDS_MEDIA_DAMAGED));
        EXPECT_ENDS(host.m_log, "No CIS page!\n");
        ASSERT_EQ(host.m_boxes.size(), 1u);
        EXPECT_EQ(host.m_boxes[0].text, StringText(IDS_MEDIA_DAMAGED) + "(no CIS)");
        EXPECT_EQ(host.m_boxes[0].type, UINT(MB_OK));
        EXPECT_EQ(CountSent(kWritePage), 0);
        EXPECT_EQ(CountSent(kWrite10), 0);
    }
}

// SmartMedia cards.

// Where the erases of the card's block 0 come among all the erases sent: the
// indexes (counted among erases) of block 0's, and the number of erases.
std::vector<int> Block0Erases(int* pnErases) {
    std::vector<int> at;
    int n = 0;
    for (const Sent& s : SentRequests()) {
        if (s.cdb[0] != kErase) continue;
        if (s.cdb[2] == 0 && s.cdb[3] == 0 && s.cdb[4] == 0 && s.cdb[5] == 0) at.push_back(n);
        ++n;
    }
    *pnErases = n;
    return at;
}

TEST(LowLevelFormat, TheCardsCisBlockIsErasedRightBeforeItsCisPageIsWritten) {
    struct Case {
        const char* name;
        const char* fault;  // on the card before the format
        int type;
        DWORD newCis;                 // where the card's CIS page goes
        int block0Erases;             // the tests' and the erase's
        std::vector<uint8_t> finish;  // block 0's erases and marks, the page writes
        const char* log;              // from the scan's last block to the totals
    };
    const Case cases[] = {
        {"quick",
         nullptr,
         FORMAT_QUICK,
         0,
         1,
         {kErase, kWritePage},
         "Bad blk: 700\nRestore CIS to page 0\nTotal bad blocks = 1\n"},
        {"full",
         nullptr,
         FORMAT_FULL,
         0,
         3,
         {kErase, kErase, kErase, kWritePage},
         "Bad blk: 700\nRestore CIS to page 0\nTotal bad blocks = 1\n"},
        // Marked bad in the finish: the CIS page, unchanged, into block 1,
        // which the scan erased.
        {"erase_fails",
         "fault set sm:0 erase",
         FORMAT_QUICK,
         32,
         1,
         {kErase, kMark, kWritePage},
         "Bad blk: 700\nErase fail at 0\nRestore CIS to page 32\nTotal bad blocks = 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMachine m(Path::PassThrough, "--units sm --sm 73 --bad sm:700");
        if (c.fault) m.Flashdev(c.fault);
        std::vector<BYTE> oldCis(RAW_PAGE_SIZE);
        ASSERT_TRUE(ReadFlashPage(MEDIA_SM, 0, 32, oldCis.data()));
        SentRequests().clear();
        CStandInHost host;
        EXPECT_EQ(LowLevelFormat(host, MEDIA_SM, c.type), RUN_COMPLETE);
        EXPECT_BEGINS(host.m_log, "Old CIS page no = 0\nBank No = 0\n");
        EXPECT_NE(host.m_log.find(c.log), std::string::npos) << host.m_log;
        EXPECT_EQ(FinishOrder(), c.finish);
        // Block 0 is taken up after every other block of the card.
        int nErases = 0;
        const std::vector<int> at = Block0Erases(&nErases);
        ASSERT_EQ(int(at.size()), c.block0Erases);
        EXPECT_EQ(at[0], nErases - c.block0Erases);
        std::vector<BYTE> newCis(RAW_PAGE_SIZE);
        ASSERT_TRUE(ReadFlashPage(MEDIA_SM, c.newCis, 32, newCis.data()));
        EXPECT_EQ(newCis, oldCis);
        const std::string show = m.Show();
        EXPECT_EQ(Line(show, "card CIS page"), "card CIS page: " + std::to_string(c.newCis));
        // 1024 blocks of 32 sectors, 1000 of them logical.
        m.ExpectWorksAsDisk(MEDIA_SM, 32000);
    }
}

TEST(LowLevelFormat, SmartMediaWithoutAnOldCisGetsABlankCisPage) {
    FormatMachine m(Path::PassThrough, "--units sm --sm 73 --bad " + BlockList("sm", 0, 22));
    CStandInHost host;
    EXPECT_EQ(LowLevelFormat(host, MEDIA_SM, FORMAT_QUICK), RUN_COMPLETE);
    EXPECT_BEGINS(host.m_log, "Old CIS not found\nBank No = 0\n");
    EXPECT_NE(host.m_log.find("Bad blk: 22\nRestore CIS to page 736\n"), std::string::npos)
        << host.m_log;
    std::vector<BYTE> cis(RAW_PAGE_SIZE);
    ASSERT_TRUE(ReadFlashPage(MEDIA_SM, 736, 32, cis.data()));
    std::vector<BYTE> blank(RAW_PAGE_SIZE, 0xFF);
    for (int i : {6, 7, 11, 12}) blank[RAW_SPARE_OFFSET + i] = 0x00;
    EXPECT_EQ(cis, blank);
    EXPECT_EQ(Line(m.Show(), "card CIS page"), "card CIS page: 736");
    m.ExpectWorksAsDisk(MEDIA_SM, 32000);
}

TEST(LowLevelFormat, StopAndAbortPutTheCardsCisPageBackOnlyWhereItsBlockWasErased) {
    struct Case {
        const char* name;
        const char* fault;
        int type;
        int stopAt;  // Stop pressed before this block, or -1
        const char* logTail;
        std::vector<uint8_t> finish;  // block 0's erases and marks, the page writes
    };
    const Case cases[] = {
        // In the scan block 0 is not touched: nothing to write back.
        {"stop_in_scan",
         nullptr,
         FORMAT_QUICK,
         100,
         "User stop\nSave old CIS/Vendor page if exist\n",
         {}},
        {"abort_in_scan",
         "fault set sm:5 erase,markbad",
         FORMAT_FULL,
         -1,
         "Mark bad fail at 5\nSave old CIS/Vendor page if exist\nUser abort\n",
         {}},
        // Block 0 fails its first test and keeps no mark: its CIS page goes back.
        {"abort_in_finish",
         "fault set sm:0 erase,markbad",
         FORMAT_FULL,
         -1,
         "0x55 pattern fail at 0\nMark bad fail at 0\nSave old CIS/Vendor page if exist\n"
         "User abort\n",
         {kErase, kMark, kMark, kWritePage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMachine m(Path::PassThrough, "--units sm --sm 73");
        if (c.fault) m.Flashdev(c.fault);
        std::vector<BYTE> cis(RAW_PAGE_SIZE);
        ASSERT_TRUE(ReadFlashPage(MEDIA_SM, 0, 32, cis.data()));
        SentRequests().clear();
        CStandInHost host;
        host.m_settings.m_nVerifyMarkBad = 1;
        host.m_answers = {IDABORT};
        const int nStopAt = c.stopAt;
        host.m_onPump = [nStopAt](CStandInHost& h) {
            if (nStopAt >= 0 && int(h.m_nProgressDone) == nStopAt + 1) h.m_bRunning = FALSE;
        };
        EXPECT_EQ(LowLevelFormat(host, MEDIA_SM, c.type), RUN_CANCELED);
        EXPECT_ENDS(host.m_log, c.logTail) << host.m_log;
        EXPECT_EQ(FinishOrder(), c.finish);
        EXPECT_EQ(CountSent(kWrite10), 0);
        std::vector<BYTE> after(RAW_PAGE_SIZE);
        ASSERT_TRUE(ReadFlashPage(MEDIA_SM, 0, 32, after.data()));
        EXPECT_EQ(after, cis);
        EXPECT_EQ(Line(m.Show(), "card CIS page"), "card CIS page: 0");
    }
}

}  // namespace
}  // namespace tolvane::testing
