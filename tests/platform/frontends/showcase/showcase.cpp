// A dialog program that shows what the front ends draw: an icon static, a
// wrapping text, a group box of radio buttons, check boxes, a progress bar
// at half, a disabled and an enabled button beside the default one. Start
// asks, then runs a three-second "format" with Close disabled and shows the
// outcome: a quick one on a timer, a full one as a busy loop that pumps its
// messages with PeekMessage between steps, as a formatter's run does.
#include <windows.h>
#include <commctrl.h>

#include "resource.h"

namespace {

constexpr UINT_PTR kRunTimer = 1;
constexpr int kSteps = 40;
constexpr int kRunMs = 3000;  // long enough to watch on a busy machine
constexpr UINT kAboutCommand = 0x0010;
int g_step = 0;

void Text(HWND dialog, int id, UINT string) {
    char buffer[512];
    LoadStringA(nullptr, string, buffer, sizeof buffer);
    SetDlgItemTextA(dialog, id, buffer);
}

void Finish(HWND dialog) {
    Text(dialog, IDC_OUTCOME, IDS_DONE);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
    EnableWindow(GetDlgItem(dialog, IDC_START), TRUE);
}

void BusyRun(HWND dialog) {
    for (int step = 1; step <= kSteps; ++step) {
        const DWORD until = GetTickCount() + kRunMs / kSteps;
        while (GetTickCount() < until) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (!IsDialogMessageA(dialog, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            }
        }
        SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, step, 0);
    }
    Finish(dialog);
}

INT_PTR CALLBACK ShowcaseProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            CheckRadioButton(dialog, IDC_QUICK, IDC_FULL, IDC_QUICK);
            CheckDlgButton(dialog, IDC_VERIFY, BST_CHECKED);
            SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, 50, 0);
            HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_SHOWCASE));
            SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            char about[128];
            LoadStringA(nullptr, IDS_ABOUT, about, sizeof about);
            HMENU menu = GetSystemMenu(dialog, FALSE);
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING, kAboutCommand, about);
            return TRUE;
        }
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == kAboutCommand) {
                SetDlgItemTextA(dialog, IDC_OUTCOME, "Showcase 1.0");
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_START: {
                    char question[256], title[128];
                    LoadStringA(nullptr, IDS_QUESTION, question, sizeof question);
                    GetWindowTextA(dialog, title, sizeof title);
                    if (MessageBoxA(dialog, question, title, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
                        return TRUE;
                    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
                    EnableWindow(GetDlgItem(dialog, IDC_START), FALSE);
                    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, kSteps);
                    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
                    Text(dialog, IDC_OUTCOME, IDS_RUNNING);
                    g_step = 0;
                    if (IsDlgButtonChecked(dialog, IDC_FULL))
                        BusyRun(dialog);
                    else
                        SetTimer(dialog, kRunTimer, kRunMs / kSteps, nullptr);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            return FALSE;
        case WM_TIMER:
            if (wParam != kRunTimer) return FALSE;
            SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, ++g_step, 0);
            if (g_step >= kSteps) {
                KillTimer(dialog, kRunTimer);
                Finish(dialog);
            }
            return TRUE;
    }
    return FALSE;
}

}  // namespace

int main() {
    InitCommonControls();
    return int(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SHOWCASE), nullptr,
                               ShowcaseProc, 0));
}
