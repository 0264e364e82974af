#include "setup_dlg_fixture.h"

namespace setup::testing {

BEGIN_MESSAGE_MAP(CTestSetupDlg, CSetupDlg)
ON_MESSAGE(WM_PROBE, OnProbe)
END_MESSAGE_MAP()

}  // namespace setup::testing
