/*
 * Swaps in a window procedure on the progress bar that notes each PBM_SETPOS in the dialog's bars,
 * then passes the message on. The two globals hold one recording at a time.
 */
#include "setup_dlg_fixture.h"

namespace setup::testing {

namespace {

// The one dialog under test records its bar's positions.
Ints* g_pBars = nullptr;
WNDPROC g_pfnBarProc = nullptr;

LRESULT CALLBACK BarProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PBM_SETPOS && g_pBars) g_pBars->push_back(int(wParam));
    return CallWindowProcA(g_pfnBarProc, hWnd, message, wParam, lParam);
}

}  // namespace

CTestSetupDlg::~CTestSetupDlg() {
    // A later dialog may have taken over the recording, so its pointer stays.
    if (g_pBars == &bars) g_pBars = nullptr;
}

void CTestSetupDlg::RecordBar() {
    HWND hBar = ::GetDlgItem(m_hWnd, IDC_PROGRESS);
    g_pBars = &bars;
    g_pfnBarProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BarProc)));
}

BEGIN_MESSAGE_MAP(CTestSetupDlg, CSetupDlg)
ON_MESSAGE(WM_PROBE, OnProbe)
END_MESSAGE_MAP()

}  // namespace setup::testing
