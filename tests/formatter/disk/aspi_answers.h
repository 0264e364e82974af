// Answers altered at the ASPI library, for what the emulated device never
// answers: the alteration sees every executed request after the device did.
#pragma once

#include <windows.h>
#include <wnaspi32.h>

namespace tolvane::testing {

// Needs the ASPI path open; lasts until the transport is closed.
void AlterAspiAnswers(void (*pfnAlter)(SRB_ExecSCSICmd*));

}  // namespace tolvane::testing
