// What a device answers is outside input: any INQUIRY data, capacity,
// controller information block, CIS or vendor page must go through
// discovery, the acceptance check and the status report without crash or
// overflow. A stand-in ASPI library answers every command from the input,
// in order: one status byte (odd: the command fails), then the bytes of the
// answer for a command that reads (zeros once the input is used up).
#include <string.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "formatter_dlg.h"
#include "transport.h"
#include "winport/clock.h"
#include "winport/frontend.h"
#include "winport/machine.h"

namespace {

// The scratch folder goes with the process.
std::string g_scratch;
void RemoveAtExit() {
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}

const uint8_t* g_pData = nullptr;
size_t g_nLeft = 0;

uint8_t NextByte() {
    if (g_nLeft == 0) return 0;
    --g_nLeft;
    return *g_pData++;
}

DWORD StandInSupportInfo() {
    return (DWORD(SS_COMP) << 8) | 1;  // one host adapter
}

DWORD StandInSend(LPVOID pRequest) {
    auto* pSrb = static_cast<SRB_ExecSCSICmd*>(pRequest);
    if (pSrb->SRB_Cmd != SC_EXEC_SCSI_CMD) {
        pSrb->SRB_Status = SS_COMP;
        return SS_COMP;
    }
    const bool bFails = NextByte() & 1;
    if (pSrb->SRB_Flags & SRB_DIR_IN)
        for (DWORD i = 0; i < pSrb->SRB_BufLen; ++i) pSrb->SRB_BufPointer[i] = NextByte();
    if (bFails) {
        for (size_t i = 0; i < sizeof pSrb->SenseArea; ++i) pSrb->SenseArea[i] = NextByte();
        pSrb->SRB_TargStat = 2;  // check condition
    }
    pSrb->SRB_Status = bFails ? SS_ERR : SS_COMP;
    return pSrb->SRB_Status;
}

// The dialog reports once, then ends.
class CReportOnceDlg : public CFormatterDlg {
protected:
    BOOL OnInitDialog() override {
        CFormatterDlg::OnInitDialog();
        EndDialog(IDCANCEL);
        return TRUE;
    }

public:
    BOOL Sound() const {
        if (m_nDeviceCount > MAX_MEDIA) return FALSE;
        for (int i = 0; i < m_nDeviceCount; ++i) {
            const BYTE n = m_abMedia[i];
            if (n != MEDIA_CF && n != MEDIA_SM && n != MEDIA_MMC && (n < MEDIA_DISK || n > MEDIA_DISK + 2))
                return FALSE;
        }
        return TRUE;
    }
};

void Prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    static winport::ManualClock clock;
    static winport::HeadlessFrontend frontend;
    winport::SetMachineClock(&clock);
    winport::SetFrontend(&frontend);
    char tmpl[] = "/tmp/device-answers-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_scratch = tmpl;
    atexit(RemoveAtExit);
    std::string error;
    winport::MachineOptions o;
    o.os = "98se";
    const std::string dir = std::string(tmpl) + "/machine";
    if (!winport::Machine::Create(dir, o, error) || !winport::Machine::UseForProcess(dir, error))
        abort();
    static BYTE abRequest[ASPI_BLOCK_SIZE];
    g_transport.nOpenCount = 1;
    g_transport.hAspi = reinterpret_cast<HMODULE>(1);
    g_transport.pfnGetASPI32SupportInfo = StandInSupportInfo;
    g_transport.pfnSendASPI32Command = StandInSend;
    g_transport.pRequestBlock = abRequest;
    g_transport.nAdapterCount = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    g_pData = data;
    g_nLeft = size;
    g_transport.nMediaCount = 0;
    memset(g_transport.abMediaList, 0, sizeof g_transport.abMediaList);
    CReportOnceDlg dlg;
    dlg.DoModal();
    if (!dlg.Sound()) __builtin_trap();
    return 0;
}
