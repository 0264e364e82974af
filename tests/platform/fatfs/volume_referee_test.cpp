// Files written through kernel32 onto FAT volumes of an emulated card, judged
// on the dumped card by fsck.fat and mtools; and files that mtools put on a
// volume, read back through kernel32.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "fat_writer.h"
#include "unit_fixture.h"
#include "winport/clock.h"

namespace winport::testing {
namespace {

struct Volume {
    const char* name;
    int cardMB;
    DWORD formatterSectors;  // the formatter's volume (MBR, partition at sector 32), or
    const char* mkfs;        // a volume of mkfs.fat on the whole card, without a table
};

const Volume kVolumes[] = {
    {"FormatterFat12", 8, 16000, nullptr},
    {"FormatterFat16", 32, 65536, nullptr},
    {"Fat12WithoutTable", 4, 0, "-F 12"},
    {"Fat16WithoutTable", 20, 0, "-F 16 -s 2"},
};

std::string VolumeName(const ::testing::TestParamInfo<Volume>& info) {
    return info.param.name;
}

class VolumeReferee : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("fsck.fat", "mkfs.fat", "mdir", "mtype", "mattrib", "mcopy");
        card = std::make_unique<CardMachine>(GetParam().cardMB);
    }
    // Lays the volume, with files that mtools copied on first for a mkfs volume.
    void Lay(const std::string& mcopyCommands = "") {
        const Volume& v = GetParam();
        if (v.formatterSectors) {
            ASSERT_TRUE(WriteFatVolume(v.formatterSectors, card->Media(), 32));
            offset = 32 * 512;
            return;
        }
        const std::string raw = card->Machine().Dir() + "/mkfs.raw";
        int status = 0;
        const std::string out = Capture("mkfs.fat -C " + std::string(v.mkfs) + " " + raw + " " +
                                            std::to_string(v.cardMB * 1024),
                                        &status);
        ASSERT_EQ(status, 0) << out;
        if (!mcopyCommands.empty()) {
            const std::string copied =
                Capture("export MTOOLS_SKIP_CHECK=1 I=" + raw + "; " + mcopyCommands, &status);
            ASSERT_EQ(status, 0) << copied;
        }
        ASSERT_TRUE(WriteRaw('D', HostBytes(raw)));
        std::remove(raw.c_str());
        offset = 0;
    }
    // The card dumped; at: the mtools image argument.
    std::string DumpForMtools(std::string& fsckTarget) {
        const std::string image = card->Dump();
        EXPECT_FALSE(image.empty());
        fsckTarget = image;
        if (offset) {
            fsckTarget = card->Machine().Dir() + "/part.raw";
            int status = 0;
            Capture("dd if=" + image + " of=" + fsckTarget + " bs=512 skip=32 conv=sparse",
                    &status);
            EXPECT_EQ(status, 0);
        }
        return "MTOOLS_SKIP_CHECK=1 %s -i " + image + "@@" + std::to_string(offset) + " ";
    }
    std::string Mtool(const std::string& at, const std::string& tool, const std::string& args,
                      int* status) {
        char command[4096];
        std::snprintf(command, sizeof command, at.c_str(), tool.c_str());
        return Capture(command + args, status);
    }

    std::unique_ptr<CardMachine> card;
    unsigned long offset = 0;
};

struct Written {
    const char* windowsPath;  // on D:
    const char* mtoolsPath;
    size_t size;
    DWORD attributes;     // set after writing (0: left as written)
    const char* mattrib;  // the letters mattrib shows
};

const Written kWritten[] = {
    {"D:\\README.TXT", "::/README.TXT", 1000, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
     "AR"},
    {"D:\\Long File Name.text", "::/Long File Name.text", 70000, 0, "A"},
    {"D:\\empty.txt", "::/empty.txt", 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, "SH"},
    {"D:\\SUBDIR\\INNER.BIN", "::/SUBDIR/INNER.BIN", 5000, 0, "A"},
    {"D:\\SUBDIR\\another long name.dat", "::/SUBDIR/another long name.dat", 3,
     FILE_ATTRIBUTE_NORMAL, ""},
    {"D:\\SUBDIR\\Deeper Folder\\x.y", "::/SUBDIR/Deeper Folder/x.y", 513, 0, "A"},
};

TEST_P(VolumeReferee, FilesWrittenThroughKernel32PassFsckAndMtools) {
    Lay();
    ASSERT_TRUE(CreateDirectoryA("D:\\SUBDIR", nullptr));
    ASSERT_TRUE(CreateDirectoryA("D:\\SUBDIR\\Deeper Folder", nullptr));
    // A deleted file and a rewritten one leave their traces in the FAT and folders.
    ASSERT_TRUE(PutFile("D:\\GONE.TMP", Pattern(9000, 99)));
    for (size_t i = 0; i < std::size(kWritten); ++i)
        ASSERT_TRUE(PutFile(kWritten[i].windowsPath, Pattern(kWritten[i].size + 77, 7)));
    ASSERT_TRUE(DeleteFileA("D:\\GONE.TMP"));
    for (size_t i = 0; i < std::size(kWritten); ++i) {
        ASSERT_TRUE(PutFile(kWritten[i].windowsPath, Pattern(kWritten[i].size, uint32_t(i))));
        if (kWritten[i].attributes) {
            ASSERT_TRUE(SetFileAttributesA(kWritten[i].windowsPath, kWritten[i].attributes));
        }
    }
    std::string fsckTarget;
    const std::string at = DumpForMtools(fsckTarget);
    int status = 0;
    const std::string fsck = Capture("fsck.fat -n " + fsckTarget, &status);
    EXPECT_EQ(status, 0) << fsck;
    // Only the banner and the summary: no complaint.
    EXPECT_TRUE(
        std::regex_match(fsck, std::regex("fsck\\.fat [^\n]*\n[^\n]*: [0-9]+ files, [^\n]*\n")))
        << fsck;

    const std::string dir = Mtool(at, "mdir", "-a -/ ::", &status);
    EXPECT_EQ(status, 0) << dir;
    const std::string attrs = Mtool(at, "mattrib", "-/ ::", &status);
    EXPECT_EQ(status, 0) << attrs;
    for (size_t i = 0; i < std::size(kWritten); ++i) {
        const Written& w = kWritten[i];
        const std::string name =
            std::string(w.mtoolsPath).substr(std::string(w.mtoolsPath).rfind('/') + 1);
        // "LONGFI~1 TEX     70000 2026-12-18  19:37  Long File Name.text", or
        // "README   TXT      1000 ..." for a short name.
        const std::string base = name.substr(0, name.find('.')),
                          ext = name.substr(name.find('.') + 1);
        const bool isShort = name == ToUpperAscii(name) && base.size() <= 8;
        const std::string line = isShort ? base + " +" + ext + " +" + std::to_string(w.size) + " "
                                         : " " + std::to_string(w.size) + " .*  " + name;
        EXPECT_TRUE(std::regex_search(dir, std::regex(isShort ? "\n" + line : line)))
            << name << "\n"
            << dir;
        const std::string bytes =
            Mtool(at, "mtype", "\"" + std::string(w.mtoolsPath) + "\"", &status);
        EXPECT_EQ(status, 0) << name;
        const std::vector<uint8_t> want = Pattern(w.size, uint32_t(i));
        EXPECT_TRUE(bytes == std::string(want.begin(), want.end())) << name << ": " << bytes.size();
        // "  A   HR     ::/README.TXT": the letters before the path.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            attrs, m,
            std::regex("\n([ ASHR]*)" +
                       std::regex_replace(std::string(w.mtoolsPath), std::regex("[.]"), "\\.") +
                       "\n")))
            << attrs;
        std::string letters;
        for (char c : m[1].str())
            if (c != ' ') letters += c;
        EXPECT_EQ(letters, std::string(w.mattrib)) << name;
    }
    EXPECT_EQ(dir.find("GONE"), std::string::npos) << dir;
}

using MtoolsVolume = VolumeReferee;

TEST_P(MtoolsVolume, FilesThatMtoolsWroteAreReadThroughKernel32) {
    const std::string host = card->Machine().Dir();
    ASSERT_TRUE(PutHostBytes(host + "/one.bin", Pattern(12345, 1)));
    ASSERT_TRUE(PutHostBytes(host + "/two.bin", Pattern(1, 2)));
    Lay("mmd -i $I ::Docs && mcopy -i $I " + host +
        "/one.bin '::A rather long name.bin' && "
        "mcopy -i $I " +
        host + "/two.bin ::Docs/TWO.BIN && mattrib -i $I +r +h ::Docs/TWO.BIN");
    EXPECT_EQ(Listing("D:\\*"), (std::vector<std::string>{"Docs", "A rather long name.bin"}));
    EXPECT_EQ(Listing("D:\\Docs\\*.*"), (std::vector<std::string>{".", "..", "TWO.BIN"}));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(GetFile("D:\\a rather LONG name.bin", bytes));
    EXPECT_EQ(bytes, Pattern(12345, 1));
    ASSERT_TRUE(GetFile("d:\\docs\\two.bin", bytes));
    EXPECT_EQ(bytes, Pattern(1, 2));
    EXPECT_EQ(GetFileAttributesA("D:\\Docs\\TWO.BIN"),
              DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesA("D:\\Docs"), DWORD(FILE_ATTRIBUTE_DIRECTORY));

    // Another process puts another volume on the unit while this one has the
    // volume read: the next call sees it.
    const std::string next = host + "/next.raw";
    int status = 0;
    std::string out =
        Capture("mkfs.fat -C " + std::string(GetParam().mkfs) + " " + next + " " +
                    std::to_string(GetParam().cardMB * 1024) + " && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                    next + " " + host + "/two.bin ::NEXT.TXT",
                &status);
    ASSERT_EQ(status, 0) << out;
    out = Capture(std::string(FLASHDEV_TOOL) + " load " + card->Machine().Image("reader") +
                      " --unit cf " + next,
                  &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Listing("D:\\*"), (std::vector<std::string>{"NEXT.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeReferee, ::testing::ValuesIn(kVolumes), VolumeName);
// The volumes of mkfs.fat, which mtools fills before they go on the card.
INSTANTIATE_TEST_SUITE_P(Volumes, MtoolsVolume, ::testing::ValuesIn(kVolumes + 2, kVolumes + 4),
                         VolumeName);

}  // namespace
}  // namespace winport::testing

namespace winport::testing {
namespace {

// Writes cut short, as when the program dies or the card is pulled while a
// file is open: what was complete stays whole, and fsck.fat mends the rest.
TEST(CutShort, AFileLeftOpenCostsNoCompleteFile) {
    REQUIRE_TOOLS("fsck.fat", "mtype");
    CardMachine card(32);
    ASSERT_TRUE(WriteFatVolume(65536, card.Media(), 32));
    ASSERT_TRUE(PutFile("D:\\DONE.BIN", Pattern(200000, 1)));
    HANDLE cut =
        CreateFileA("D:\\Cut Short.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(cut, INVALID_HANDLE_VALUE);
    const std::vector<uint8_t> bytes = Pattern(300000, 2);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(cut, bytes.data(), 100000, &n, nullptr));
    ASSERT_TRUE(FlushFileBuffers(cut));
    ASSERT_TRUE(WriteFile(cut, bytes.data() + 100000, 200000, &n, nullptr));
    // Another file's close writes the FAT with the open file's new clusters in it.
    ASSERT_TRUE(PutFile("D:\\OTHER.TXT", Pattern(5000, 3)));
    const std::string image = card.Dump();
    ASSERT_FALSE(image.empty());
    // The handle outlives the device's use: its close writes nothing any more.
    EXPECT_TRUE(CloseHandle(cut));
    const std::vector<uint8_t> before = HostBytes(image);
    ASSERT_FALSE(card.Dump().empty());
    EXPECT_TRUE(HostBytes(image) == before) << "the close of a stale handle wrote";

    const std::string part = card.Machine().Dir() + "/part.raw";
    int status = 0;
    Capture("dd if=" + image + " of=" + part + " bs=512 skip=32 conv=sparse", &status);
    ASSERT_EQ(status, 0);
    std::string fsck = Capture("fsck.fat -n " + part, &status);
    EXPECT_NE(status, 0) << "nothing to mend: the cut did not reach the FAT\n" << fsck;
    fsck = Capture("fsck.fat -a " + part, &status);
    EXPECT_EQ(status, 1) << fsck;  // mended
    fsck = Capture("fsck.fat -n " + part, &status);
    EXPECT_EQ(status, 0) << fsck;
    const std::pair<const char*, std::vector<uint8_t>> complete[] = {
        {"::DONE.BIN", Pattern(200000, 1)}, {"::OTHER.TXT", Pattern(5000, 3)}};
    for (const auto& [name, want] : complete) {
        const std::string got =
            Capture("MTOOLS_SKIP_CHECK=1 mtype -i " + part + " " + name, &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_TRUE(got == std::string(want.begin(), want.end())) << name;
    }
    // What was flushed of the cut file is there too.
    const std::string got =
        Capture("MTOOLS_SKIP_CHECK=1 mtype -i " + part + " '::Cut Short.bin'", &status);
    EXPECT_EQ(got.size(), 100000u);
    EXPECT_TRUE(got == std::string(bytes.begin(), bytes.begin() + 100000));
}

}  // namespace
}  // namespace winport::testing

namespace winport::testing {
namespace {

// A file's times come from the machine clock: its local time in the entry, as
// mtools reads it, and UTC from FindFirstFileA.
TEST(MachineClockTimes, AWrittenFileCarriesTheMachinesTime) {
    REQUIRE_TOOLS("mdir");
    CardMachine card(8);
    ASSERT_TRUE(WriteFatVolume(16000, card.Media(), 32));
    const int64_t unixSeconds = 1049522828;  // 2003-04-05 06:07:08 UTC
    ManualClock clock(unixSeconds * 1000);
    SetMachineClock(&clock);
    const bool written = PutFile("D:\\STAMPED.TXT", Pattern(10, 1));
    WIN32_FIND_DATAA data;
    HANDLE f = FindFirstFileA("D:\\STAMPED.TXT", &data);
    SetMachineClock(nullptr);
    ASSERT_TRUE(written);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FindClose(f);
    const uint64_t ticks =
        (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(ticks, uint64_t(unixSeconds + 11644473600LL) * 10000000ULL);

    const std::string image = card.Dump();
    ASSERT_FALSE(image.empty());
    const time_t when = time_t(unixSeconds);
    struct tm local;
    localtime_r(&when, &local);
    char stamp[64];  // mdir's form: "2003-04-05   6:07"
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d  %2d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    int status = 0;
    const std::string dir = Capture(
        "MTOOLS_SKIP_CHECK=1 mdir -i " + image + "@@" + std::to_string(32 * 512) + " ::STAMPED.TXT",
        &status);
    EXPECT_EQ(status, 0) << dir;
    EXPECT_NE(dir.find(std::string("STAMPED  TXT        10 ") + stamp), std::string::npos)
        << stamp << "\n"
        << dir;
}

}  // namespace
}  // namespace winport::testing
