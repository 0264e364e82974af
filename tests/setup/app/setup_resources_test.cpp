// The program's compiled resources as the loader finds them: the main
// dialog's controls in tab order with their kinds, texts, places and sizes,
// the about box, the system menu's label and the version resource.
#include <gtest/gtest.h>

#include <windows.h>

#include <strings.h>

#include <string>
#include <vector>

#include "resource.h"
#include "winport/resources.h"

namespace setup::testing {
namespace {

using winport::res::DialogControl;
using winport::res::DialogTemplate;

// One row for each control, in template order. Places and sizes are in dialog units, not pixels.
struct Expected {
    int id;
    const char* className;
    const char* text;
    int x, y, cx, cy;
    uint32_t kindStyle;  // the low style bits that make the control's kind
};

// Row i is compared with control i, so a changed tab order fails even when all the controls are
// present. The count is asserted first because the loop indexes the template's controls by the
// size of the expected list.
void ExpectControls(const DialogTemplate* d, const std::vector<Expected>& controls) {
    ASSERT_EQ(d->controlCount, controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const DialogControl& c = d->controls[i];
        const Expected& e = controls[i];
        // Template ids are 16 bits wide. The signed cast reads 0xFFFF as -1, the usual value of
        // IDC_STATIC.
        EXPECT_EQ(int16_t(c.id), e.id) << i;
        // Windows ignores letter case in window class names, so the comparison does too.
        EXPECT_STRCASEEQ(c.className, e.className) << i;
        EXPECT_STREQ(c.text, e.text) << i;
        EXPECT_EQ(c.x, e.x) << i;
        EXPECT_EQ(c.y, e.y) << i;
        EXPECT_EQ(c.cx, e.cx) << i;
        EXPECT_EQ(c.cy, e.cy) << i;
        // The low four bits tell push buttons, radio buttons and group boxes apart only within the
        // Button class. For other classes kindStyle is not looked at, and the 0 in their rows is a
        // filler.
        if (strcasecmp(c.className, "Button") == 0) {
            EXPECT_EQ(c.style & 0xF, e.kindStyle) << i;
        }
    }
}

// Reads the template alone and creates no window, so these are the values as compiled, before any
// code of the dialog can change them.
TEST(SetupResources, MainDialogWithItsControlsInTabOrder) {
    const DialogTemplate* d = winport::res::FindDialog(NULL, IDD_SETUP_DIALOG);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, "USB Disk/Card Reader Driver Install/Uninstall Utility");
    EXPECT_EQ(d->cx, 254);
    EXPECT_EQ(d->cy, 106);
    EXPECT_STREQ(d->fontName, "MS Sans Serif");
    EXPECT_EQ(d->fontPointSize, 8);
    const uint32_t frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    // Comparing with the whole mask requires every one of these bits and allows others. A plain
    // non-zero test would pass with a single bit set.
    EXPECT_EQ(d->style & frame, frame);
    EXPECT_TRUE(d->exStyle & WS_EX_APPWINDOW);  // on the task bar
    ExpectControls(
        d,
        {{IDCANCEL, "Button", "Exit", 188, 35, 53, 16, BS_PUSHBUTTON},
         {IDC_START, "Button", "Start", 188, 12, 54, 16, BS_PUSHBUTTON},
         {IDC_PROGRESS, "msctls_progress32", "", 7, 86, 235, 12, 0},
         {IDC_INSTALL, "Button", "Install or update driver", 13, 26, 165, 10, BS_AUTORADIOBUTTON},
         {IDC_UNINSTALL, "Button", "Uninstall and delete related driver files", 13, 48, 163, 10,
          BS_AUTORADIOBUTTON},
         {IDC_STATIC, "Button", "Select Install/Uninstall", 7, 7, 173, 62, BS_GROUPBOX},
         {IDC_STATUS_TEXT, "Static", "", 7, 75, 235, 8, 0}});
    // Indexes 2 and 6 are the progress bar and the status text in the list above, whose styles the
    // button check passes over.
    EXPECT_TRUE(d->controls[2].style & WS_BORDER);
    EXPECT_EQ(d->controls[6].style & 0xF, uint32_t(SS_LEFT));
}

// The three controls are the icon, the text and the OK button, in that order.
TEST(SetupResources, AboutBoxMenuLabelAndVersion) {
    const DialogTemplate* d = winport::res::FindDialog(NULL, IDD_ABOUTBOX);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, "About This Program");
    EXPECT_EQ(d->cx, 216);
    EXPECT_EQ(d->cy, 52);
    ASSERT_EQ(d->controlCount, 3u);
    // This control names its content by number instead of by a string. The number is the icon's
    // id, and FindIcon below checks that such an icon exists.
    EXPECT_EQ(d->controls[0].textOrdinal, IDR_MAINFRAME);
    EXPECT_STREQ(d->controls[1].text,
                 "USB Mass Storage Device Driver\nSetup Program  Version 1.01");
    EXPECT_EQ(d->controls[2].id, IDOK);
    EXPECT_EQ(d->controls[2].style & 0xF, uint32_t(BS_DEFPUSHBUTTON));
    EXPECT_NE(winport::res::FindIcon(NULL, IDR_MAINFRAME), nullptr);

    const winport::res::StringResource* s = winport::res::FindString(NULL, IDS_ABOUTBOX);
    ASSERT_NE(s, nullptr);
    // Built from pointer and length, so the check does not count on a closing zero after the text.
    EXPECT_EQ(std::string(s->text, s->length), "&About uninstall...");

    const winport::res::VersionResource* v = winport::res::FindVersion(NULL);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(v->fileVersion, v->fileVersion + 4),
              std::vector<uint16_t>({1, 0, 1, 0}));
    EXPECT_EQ(std::vector<uint16_t>(v->productVersion, v->productVersion + 4),
              std::vector<uint16_t>({1, 0, 2, 0}));
    const char* name = winport::res::QueryVersionString(*v, "OriginalFilename");
    // The name must be found before its characters are compared.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "setup.exe");
}

}  // namespace
}  // namespace setup::testing
