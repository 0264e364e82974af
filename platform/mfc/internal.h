// Internals shared by the class library's sources.
#pragma once

#include <afx.h>

namespace winport::mfc {

// The edit control's select message, which winuser.h does not declare yet.
constexpr UINT kEditSetSelection = 0x00B1;  // EM_SETSEL

// How exceptions are shown to the user. The window part (app.cpp) installs
// AfxMessageBox here, so that the file and string classes need no window system.
using ReportErrorFunction = int (*)(LPCSTR text, UINT type);
extern ReportErrorFunction g_reportError;

}  // namespace winport::mfc

namespace winport::mfc {

// Drops the handle-map entries of windows that no longer exist (attached
// objects get m_hWnd NULL), and with menusToo the temporary menu objects.
void ReleaseDeadHandles(bool menusToo);

}  // namespace winport::mfc
