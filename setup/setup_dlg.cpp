// The main dialog's start-up in its fixed order, its controls' handlers, the
// system menu, the minimised drawing and the services every procedure uses.
#include "setup_dlg.h"

#include <string.h>

#include "about_dlg.h"

BOOL SilentMode = FALSE;

// Anywhere on the line, so "/s" and longer words from it count too.
BOOL CommandLineAsksSilent(LPCSTR pszCommandLine) {
    CString strLine = pszCommandLine;
    strLine.MakeUpper();
    return strstr(strLine, "/S") != NULL;
}

const char kPlugInReminder[] =
    "Before installation you must plug in your USB disk to the computer\n"
    "and wait until it is completely configured by Windows;\n"
    "Otherwise the installation may fail.\n"
    "\n"
    "If you already plug in the device please press OK to continue.";

const char kSetupInstanceMutex[] = "UZ7DriverSetupRunning";
// As the caption of dialog 102.
const char kSetupTitle[] = "USB Disk/Card Reader Driver Install/Uninstall Utility";
const char kAnotherCopyRunning[] =
    "Another copy of this program is running.\n"
    "Let it finish, then start the program again.";
// Not the main dialog's caption, which finds the first copy.
const char kAnotherCopyCaption[] = "USB Disk/Card Reader Driver Setup";

CString InstructionText(LPCSTR pszSetupDeviceDesc) {
    CString text;
    text.Format(
        "This program will install/uninstall  \"%s\"  driver for you under Windows 98.\n"
        "For Windows ME/2000/XP, it is recommended that you do not install this driver\n"
        "unless your  \"%s\"  does not work properly with Windows provided driver.\n"
        "\n"
        "It is also recommended that you close all other programs before you proceed;\n"
        "Especially the Device Manager, Add New Hardware dialogs;\n"
        "and also open files, folders and running programs on your USB disk.\n"
        "\n"
        "Press OK to continue.",
        pszSetupDeviceDesc, pszSetupDeviceDesc);
    return text;
}

CSetupDlg::CSetupDlg(CWnd* pParent) : CDialog(IDD, pParent) {
    m_hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
}

void CSetupDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
}

BEGIN_MESSAGE_MAP(CSetupDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_INSTALL, OnInstall)
ON_BN_CLICKED(IDC_UNINSTALL, OnUninstall)
ON_BN_CLICKED(IDC_START, OnStart)
END_MESSAGE_MAP()

BOOL CSetupDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != NULL) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    DetectSetupOsKind();
    GetWindowsDirectoryA(m_config.WindowsDir, sizeof m_config.WindowsDir);
    GetCurrentDirectoryA(sizeof m_config.SourceDir, m_config.SourceDir);
    LoadSetupConfig(m_config);

    m_bInstallMode = TRUE;
    CheckDlgButton(IDC_INSTALL, BST_CHECKED);
    CheckDlgButton(IDC_UNINSTALL, BST_UNCHECKED);

    if (!SilentMode) {
        if (MessageBox(InstructionText(m_config.SETUPDEVICEDESC), "Install/Uninstall Instruction",
                       MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL)
            EndDialog(IDCANCEL);
    } else {
        SilentInstall();
        EndDialog(IDCANCEL);
    }
    return TRUE;
}

void CSetupDlg::OnOK() {
    if (m_bRunning) return;
    CDialog::OnOK();
}

void CSetupDlg::OnCancel() {
    if (m_bRunning) return;
    CDialog::OnCancel();
}

void CSetupDlg::DetectSetupOsKind() {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version)) return;
    if (version.dwMajorVersion == 4 && version.dwMinorVersion == 10)
        m_nSetupOsKind = SETUP_OS_WIN98;
    else if (version.dwMajorVersion == 4 && version.dwMinorVersion == 90)
        m_nSetupOsKind = SETUP_OS_WINME;
    else if (version.dwMajorVersion == 5 && version.dwMinorVersion == 0)
        m_nSetupOsKind = SETUP_OS_WIN2000;
    else if (version.dwMajorVersion == 5 && version.dwMinorVersion == 1)
        m_nSetupOsKind = SETUP_OS_WINXP;
}

void CSetupDlg::SetProgress(int nPos) {
    m_progress.SendMessage(PBM_SETPOS, nPos, 0);
}

void CSetupDlg::SetStatus(LPCSTR pszText) {
    SetDlgItemText(IDC_STATUS_TEXT, pszText);
}

void CSetupDlg::PumpMessages(DWORD ms) {
    for (DWORD i = 0; i < ms / 10; ++i) {
        MSG msg;
        if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

void CSetupDlg::OnInstall() {
    m_bInstallMode = TRUE;
    SetProgress(0);
    SetStatus("");
}

void CSetupDlg::OnUninstall() {
    m_bInstallMode = FALSE;
    SetProgress(0);
    SetStatus("");
}

void CSetupDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CSetupDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    dc.DrawIcon((rect.Width() - cxIcon + 1) / 2, (rect.Height() - cyIcon + 1) / 2, m_hIcon);
}

HCURSOR CSetupDlg::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(m_hIcon);
}
