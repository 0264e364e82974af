// The control classes: thin wrappers over the controls' messages.
#include <afxwin.h>

#include "internal.h"

int CButton::GetCheck() const {
    return int(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0));
}
void CButton::SetCheck(int nCheck) {
    ::SendMessageA(m_hWnd, BM_SETCHECK, WPARAM(nCheck), 0);
}
UINT CButton::GetState() const {
    return UINT(::SendMessageA(m_hWnd, BM_GETSTATE, 0, 0));
}
void CButton::SetState(BOOL bHighlight) {
    ::SendMessageA(m_hWnd, BM_SETSTATE, WPARAM(bHighlight), 0);
}
UINT CButton::GetButtonStyle() const {
    return UINT(::GetWindowLongA(m_hWnd, GWL_STYLE)) & 0xFF;
}

HICON CStatic::SetIcon(HICON hIcon) {
    return reinterpret_cast<HICON>(
        ::SendMessageA(m_hWnd, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0));
}

void CEdit::LimitText(int nChars) {
    ::SendMessageA(m_hWnd, EM_LIMITTEXT, WPARAM(nChars), 0);
}
void CEdit::SetSel(int nStartChar, int nEndChar, BOOL) {
    ::SendMessageA(m_hWnd, winport::mfc::kEditSetSelection, WPARAM(nStartChar), LPARAM(nEndChar));
}

int CProgressCtrl::SetPos(int nPos) {
    return int(::SendMessageA(m_hWnd, PBM_SETPOS, WPARAM(nPos), 0));
}
int CProgressCtrl::GetPos() const {
    return int(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0));
}
int CProgressCtrl::OffsetPos(int nPos) {
    return int(::SendMessageA(m_hWnd, PBM_DELTAPOS, WPARAM(nPos), 0));
}
int CProgressCtrl::SetStep(int nStep) {
    return int(::SendMessageA(m_hWnd, PBM_SETSTEP, WPARAM(nStep), 0));
}
int CProgressCtrl::StepIt() {
    return int(::SendMessageA(m_hWnd, PBM_STEPIT, 0, 0));
}
void CProgressCtrl::SetRange(short nLower, short nUpper) {
    ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, LPARAM(MAKELONG(nLower, nUpper)));
}
void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    ::SendMessageA(m_hWnd, PBM_SETRANGE32, WPARAM(nLower), LPARAM(nUpper));
}
void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    // wParam TRUE asks for the low limit, FALSE for the high one.
    nLower = int(::SendMessageA(m_hWnd, PBM_GETRANGE, TRUE, 0));
    nUpper = int(::SendMessageA(m_hWnd, PBM_GETRANGE, FALSE, 0));
}
