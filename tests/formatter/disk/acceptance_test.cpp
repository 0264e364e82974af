// The acceptance check on emulated devices: which devices it refuses, the
// commands it sends on each exit, and that none of them changes the device.
#include "acceptance.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "aspi_answers.h"
#include "commands.h"
#include "emulator/image.h"
#include "support/device_fixture.h"
#include "flash_tables.h"
#include "transport.h"

namespace tolvane::testing {
namespace {

const uint8_t kInquiry = 0x12, kTestUnitReady = 0x00, kRequestSense = 0x03, kGetBankCount = 0xC2,
              kSelectBank = 0xFB, kReadDeviceCode = 0xF7, kGetCisPage = 0xC3, kReadFlashPage = 0xE8,
              kReadSectors = 0x28;

// The device's flash and cards: the image less its header, where the
// firmware keeps the state it runs with.
std::string FileBytes(const std::string& path) {
    // Opening at the end makes tellg return the file size, so the buffer holds just the bytes past
    // the header; the seek then skips the header before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(in.tellg()) - emulator::kImageHeaderSize, '\0');
    in.seekg(emulator::kImageHeaderSize);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

std::vector<uint8_t> SentOpcodes() {
    std::vector<uint8_t> ops;
    for (const Sent& s : SentRequests()) ops.push_back(s.cdb[0]);
    return ops;
}

// The page number sits in command bytes 2 to 4, lowest byte first: 0x34, 0x12, 0x00 give page
// 0x1234.
DWORD PageOf(const Sent& s) {
    return DWORD(s.cdb[2] | s.cdb[3] << 8 | s.cdb[4] << 16);
}

class AcceptanceTest : public TransportFixture {
protected:
    // A device made with these flashdev options, discovered, its attention cleared.
    void Start(const std::string& options, BYTE nFirst = MEDIA_DISK, const char* letters = "E") {
        while (g_transport.nOpenCount > 0) CloseTransport();
        m_machine = std::make_unique<DeviceMachine>(GetParam(), 0);
        ASSERT_NO_FATAL_FAILURE(m_machine->AddDevice("ctl", options, letters));
        Open();
        Discover();
        ASSERT_GE(m_nCount, 1);
        ASSERT_EQ(m_abMedia[0], nFirst);
    }
    // Runs the check; the device's image must be the same afterwards and only
    // commands that read may have been sent.
    BOOL Check(const std::function<BOOL()>& check) {
        const std::string before = FileBytes(m_machine->Image("ctl"));
        SentRequests().clear();
        const BOOL bAccepted = check();
        const std::set<uint8_t> reading = {kInquiry,      kTestUnitReady, kRequestSense,
                                           kGetBankCount, kSelectBank,    kReadDeviceCode,
                                           kGetCisPage,   kReadFlashPage, kReadSectors};
        for (uint8_t op : SentOpcodes()) EXPECT_TRUE(reading.count(op)) << int(op);
        EXPECT_TRUE(FileBytes(m_machine->Image("ctl")) == before) << "the device changed";
        return bAccepted;
    }
    BOOL Check() {
        return Check([this] { return IsDeviceAccepted(m_abMedia[0]); });
    }
    std::unique_ptr<DeviceMachine> m_machine;
};

TEST_P(AcceptanceTest, ShippedIdentityAcceptsRightControlPagesWhateverTheNames) {
    // Two different chips let the page reads show which bank's device code the check went by.
    ASSERT_NO_FATAL_FAILURE(Start("--chip 73,6E --banks 2"));
    BYTE abInquiry[INQUIRY_LENGTH];
    ASSERT_TRUE(Inquiry(MEDIA_DISK, abInquiry, INQUIRY_LENGTH));
    // INQUIRY data holds the vendor at byte 8 and the product at byte 16, padded with spaces.
    // Neither matches these strings, so the acceptance below shows that names are not compared
    // with the shipped identity block.
    EXPECT_NE(std::string(reinterpret_cast<char*>(abInquiry) + 8, 8), "JXV     ");
    EXPECT_NE(std::string(reinterpret_cast<char*>(abInquiry) + 16, 16), "USB Flash Disk  ");
    DWORD dwCis = 0;
    // Asked before Check, which clears the log, so this command does not appear in the expected
    // list.
    ASSERT_TRUE(GetCisPageNumber(MEDIA_DISK, &dwCis));

    EXPECT_TRUE(Check());
    const std::vector<uint8_t> expected = {kInquiry,       kTestUnitReady,  kGetBankCount,
                                           kSelectBank,    kReadDeviceCode, kGetCisPage,
                                           kReadFlashPage, kReadFlashPage,  kReadSectors};
    // ASSERT rather than EXPECT, because the indexes below are valid only when all nine commands
    // were sent in this order.
    ASSERT_EQ(SentOpcodes(), expected);
    const std::vector<Sent>& sent = SentRequests();
    EXPECT_EQ(sent[3].cdb[1], 0);  // bank 0
    // Bank 0's chip (0x73) gives the pages per block of both page reads.
    EXPECT_EQ(PageOf(sent[6]), dwCis);
    // The second read takes the page straight after the CIS page, the one whose signature
    // ClearVendorSignature destroys.
    EXPECT_EQ(PageOf(sent[7]), dwCis + 1);
    EXPECT_EQ(sent[6].cdb[1], 32);
    EXPECT_EQ(sent[7].cdb[1], 32);
    // Sector 0, one sector.
    EXPECT_EQ(sent[8].cdb[5], 0);
    // In a READ(10) command, byte 5 is the lowest byte of the sector address and byte 8 the lowest
    // byte of the sector count.
    EXPECT_EQ(sent[8].cdb[8], 1);
}

TEST_P(AcceptanceTest, APendingConditionIsClearedAndTheCheckGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Start("--chip 73"));
    // The power cycle leaves a condition for TEST UNIT READY to report. The check answers it with
    // a single REQUEST SENSE and goes on to the bank count without repeating TEST UNIT READY, as
    // the expected list shows.
    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " power " + m_machine->Image("ctl") + " cycle"),
              0);
    EXPECT_TRUE(Check());
    const std::vector<uint8_t> expected = {
        kInquiry,        kTestUnitReady, kRequestSense,  kGetBankCount,  kSelectBank,
        kReadDeviceCode, kGetCisPage,    kReadFlashPage, kReadFlashPage, kReadSectors};
    EXPECT_EQ(SentOpcodes(), expected);
}

const BYTE kUnknownCode = 0x9A;

void AnswerUnknownDeviceCode() {
    // If the device table ever gains this code, the case would no longer present an unknown chip,
    // so it stops here instead.
    ASSERT_EQ(FindDeviceRow(kUnknownCode), nullptr);
    AlterAspiAnswers([](SRB_ExecSCSICmd* pSrb) {
        // Only a completed read is rewritten; a failed one keeps its own status and buffer.
        if (pSrb->CDBByte[0] == kReadDeviceCode && pSrb->SRB_Status == SS_COMP)
            pSrb->SRB_BufPointer[0] = kUnknownCode;
    });
}

void FailInquiry() {
    // The device has already carried out the INQUIRY; only the status the caller sees turns into
    // an error.
    AlterAspiAnswers([](SRB_ExecSCSICmd* pSrb) {
        if (pSrb->CDBByte[0] == kInquiry) pSrb->SRB_Status = SS_ERR;
    });
}

// The page after the CIS page loses its signature; flash bits only clear.
void ClearVendorSignature() {
    DWORD dwCis = 0;
    ASSERT_TRUE(GetCisPageNumber(MEDIA_DISK, &dwCis));
    BYTE abPage[RAW_PAGE_SIZE];
    // Row 0x73 matches the chip option of the case that uses this function; another chip there
    // would need its own row.
    const BYTE nPagesPerBlock = FindDeviceRow(0x73)->nPagesPerBlock;
    ASSERT_TRUE(ReadFlashPage(MEDIA_DISK, dwCis + 1, nPagesPerBlock, abPage));
    ASSERT_TRUE(HasControlSignature(abPage));
    // Zero can be programmed over any value without an erase, so the page is rewritten in place.
    abPage[0] = 0x00;
    ASSERT_TRUE(WriteFlashPage(MEDIA_DISK, dwCis + 1, nPagesPerBlock, abPage));
    // Reading back proves the signature is gone before the check runs; otherwise a write that did
    // nothing would look like a wrong acceptance.
    ASSERT_TRUE(ReadFlashPage(MEDIA_DISK, dwCis + 1, nPagesPerBlock, abPage));
    ASSERT_FALSE(HasControlSignature(abPage));
}

TEST_P(AcceptanceTest, ARefusedDeviceIsAskedNothingAfterTheFailingCheck) {
    const std::vector<uint8_t> steps = {kInquiry,       kTestUnitReady,  kGetBankCount,
                                        kSelectBank,    kReadDeviceCode, kGetCisPage,
                                        kReadFlashPage, kReadFlashPage};
    struct Case {
        const char* name;
        const char* options;
        void (*prepare)();
        // Counts from the start of steps: 3 for no_banks means INQUIRY, TEST UNIT READY and GET
        // BANK COUNT, and nothing after them.
        size_t stepsSent;  // commands of the steps up to the refusing one
        // Set for both cases that fail on the control page's content: sector 0 is still read after
        // the two page reads, and the refusal follows.
        bool readsSectorZero;
        bool aspiOnly;  // the answer is rewritten at the ASPI library
    };
    const Case cases[] = {
        {"no_banks", "--chip 73 --report-banks 0", nullptr, 3, false, false},
        {"unknown_device_code", "--chip 73", AnswerUnknownDeviceCode, 5, false, true},
        {"never_formatted", "--chip 73 --unformatted", nullptr, 6, false, false},
        {"no_vendor_signature", "--chip 73", ClearVendorSignature, 8, true, false},
        {"other_marker", "--chip 73 --marker 4A582108", nullptr, 8, true, false},
    };
    for (const Case& c : cases) {
        if (c.aspiOnly && !Aspi()) continue;
        SCOPED_TRACE(c.name);
        // Start closes the transport, which also ends an answer alteration left by the previous
        // row; prepare therefore has to come after it.
        ASSERT_NO_FATAL_FAILURE(Start(c.options));
        if (c.prepare) {
            ASSERT_NO_FATAL_FAILURE(c.prepare());
        }
        EXPECT_FALSE(Check());
        std::vector<uint8_t> expected(steps.begin(), steps.begin() + c.stepsSent);
        if (c.readsSectorZero) expected.push_back(kReadSectors);
        EXPECT_EQ(SentOpcodes(), expected);
    }
}

TEST_P(AcceptanceTest, EnabledNameChecksCompareTheInquiryNames) {
    ASSERT_NO_FATAL_FAILURE(Start("--chip 73"));
    struct Case {
        int offset;
        const char* name;
        bool accepted;
    };
    // The emulated device reports "GENERIC " and "USB Mass Storage". "GENERIC!" differs only in
    // the eighth byte, so the padding must be compared too.
    const Case cases[] = {
        {IDENTITY_VSTR_VALUE, "GENERIC ", true},
        {IDENTITY_VSTR_VALUE, "GENERIC!", false},
        {IDENTITY_PSTR_VALUE, "USB Mass Storage", true},
        {IDENTITY_PSTR_VALUE, "USB Flash Disk  ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE abBlock[IDENTITY_BLOCK_LENGTH];
        // Each row starts from a new copy of the shipped block, so just one name check is enabled
        // at a time.
        memcpy(abBlock, g_abIdentityBlock, sizeof abBlock);
        memcpy(abBlock + c.offset, c.name, strlen(c.name));
        EXPECT_EQ(Check([&] { return IsDeviceAcceptedFor(MEDIA_DISK, abBlock); }), c.accepted);
        if (!c.accepted) {
            // A wrong name refuses the device right after the INQUIRY, before any other command.
            EXPECT_EQ(SentOpcodes(), std::vector<uint8_t>{kInquiry});
        }
    }
}

// A SmartMedia unit's flash commands reach the card, whose CIS page is its
// own: a device whose first unit is that slot is judged by its names and
// accepted there, with a card or without, whatever the controller's flash
// holds; with another kind of slot first the whole check runs.
TEST_P(AcceptanceTest, ASmartMediaSlotFirstIsAcceptedAfterTheNamesAndTheReadyTest) {
    struct Case {
        const char* name;
        const char* options;
        BYTE nFirst;
        const char* flashdev;  // a flashdev command on the image first, or ""
        bool accepted;
        std::vector<uint8_t> sent;
    };
    const Case cases[] = {
        {"sm_card", "--units sm,cf --sm 73 --cf 16 --unformatted", MEDIA_SM, "", true,
         {kInquiry, kTestUnitReady}},
        {"sm_empty", "--units sm,cf --sm 73 --cf 16", MEDIA_SM, "card IMAGE eject sm", true,
         {kInquiry, kTestUnitReady, kRequestSense}},
        {"cf_first", "--units cf,sm --sm 73 --cf 16 --unformatted", MEDIA_CF, "", false,
         {kInquiry, kTestUnitReady, kGetBankCount, kSelectBank, kReadDeviceCode, kGetCisPage}},
        {"mmc_first", "--units mmc,sm --sm 73 --mmc 32 --unformatted", MEDIA_MMC, "", false,
         {kInquiry, kTestUnitReady, kGetBankCount, kSelectBank, kReadDeviceCode, kGetCisPage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(c.options, c.nFirst, "EF"));
        if (*c.flashdev) {
            std::string command = std::string(FLASHDEV_TOOL) + " " + c.flashdev;
            command.replace(command.find("IMAGE"), 5, m_machine->Image("ctl"));
            ASSERT_EQ(Shell(command), 0);
        }
        // The unit attention of the first command after power-up, cleared.
        if (!TestUnitReady(c.nFirst)) GetSenseStatus(c.nFirst);
        EXPECT_EQ(Check([&] { return IsDeviceAccepted(c.nFirst); }), c.accepted);
        EXPECT_EQ(SentOpcodes(), c.sent);
    }
}

// With both name checks off the INQUIRY answer is not looked at; an enabled
// check cannot pass without one.
class AspiAcceptanceTest : public AcceptanceTest {};

TEST_P(AspiAcceptanceTest, AFailedInquiryFailsOnlyAnEnabledNameCheck) {
    ASSERT_NO_FATAL_FAILURE(Start("--chip 73"));
    ASSERT_NO_FATAL_FAILURE(FailInquiry());
    EXPECT_TRUE(Check());

    BYTE abBlock[IDENTITY_BLOCK_LENGTH];
    memcpy(abBlock, g_abIdentityBlock, sizeof abBlock);
    // Since this name would match, the refusal can come only from the failed INQUIRY.
    memcpy(abBlock + IDENTITY_VSTR_VALUE, "GENERIC ", 8);  // the device's own vendor
    EXPECT_FALSE(Check([&] { return IsDeviceAcceptedFor(MEDIA_DISK, abBlock); }));
    EXPECT_EQ(SentOpcodes(), std::vector<uint8_t>{kInquiry});
}

// Runs on the ASPI path alone, because FailInquiry asserts that path.
INSTANTIATE_TEST_SUITE_P(Paths, AspiAcceptanceTest, ::testing::Values(Path::Aspi), PathName);

INSTANTIATE_TEST_SUITE_P(Paths, AcceptanceTest, ::testing::Values(Path::Aspi, Path::PassThrough),
                         PathName);

}  // namespace
}  // namespace tolvane::testing
