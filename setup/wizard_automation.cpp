#include "wizard_automation.h"

#include <string.h>

namespace {

const char kDialogClass[] = "#32770";
// The first page of the XP SP2 and later wizard asks this and names no
// device; the device's name comes on the page after it.
const char kUpdateQuestion[] = "Can Windows connect to Windows Update to search for software?";
const char kUpdateNo[] = "No, not this time";
const int kWaitCycles = 60;
const int kStallCycles = 80;
const DWORD kCycleMs = 1000;

// The first direct child of the window: a wizard shows its current page there.
HWND FirstChild(HWND parent) {
    return FindWindowExA(parent, NULL, NULL, NULL);
}

// The first direct child whose text holds text (bWhole: is text).
HWND FindChildByText(HWND parent, LPCSTR text, BOOL bWhole) {
    for (HWND child = FindWindowExA(parent, NULL, NULL, NULL); child;
         child = FindWindowExA(parent, child, NULL, NULL)) {
        char buffer[255];
        buffer[0] = '\0';
        GetWindowTextA(child, buffer, sizeof(buffer));
        if (bWhole ? strcmp(buffer, text) == 0 : strstr(buffer, text) != NULL) return child;
    }
    return NULL;
}

BOOL HasChildWithText(HWND dialog, LPCSTR text) {
    return FindChildByText(dialog, text, FALSE) != NULL;
}

void SendCommand(HWND window, int id) {
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

BOOL IsUsable(HWND button) {
    return IsWindowEnabled(button) && IsWindowVisible(button);
}

HWND ChildWithText(HWND parent, LPCSTR text) {
    return FindChildByText(parent, text, TRUE);
}

// A wizard whose current page is the Windows Update question is answered
// "No, not this time" and moved on to the page that names its device.
// Windows Update is not asked: the driver is the one setup has just put in.
void AnswerUpdateQuestion(HWND wizard) {
    HWND page = FirstChild(wizard);
    if (!page || !HasChildWithText(page, kUpdateQuestion)) return;
    HWND no = ChildWithText(page, kUpdateNo);
    HWND next = FindChildById(wizard, IDC_WIZARD_NEXT);
    if (!no || !next || !IsUsable(next)) return;
    SendMessageA(no, BM_CLICK, 0, 0);
    SendCommand(wizard, IDC_WIZARD_NEXT);
}

}  // namespace

HWND FindDialogWithText(HWND parent, HWND after, LPCSTR text) {
    for (HWND dialog = FindWindowExA(parent, after, kDialogClass, NULL); dialog;
         dialog = FindWindowExA(parent, dialog, kDialogClass, NULL)) {
        if (HasChildWithText(dialog, text)) return dialog;
    }
    return NULL;
}

HWND FindChildById(HWND parent, int id) {
    for (HWND child = FindWindowExA(parent, NULL, NULL, NULL); child;
         child = FindWindowExA(parent, child, NULL, NULL)) {
        if (GetDlgCtrlID(child) == id) return child;
    }
    return NULL;
}

HWND WaitForWizard(CSetupHost& host, LPCSTR text, int a, int b) {
    for (int i = 0; i < kWaitCycles; ++i) {
        // The wizard is a top-level dialog whose page, a child dialog, shows the text.
        for (HWND top = FindWindowExA(NULL, NULL, WC_DIALOG, NULL); top;
             top = FindWindowExA(NULL, top, WC_DIALOG, NULL)) {
            if (text && FindDialogWithText(top, NULL, text)) return top;
        }
        // One that names no device yet may be asking about Windows Update.
        if (text)
            for (HWND top = FindWindowExA(NULL, NULL, WC_DIALOG, NULL); top;
                 top = FindWindowExA(NULL, top, WC_DIALOG, NULL))
                AnswerUpdateQuestion(top);
        host.PumpMessages(kCycleMs);
        host.SetProgress(a + (b - a) * i / kWaitCycles);
    }
    return NULL;
}

BOOL RunHardwareWizard(CSetupHost& host, LPCSTR deviceDesc, int a, int b) {
    const int m = a + (b - a) / 3;
    HWND wizard = WaitForWizard(host, deviceDesc, a, m);
    if (!wizard) return FALSE;
    HWND page = FirstChild(wizard);
    if (!page) return FALSE;
    HWND next = FindChildById(wizard, IDC_WIZARD_NEXT);
    HWND finish = FindChildById(wizard, IDC_WIZARD_FINISH);
    if (!next || !finish) return FALSE;

    SendCommand(wizard, IDC_WIZARD_NEXT);
    Sleep(kCycleMs);

    // Every page change and every answered dialog starts the stall count
    // again; the wizard is given up after 80 quiet cycles in a row.
    int stall = 0;
    int ticks = 0;
    for (;;) {
        // A warning that names the device (an unsigned driver) is answered
        // Continue, again each cycle while it stays.
        HWND question = FindDialogWithText(NULL, NULL, deviceDesc);
        if (question) {
            SendCommand(question, IDC_CONTINUE_ANYWAY);
            stall = 0;
        }
        HWND current = FirstChild(wizard);
        if (current != page) {
            if (IsUsable(next)) {
                SendCommand(wizard, IDC_WIZARD_NEXT);
            } else if (IsUsable(finish)) {
                SendCommand(wizard, IDC_WIZARD_FINISH);
                return TRUE;
            }
            // Next pressed, or a page with neither button usable (the wizard
            // searching): either way the wait starts again.
            stall = 0;
        }
        page = current;
        // A plain sleep: the wizard is another program and needs no help from
        // this dialog's messages.
        Sleep(kCycleMs);
        if (ticks < kStallCycles) ++ticks;
        host.SetProgress(m + (b - m) * ticks / kStallCycles);
        if (++stall >= kStallCycles) return FALSE;
    }
}
