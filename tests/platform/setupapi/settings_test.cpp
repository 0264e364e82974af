// The two settings files the programs read through the INF reader, read the
// way the programs read them: the formatter's nine integer switches of
// [Setting], and setup's texts into fields of fixed capacity.
#include <cstring>
#include <map>

#include "inf_fixture.h"

namespace winport::testing {
namespace {

// The formatter's switches in the order it reads them, with their defaults.
struct Switch {
    const char* key;
    // Holds the default until a line in the file replaces it.
    INT value;
};
using Switches = std::vector<Switch>;
const Switches kDefaults = {
    {"GenerateLog", 0},   {"RestoreVendorPage", 1}, {"55PtnTest", 1},
    {"AAPtnTest", 1},     {"AscendPtnTest", 0},     {"DescendPtnTest", 0},
    {"VerifyEraseFree", 1}, {"VerifyMarkBad", 0},   {"ForceTestBad", 0},
};

// As the formatter does: current directory + "\Tolvane.ini", legacy style,
// first line of each key, its field 1 through SetupGetIntField.
Switches ReadSwitches() {
    // Starting from the defaults means that an early return, a missing key or an unreadable number
    // needs no handling of its own.
    Switches s = kDefaults;
    char path[256];
    const DWORD n = GetCurrentDirectoryA(sizeof path, path);
    // sizeof counts the NUL of the literal, so the suffix needs 13 bytes and a directory of up to
    // 243 characters fits. When the buffer is too small, the call returns the size it needs, which
    // is above 256 and fails the same test.
    if (n == 0 || n + sizeof "\\Tolvane.ini" > sizeof path) return s;
    std::strcat(path, "\\Tolvane.ini");
    HINF h = SetupOpenInfFileA(path, nullptr, INF_STYLE_OLDNT, nullptr);
    // A file that is missing and one that does not parse end here alike, with the defaults.
    if (h == INVALID_HANDLE_VALUE) return s;
    for (Switch& sw : s) {
        INFCONTEXT ctx;
        // The result of SetupGetIntField is ignored on purpose of the defaults: a failed
        // conversion must leave sw.value alone, as the row with "yes" and an empty value checks.
        if (SetupFindFirstLineA(h, "Setting", sw.key, &ctx)) SetupGetIntField(&ctx, 1, &sw.value);
    }
    SetupCloseInfFile(h);
    return s;
}

// Turns the list into a map so that a comparison goes by key and not by position.
std::map<std::string, INT> AsMap(const Switches& s) {
    std::map<std::string, INT> m;
    for (const Switch& sw : s) m[sw.key] = sw.value;
    return m;
}

struct SettingsCase {
    const char* name;
    const char* file;  // nullptr: no file
    // Lists only what the file alters; the test lays these entries over the defaults to get the
    // full expected result.
    std::map<std::string, INT> changed;  // from the defaults
};

// AllNine gives each switch a value other than its default, so a key that is skipped or read into
// the wrong switch shows up. The last two rows fail while opening, one for text before any section
// and one for an unclosed header, so the valid-looking GenerateLog=1 has no effect.
const SettingsCase kSettings[] = {
    {"NoFile", nullptr, {}},
    {"OnlyTheLog", "[Setting]\nGenerateLog=1\n", {{"GenerateLog", 1}}},
    {"AllNine",
     "[Setting]\r\nGenerateLog=2\r\nRestoreVendorPage=0\r\n55PtnTest=0\r\nAAPtnTest=0\r\n"
     "AscendPtnTest=1\r\nDescendPtnTest=1\r\nVerifyEraseFree=0\r\nVerifyMarkBad=1\r\nForceTestBad=1\r\n",
     {{"GenerateLog", 2}, {"RestoreVendorPage", 0}, {"55PtnTest", 0}, {"AAPtnTest", 0},
      {"AscendPtnTest", 1}, {"DescendPtnTest", 1}, {"VerifyEraseFree", 0}, {"VerifyMarkBad", 1},
      {"ForceTestBad", 1}}},
    {"AnyCase", "[SETTING]\ngeneratelog = 1\nFORCETESTBAD=0x1 ; hex\n",
     {{"GenerateLog", 1}, {"ForceTestBad", 1}}},
    {"FirstOfTwoWins", "[Setting]\nGenerateLog=5\nGenerateLog=0\n", {{"GenerateLog", 5}}},
    {"OtherSectionsIgnored", "[Other]\nGenerateLog=1\n[Setting]\nVerifyMarkBad=1\n",
     {{"VerifyMarkBad", 1}}},
    {"NotANumberKeepsTheDefault",
     "[Setting]\nRestoreVendorPage=yes\n55PtnTest=\n AAPtnTest = -1 \n", {{"AAPtnTest", -1}}},
    {"NoSection", "GenerateLog=1\n", {}},
    {"Unparsable", "[Setting\nGenerateLog=1\n", {}},
};

class FormatterSettings : public InfTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(FormatterSettings, NineSwitches) {
    const SettingsCase& c = GetParam();
    // the current directory, not the program's, holds the file
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    // Entered in other case than it was created, so the reader's path also goes through the
    // matching without case.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\work"));
    if (c.file) Write("Work/Tolvane.ini", c.file);
    std::map<std::string, INT> expected = AsMap(kDefaults);
    for (const auto& [key, value] : c.changed) expected[key] = value;
    EXPECT_EQ(AsMap(ReadSwitches()), expected);
}

// Test names come from the rows, so each name must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, FormatterSettings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// Setup's configuration texts: capacity counts the NUL.
struct OemField {
    const char* section;
    const char* key;
    size_t capacity;
    const char* defaultValue;
};
// Defaults are copied in with strcpy, so each must fit its capacity with the NUL. A capacity of 5
// leaves room for four characters, as in "0D4B".
const OemField kOemFields[] = {
    {"OEM", "VID", 5, "0D4B"},
    {"OEM", "PID", 5, ""},
    {"OEM", "MANUFACTURER", 20, ""},
    {"OEM", "REG", 20, "*BKZ7USB"},
    {"OEM", "DEVICEDESC", 64, "USB Mass Storage Controller"},
    {"OEM", "SETUPDEVICEDESC", 64, "USB Disk/Card-reader"},
    {"INF_FILE", "USB", 20, "UZ7STOR.INF"},
    {"INF_FILE", "MPD", 20, "UZ7MPD.IN_"},
    {"FILES", "USB", 20, "UZ7WDMB.SY_"},
    {"FILES", "MPD", 20, "UZ7MPDB.MPD"},
};

// Fills fixed buffers with the defaults, overwrites those the file has an acceptable value for,
// and returns them as strings. sourceDir must not be empty, because its last character is looked
// at.
std::map<std::string, std::string> ReadOem(const char* sourceDir) {
    std::map<std::string, std::vector<char>> fields;
    for (const OemField& f : kOemFields) {
        // The section is part of the name, since USB and MPD occur in both INF_FILE and FILES.
        std::vector<char>& buf = fields[std::string(f.section) + "." + f.key];
        // The buffer gets exactly the field's capacity, and its size is later passed on as the
        // limit for the read.
        buf.assign(f.capacity, '\0');
        std::strcpy(buf.data(), f.defaultValue);
    }
    std::string path = sourceDir;
    // A drive root such as "C:\\" already ends in a backslash; a folder such as "C:\\Drv" needs
    // one added.
    path += path.back() == '\\' ? "oem.ini" : "\\oem.ini";
    if (HINF h = SetupOpenInfFileA(path.c_str(), nullptr, INF_STYLE_OLDNT, nullptr);
        h != INVALID_HANDLE_VALUE) {
        for (const OemField& f : kOemFields) {
            INFCONTEXT ctx;
            std::vector<char>& buf = fields[std::string(f.section) + "." + f.key];
            DWORD size;
            // A value too long for its buffer must be refused whole, not cut: "0D4B5" needs six
            // bytes where VID has five, so the default stays. An empty value is a successful read
            // and clears the field.
            if (SetupFindFirstLineA(h, f.section, f.key, &ctx))
                SetupGetStringFieldA(&ctx, 1, buf.data(), DWORD(buf.size()), &size);
        }
        SetupCloseInfFile(h);
    }
    std::map<std::string, std::string> out;
    // The conversion stops at the first NUL, so leftover bytes of a longer default do not count.
    for (auto& [name, buf] : fields) out[name] = buf.data();
    return out;
}

std::map<std::string, std::string> OemDefaults() {
    std::map<std::string, std::string> m;
    for (const OemField& f : kOemFields) m[std::string(f.section) + "." + f.key] = f.defaultValue;
    return m;
}

struct OemCase {
    const char* name;
    const char* file;
    std::map<std::string, std::string> changed;
};

// With the NUL, 19 characters fill a capacity of 20 and 63 fill one of 64, so these are the
// longest values that are taken. They must be defined before kOem, which copies them at start-up.
const std::string k19(19, 'n'), k20(20, 'n'), k63(63, 'd'), k64(64, 'd');

// The quoted description keeps its comma, while the unquoted "My Reader ;note" loses the comment
// and the blank before it. An unquoted comma ends the field, so "*ABC,*DEF" gives "*ABC".
const OemCase kOem[] = {
    {"NoFile", nullptr, {}},
    {"OnlySys", "[FILES]\nUSB=OTHER.SY_\n", {{"FILES.USB", "OTHER.SY_"}}},
    {"FiveCharacterVidRefused", "[OEM]\nVID=0D4B5\nPID=1234\n", {{"OEM.PID", "1234"}}},
    {"EmptyPidEmpties", "[OEM]\nPID=\n", {{"OEM.PID", ""}}},
    {"AnyCaseFirstWins", "[oem]\nvid=ABCD\nVID=EEEE\n[Files]\nmpd=x.mpd\n",
     {{"OEM.VID", "ABCD"}, {"FILES.MPD", "x.mpd"}}},
    {"LongestValues",
     "[OEM]\nMANUFACTURER=" "nnnnnnnnnnnnnnnnnnn" "\nREG=" "nnnnnnnnnnnnnnnnnnnn" "\nDEVICEDESC="
     "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd" "\nSETUPDEVICEDESC="
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd\n",
     {{"OEM.MANUFACTURER", k19}, {"OEM.DEVICEDESC", k63}}},  // REG (20) and SETUPDEVICEDESC (64) refused
    {"QuotesAndComments",
     "; made by hand\n[OEM]\nDEVICEDESC = \"Flash Disk, USB 2.0\" ; shown by the wizard\n"
     "SETUPDEVICEDESC = My Reader ;note\n[INF_FILE]\nUSB = \"my;stor.inf\"\n",
     {{"OEM.DEVICEDESC", "Flash Disk, USB 2.0"}, {"OEM.SETUPDEVICEDESC", "My Reader"},
      {"INF_FILE.USB", "my;stor.inf"}}},
    {"ValueUpToTheFirstComma", "[OEM]\nREG=*ABC,*DEF\n", {{"OEM.REG", "*ABC"}}},
    {"OtherKeysIgnored", "[OEM]\nMANU=x\n[COPY]\nVID=1111\n", {}},
};

class SetupConfiguration : public InfTest, public ::testing::WithParamInterface<OemCase> {};

TEST_P(SetupConfiguration, FixedCapacities) {
    const OemCase& c = GetParam();
    ASSERT_TRUE(CreateDirectoryA("C:\\Drv", nullptr));
    if (c.file) Write("Drv/oem.ini", c.file);
    std::map<std::string, std::string> expected = OemDefaults();
    for (const auto& [key, value] : c.changed) expected[key] = value;
    // Comparing the whole map also catches a value that landed in a field the row does not name.
    EXPECT_EQ(ReadOem("C:\\Drv"), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SetupConfiguration, ::testing::ValuesIn(kOem),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfTest, OemIniAtADriveRoot) {
    Write("oem.ini", "[OEM]\nVID=1234\n");
    EXPECT_EQ(ReadOem("C:\\")["OEM.VID"], "1234");
}

}  // namespace
}  // namespace winport::testing
