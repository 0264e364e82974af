// CDialog: modal dialogs from templates, routed through the message maps.
#include <afxwin.h>

#include "internal.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

namespace {

// Messages whose dialog-procedure result is the message's own result; for
// all others it only says "handled" and the result goes in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    return message == WM_INITDIALOG || message == WM_QUERYDRAGICON ||
           (message >= 0x0132 && message <= 0x0138) /* WM_CTLCOLOR... */ ||
           message == 0x0039 /* WM_COMPAREITEM */ || message == 0x002E /* WM_VKEYTOITEM */ ||
           message == 0x002F /* WM_CHARTOITEM */;
}

// Modal dialogs nest (the about box over the main dialog); temporaries of
// menus are dropped when the outermost ends.
thread_local int t_modalDepth = 0;

}  // namespace

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)),
      m_nIDHelp(nIDTemplate),
      m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : NULL;
    if (!owner) {
        CWnd* main = AfxGetMainWnd();
        if (main && main != this) owner = main->m_hWnd;
    }
    ++t_modalDepth;
    INT_PTR result = ::DialogBoxParamA(AfxGetResourceHandle(), m_lpszTemplateName, owner,
                                       &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    --t_modalDepth;
    Detach();
    winport::mfc::ReleaseDeadHandles(t_modalDepth == 0);
    return result;
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd) ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
    // The first exchange fills the controls from the members.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
        if (!dialog || !dialog->Attach(hWnd)) return FALSE;
        try {
            return dialog->OnInitDialog();
        } catch (CException* e) {
            e->ReportError();
            e->Delete();
            return TRUE;
        }
    }
    CDialog* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    if (!dialog) return FALSE;
    LRESULT result = 0;
    BOOL handled = FALSE;
    try {
        handled = dialog->OnWndMsg(message, wParam, lParam, &result);
    } catch (CException* e) {
        // As the class library does: the user sees the error, the program goes on.
        e->ReportError();
        e->Delete();
        handled = TRUE;
        result = 0;
    }
    if (message == WM_NCDESTROY) {
        if (CWnd::FromHandlePermanent(hWnd) == dialog) dialog->Detach();
        return FALSE;
    }
    if (!handled) return FALSE;
    if (ReturnsResultDirectly(message)) return INT_PTR(result);
    ::SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}
