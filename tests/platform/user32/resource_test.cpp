// The loader over the sample resources (sample.rc, compiled by tools/rc at
// build time): strings and dialogs by the machine's language with the English
// fallback, icons and the version resource.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_machine.h"
#include "windows.h"
#include "winport/resources.h"

#include "sample_resource.h"

namespace {

using winport::MachineOptions;
using winport::testing::TempMachine;
namespace res = winport::res;

// Changes just the language and leaves the other options at their defaults. The numbers used in
// these tests are Windows language ids: 1033 is US English, 1028 Traditional Chinese (Taiwan),
// 2052 Simplified Chinese.
MachineOptions WithLanguage(uint16_t language) {
    MachineOptions options;
    options.language = language;
    return options;
}

// The buffer starts full of 'x', so the text returned here was put there by the call. The count
// leaves out the terminator: "Sample Utility" must give 14. A missing string comes back as "",
// which is how the tables below write it.
std::string Load(UINT id, int size = 256, HINSTANCE module = nullptr) {
    std::vector<char> buffer(size_t(size) + 1, 'x');
    int n = LoadStringA(module, id, buffer.data(), size);
    EXPECT_EQ(size_t(n), std::strlen(buffer.data())) << "the count must match what was copied";
    return buffer.data();
}

// Windows stores strings in blocks of sixteen ids, and the fallback is decided for a whole block.
// Ids 120 and 122 share the block 112 to 127, so a language that holds 122 is asked for 120 too
// and English is not consulted; 200 lies in 192 to 207, which the Chinese tables lack.
TEST(LoadStringA, ChoosesTheMachineLanguageThenEnglish) {
    struct Case {
        uint16_t language;
        UINT id;
        const char* expected;  // "" = no string
    } cases[] = {
        {1033, IDS_TITLE, "Sample Utility"},
        {1028, IDS_TITLE, "磁碟工具"},
        {2052, IDS_TITLE, "磁盘工具"},
        {2052, IDS_NO_DEVICE, "没有找到磁盘。请插上设备"},
        // Only the Simplified Chinese table has string 101.
        {2052, IDS_ABOUT, "关于..."},
        {1033, IDS_ABOUT, ""},
        {1028, IDS_ABOUT, ""},
        // A block of strings the language lacks comes from English...
        {1028, IDS_ENGLISH_ONLY, "English only"},
        {2052, IDS_ENGLISH_ONLY, "English only"},
        // ...but a string that only another language has is missing.
        {1033, IDS_GAP, ""},
        {1028, IDS_GAP, ""},
        // The block of 120 exists in Traditional Chinese (it holds 122): no fallback for 120.
        {1028, IDS_QUESTION, ""},
        {1033, IDS_QUESTION, "All the data will be erased!\n\n Would you like to continue ?"},
        {1033, 4242, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("language " + std::to_string(c.language) + ", string " + std::to_string(c.id));
        // Built inside the loop, so the machine of one row is gone before the next language is set
        // up.
        TempMachine machine(WithLanguage(c.language));
        EXPECT_EQ(Load(c.id), c.expected);
        // A null module and the program's own handle must find the same resources.
        EXPECT_EQ(Load(c.id, 256, GetModuleHandleA(nullptr)), c.expected);
    }
}

// The size is in bytes and includes the terminator: 5 leaves room for four letters, 1 for none,
// and 13 just fits the twelve of "English only".
TEST(LoadStringA, TruncatesToTheBufferAtWholeCharacters) {
    TempMachine machine(WithLanguage(2052));
    EXPECT_EQ(Load(IDS_ENGLISH_ONLY, 5), "Engl");
    EXPECT_EQ(Load(IDS_ENGLISH_ONLY, 1), "");
    EXPECT_EQ(Load(IDS_ENGLISH_ONLY, 13), "English only");
    // "磁盘工具" is 4 characters of 3 bytes: 7 bytes of room hold two of them.
    EXPECT_EQ(Load(IDS_TITLE, 8), "磁盘");
    // Four characters take 12 bytes, so 13 holds them all. With 12 there are 11 bytes of room:
    // three characters use 9, and the last 2 stay unused because a character is not split.
    EXPECT_EQ(Load(IDS_TITLE, 13), "磁盘工具");
    EXPECT_EQ(Load(IDS_TITLE, 12), "磁盘工");
}

TEST(LoadStringA, MissingStringOrBadArgumentsGiveZero) {
    TempMachine machine;
    // Filled beforehand, so the empty string expected below proves that the failed call wrote a
    // terminator.
    char buffer[8] = "garbage";
    EXPECT_EQ(LoadStringA(nullptr, 4242, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadStringA(nullptr, IDS_TITLE, nullptr, 10), 0);
    std::strcpy(buffer, "keep");
    // With size 0 there is no room even for a terminator, so the buffer must keep its text.
    EXPECT_EQ(LoadStringA(nullptr, IDS_TITLE, buffer, 0), 0);
    EXPECT_STREQ(buffer, "keep");
    // Another module's handle does not reach the program's resources.
    int other = 0;
    // The address of a local variable serves as a handle that is neither null nor a loaded module.
    EXPECT_EQ(LoadStringA(reinterpret_cast<HINSTANCE>(&other), IDS_TITLE, buffer, sizeof buffer),
              0);
    EXPECT_EQ(buffer[0], '\0');
}

// Expected values of one control, with position and size in dialog units. The id is 32 bits wide
// and signed, so it can hold the -1 of an extended template.
struct ExpectedControl {
    int32_t id;
    const char* className;
    const char* text;
    uint32_t style;
    uint32_t exStyle;
    int16_t x, y, cx, cy;
};

// Compares in template order, so the rows must be listed as the controls stand in the dialog. The
// count is asserted first because a mismatch would let the loop index past the shorter array; that
// assertion leaves this helper, not the calling test.
void ExpectControls(const res::DialogTemplate& d, const std::vector<ExpectedControl>& expected) {
    ASSERT_EQ(d.controlCount, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const res::DialogControl& c = d.controls[i];
        const ExpectedControl& e = expected[i];
        EXPECT_EQ(c.id, e.id);
        EXPECT_STREQ(c.className, e.className);
        EXPECT_STREQ(c.text, e.text);
        EXPECT_EQ(c.style, e.style) << std::hex << c.style;
        EXPECT_EQ(c.exStyle, e.exStyle);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
    }
}

TEST(DialogTemplate, EnglishTemplateReadsBackFieldByField) {
    TempMachine machine(WithLanguage(1033));
    const res::DialogTemplate* d = res::FindDialog(nullptr, IDD_SAMPLE);
    // Asserted rather than expected, since the lines below read through the pointer.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, IDD_SAMPLE);
    EXPECT_EQ(d->language, 1033);
    EXPECT_TRUE(d->extended);
    // DS_SETFONT marks a template that carries font data, which the font checks below read.
    EXPECT_EQ(d->style, uint32_t(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT));
    EXPECT_EQ(d->exStyle, 0u);
    EXPECT_EQ(d->x, 0);
    EXPECT_EQ(d->y, 0);
    EXPECT_EQ(d->cx, 248);
    EXPECT_EQ(d->cy, 173);
    EXPECT_STREQ(d->caption, "Sample Utility");
    EXPECT_STREQ(d->fontName, "MS Sans Serif");
    EXPECT_EQ(d->fontPointSize, 8);
    EXPECT_EQ(d->fontCharset, 1);

    // Shared by the visible controls. The hidden check box in the last row spells out WS_CHILD so
    // that WS_VISIBLE stays out.
    const uint32_t child = WS_CHILD | WS_VISIBLE;
    ExpectControls(
        *d,
        {
            {IDC_STATUS, "Static", "", child | SS_LEFT | WS_GROUP | SS_SUNKEN, 0, 7, 79, 234, 31},
            {IDCANCEL, "Button", "Exit", child | BS_PUSHBUTTON | WS_TABSTOP, 0, 200, 151, 41, 15},
            {IDC_PROGRESS, "msctls_progress32", "", child | WS_BORDER, 0, 7, 124, 234, 14},
            {-1, "Button", "Type of \"Format\"", child | BS_GROUPBOX, 0, 7, 4, 234, 63},
            {IDC_QUICK, "Button", "Quick", child | BS_AUTORADIOBUTTON, 0, 10, 16, 225, 10},
            {IDC_FULL, "Button", "Full", child | BS_AUTORADIOBUTTON | WS_DISABLED, 0, 10, 33, 219,
             10},
            {IDC_HIDDEN, "Button", "Hidden", WS_CHILD | BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED,
             0, 10, 63, 144, 10},
        });
}

TEST(DialogTemplate, ChineseTemplatesFollowTheMachineLanguage) {
    {
        TempMachine machine(WithLanguage(2052));
        const res::DialogTemplate* d = res::FindDialog(nullptr, IDD_SAMPLE);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->language, 2052);
        EXPECT_STREQ(d->caption, "磁盘工具");
        EXPECT_EQ(d->cx, 224);
        EXPECT_EQ(d->cy, 172);
        EXPECT_TRUE(d->style & WS_VISIBLE);
        EXPECT_EQ(d->exStyle, uint32_t(WS_EX_APPWINDOW));
        EXPECT_STREQ(d->fontName, "宋体");
        // A template is taken whole from one language: this one has two controls where the English
        // one has seven, and none are merged in.
        ExpectControls(*d, {
                               {IDC_STATUS, "Static", "",
                                WS_CHILD | WS_VISIBLE | WS_GROUP | SS_SUNKEN, 0, 7, 80, 209, 31},
                               {IDCANCEL, "Button", "退出", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0,
                                176, 150, 40, 16},
                           });
    }
    {
        TempMachine machine(WithLanguage(1028));
        // Passes the main module explicitly where the block above passes null; both must reach the
        // program's dialogs.
        const res::DialogTemplate* d = res::FindDialog(res::MainModule(), IDD_SAMPLE);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->caption, "磁碟工具");
        EXPECT_EQ(d->cx, 223);
        EXPECT_FALSE(d->style & WS_VISIBLE);
    }
}

TEST(DialogTemplate, EnglishOnlyDialogServesEveryLanguage) {
    TempMachine machine(WithLanguage(2052));
    const res::DialogTemplate* d = res::FindDialog(nullptr, IDD_ABOUT);
    ASSERT_NE(d, nullptr);
    // The machine asks for 2052, and the template found still reports its own language, so a
    // caller can tell that the fallback was used.
    EXPECT_EQ(d->language, 1033);
    EXPECT_FALSE(d->extended);
    EXPECT_STREQ(d->caption, "About Sample");
    ASSERT_EQ(d->controlCount, 3u);
    // A DIALOG keeps 16-bit ids: IDC_STATIC (-1) reads 65535 there.
    EXPECT_EQ(d->controls[0].id, 65535);
    // An icon control names its picture by resource number instead of by text.
    EXPECT_EQ(d->controls[0].textOrdinal, IDR_SAMPLE);
    EXPECT_EQ(d->controls[0].style, uint32_t(WS_CHILD | WS_VISIBLE | SS_ICON));
    EXPECT_EQ(d->controls[1].style, uint32_t(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX));
    EXPECT_EQ(d->controls[2].style,
              uint32_t(WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP));
    EXPECT_EQ(res::FindDialog(nullptr, 999), nullptr);
    // This lookup takes the language literally and does not fall back, so it gives null for a
    // dialog that FindDialog has just found in English.
    EXPECT_EQ(res::FindDialogInLanguage(nullptr, IDD_ABOUT, 2052), nullptr);
}

TEST(LoadIconA, ReturnsOneSharedHandlePerIcon) {
    TempMachine machine(WithLanguage(1028));
    HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(IDR_SAMPLE));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_SAMPLE)), icon);
    // "#128" is the Win32 text form of the integer id 128, so it must lead to the same handle.
    EXPECT_EQ(LoadIconA(nullptr, "#128"), icon);
    res::IconInfo info;
    ASSERT_TRUE(res::DescribeIcon(icon, info));
    ASSERT_NE(info.resource, nullptr);
    std::vector<res::IconImage> images = res::IconImages(*info.resource);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 16);
    EXPECT_EQ(images[0].height, 16);
    EXPECT_EQ(images[0].bitCount, 32);
    // A BITMAPINFOHEADER begins with its own size, 40, stored low byte first.
    EXPECT_EQ(images[0].data[0], 40) << "a DIB header starts the image";

    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, "sample"), nullptr);
    // With a null module, a predefined IDI_ id gives a system icon. It has no resource behind it,
    // so DescribeIcon reports a null resource and the system id instead.
    HICON system = LoadIconA(nullptr, IDI_INFORMATION);
    ASSERT_NE(system, nullptr);
    ASSERT_TRUE(res::DescribeIcon(system, info));
    EXPECT_EQ(info.resource, nullptr);
    EXPECT_EQ(info.systemId, 32516);
    // An address that was not handed out as an icon must be refused.
    EXPECT_FALSE(res::DescribeIcon(reinterpret_cast<HICON>(&info), info));
}

TEST(VersionResource, FixedAndStringFieldsReadBack) {
    TempMachine machine(WithLanguage(2052));
    const res::VersionResource* v = res::FindVersion(nullptr);
    ASSERT_NE(v, nullptr);
    // The four parts are compared as one vector, so a failure prints the whole version number.
    EXPECT_EQ(std::vector<uint16_t>(v->fileVersion, v->fileVersion + 4),
              (std::vector<uint16_t>{1, 0, 1, 1}));
    EXPECT_EQ(std::vector<uint16_t>(v->productVersion, v->productVersion + 4),
              (std::vector<uint16_t>{1, 1, 0, 0}));
    EXPECT_EQ(v->fileFlagsMask, 0x3Fu);
    EXPECT_EQ(v->fileFlags, 0u);
    EXPECT_EQ(v->fileOS, uint32_t(VOS__WINDOWS32));
    EXPECT_EQ(v->fileType, uint32_t(VFT_APP));
    ASSERT_EQ(v->stringTableCount, 1u);
    // The block name joins language and code page in hex: 0409 is the language and 04b0 is 1200,
    // the same pair the translation entry below must hold.
    EXPECT_STREQ(v->stringTables[0].block, "040904b0");
    // The "\0" that ends values in .rc files is not part of the value.
    EXPECT_STREQ(res::QueryVersionString(*v, "FileVersion"), "1, 0, 1, 1");
    EXPECT_STREQ(res::QueryVersionString(*v, "InternalName"), "Sample");
    EXPECT_STREQ(res::QueryVersionString(*v, "OriginalFilename"), "Sample.EXE");
    // A name the table lacks gives null, not an empty string.
    EXPECT_EQ(res::QueryVersionString(*v, "CompanyName"), nullptr);
    ASSERT_EQ(v->translationCount, 1u);
    EXPECT_EQ(v->translations[0].language, 0x409);
    EXPECT_EQ(v->translations[0].codePage, 1200);
}

}  // namespace
