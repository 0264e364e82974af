// CWinApp, the program's entry and message loop, and message boxes.
#include <afxwin.h>

#include "internal.h"

namespace {

// The program's one application object.
CWinApp* g_app = nullptr;

// Exceptions shown by CException::ReportError go through AfxMessageBox.
struct InstallReportError {
    InstallReportError() {
        winport::mfc::g_reportError = [](LPCSTR text, UINT type) {
            return AfxMessageBox(text, type);
        };
    }
} g_installReportError;

// The command line after the program's own name, as WinMain receives it.
CString ArgumentsOf(LPCSTR commandLine) {
    const char* p = commandLine ? commandLine : "";
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return CString(p);
}

// The program file's name without folder and extension.
CString ExeNameOf(HINSTANCE module) {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(module, path, sizeof path);
    CString name(path);
    int slash = name.ReverseFind('\\');
    if (name.ReverseFind('/') > slash) slash = name.ReverseFind('/');
    name = name.Mid(slash + 1);
    int dot = name.ReverseFind('.');
    if (dot > 0) name = name.Left(dot);
    return name;
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

int CWinThread::Run() {
    MSG msg;
    while (::GetMessageA(&msg, NULL, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return ExitInstance();
}

CWinApp::CWinApp(LPCSTR lpszAppName) {
    if (lpszAppName) {
        m_strAppName = lpszAppName;
        m_pszAppName = m_strAppName;
    }
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}

HICON CWinApp::LoadIcon(LPCSTR lpszResourceName) const {
    return ::LoadIconA(AfxGetResourceHandle(), lpszResourceName);
}

HICON CWinApp::LoadStandardIcon(LPCSTR lpszIconName) const {
    return ::LoadIconA(NULL, lpszIconName);
}

int CWinApp::DoMessageBox(LPCSTR lpszPrompt, UINT nType, UINT) {
    HWND owner = NULL;
    if (m_pMainWnd && m_pMainWnd->m_hWnd && ::IsWindow(m_pMainWnd->m_hWnd))
        owner = m_pMainWnd->m_hWnd;
    // Without an icon of its own, a box gets the one its buttons suggest.
    if ((nType & MB_ICONMASK) == 0) {
        switch (nType & MB_TYPEMASK) {
            case MB_OK:
            case MB_OKCANCEL:
                nType |= MB_ICONEXCLAMATION;
                break;
            case MB_YESNO:
            case MB_YESNOCANCEL:
                nType |= MB_ICONQUESTION;
                break;
            default:
                break;
        }
    }
    return ::MessageBoxA(owner, lpszPrompt, AfxGetAppName(), nType);
}

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    static CString arguments;
    arguments = lpCmdLine ? CString(lpCmdLine) : ArgumentsOf(::GetCommandLineA());
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = arguments.GetBuffer(0);
    app->m_nCmdShow = nCmdShow;
    static CString exeName, appName;
    exeName = ExeNameOf(hInstance);
    app->m_pszExeName = exeName;
    if (!app->m_pszAppName) {
        if (!appName.LoadString(AFX_IDS_APP_TITLE)) appName = exeName;
        app->m_pszAppName = appName;
    }

    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

CWinApp* AFXAPI AfxGetApp() {
    return g_app;
}

CWnd* AFXAPI AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

HINSTANCE AFXAPI AfxGetInstanceHandle() {
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : ::GetModuleHandleA(NULL);
}

HINSTANCE AFXAPI AfxGetResourceHandle() {
    return AfxGetInstanceHandle();
}

LPCSTR AFXAPI AfxGetAppName() {
    return g_app && g_app->m_pszAppName ? g_app->m_pszAppName : "";
}

int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
    if (g_app) return g_app->DoMessageBox(lpszText, nType, nIDHelp);
    return ::MessageBoxA(NULL, lpszText, NULL, nType);
}

int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    CString text;
    text.LoadString(nIDPrompt);
    return AfxMessageBox(text, nType, nIDHelp == UINT(-1) ? nIDPrompt : nIDHelp);
}
