/*
 * Hooks the send pointer in g_transport: AlterAspiAnswers saves the current function and installs
 * SendAndAlter, which forwards each request first, then lets the callback edit executed SCSI
 * commands before returning their status.
 */
#include "aspi_answers.h"

#include <gtest/gtest.h>

#include "transport.h"

namespace tolvane::testing {
namespace {

ASPI_SEND_COMMAND_PROC g_pfnBeforeAlter = nullptr;
void (*g_pfnAlter)(SRB_ExecSCSICmd*) = nullptr;

DWORD SendAndAlter(LPVOID pBlock) {
    g_pfnBeforeAlter(pBlock);
    auto* pSrb = static_cast<SRB_ExecSCSICmd*>(pBlock);
    if (pSrb->SRB_Cmd == SC_EXEC_SCSI_CMD) g_pfnAlter(pSrb);
    return pSrb->SRB_Status;
}

}  // namespace

void AlterAspiAnswers(void (*pfnAlter)(SRB_ExecSCSICmd*)) {
    ASSERT_TRUE(IsAspiPath());
    g_pfnAlter = pfnAlter;
    g_pfnBeforeAlter = g_transport.pfnSendASPI32Command;
    g_transport.pfnSendASPI32Command = SendAndAlter;
}

}  // namespace tolvane::testing
