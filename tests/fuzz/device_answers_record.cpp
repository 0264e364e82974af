// Writes a seed for device_answers_fuzz: what an emulated controller answers
// through the real ASPI library while the formatter's dialog starts, in the
// stand-in's order (status byte, the answer's bytes, the sense after a
// failure). Not a test; run by hand when the seeds are renewed:
//   device_answers_record OUT-FILE [FLASHDEV-OPTIONS]
#include <cstdio>
#include <string>
#include <vector>

#include "formatter_dlg.h"
#include "support/device_fixture.h"
#include "transport.h"
#include "winport/clock.h"
#include "winport/frontend.h"

namespace {

ASPI_SEND_COMMAND_PROC g_pfnReal = nullptr;
std::vector<unsigned char> g_record;

DWORD Recording(LPVOID pRequest) {
    auto* pSrb = static_cast<SRB_ExecSCSICmd*>(pRequest);
    const DWORD status = g_pfnReal(pRequest);
    if (pSrb->SRB_Cmd != SC_EXEC_SCSI_CMD) return status;
    const bool bFailed = pSrb->SRB_Status != SS_COMP;
    g_record.push_back(bFailed ? 1 : 0);
    if (pSrb->SRB_Flags & SRB_DIR_IN)
        g_record.insert(g_record.end(), pSrb->SRB_BufPointer, pSrb->SRB_BufPointer + pSrb->SRB_BufLen);
    if (bFailed) g_record.insert(g_record.end(), pSrb->SenseArea, pSrb->SenseArea + sizeof pSrb->SenseArea);
    return status;
}

class CReportOnceDlg : public CFormatterDlg {
protected:
    BOOL OnInitDialog() override {
        CFormatterDlg::OnInitDialog();
        EndDialog(IDCANCEL);
        return TRUE;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUT-FILE [FLASHDEV-OPTIONS]\n", argv[0]);
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    winport::ManualClock clock;
    winport::HeadlessFrontend frontend;
    winport::SetMachineClock(&clock);
    winport::SetFrontend(&frontend);
    tolvane::testing::DeviceMachine machine(tolvane::testing::Path::Aspi, 0);
    machine.AddDevice("ctl", argc > 2 ? argv[2] : "", "E");
    if (!OpenTransport()) return 1;
    g_pfnReal = g_transport.pfnSendASPI32Command;
    g_transport.pfnSendASPI32Command = Recording;
    {
        CReportOnceDlg dlg;
        dlg.DoModal();
    }
    g_transport.pfnSendASPI32Command = g_pfnReal;
    CloseTransport();
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(g_record.data(), 1, g_record.size(), f) != g_record.size()) return 1;
    fclose(f);
    printf("%zu bytes of answers\n", g_record.size());
    return 0;
}
