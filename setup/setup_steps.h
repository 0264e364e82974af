// What the setup dialog lends the file steps: the automation's services
// and the status line. Also the operating-system kinds the steps branch on.
#pragma once

#include <windows.h>

#include "setup_host.h"

// SetupOsKind: none of these until DetectSetupOsKind sets it.
#define SETUP_OS_NONE 0
#define SETUP_OS_WIN98 1
#define SETUP_OS_WINME 2
#define SETUP_OS_WIN2000 3
#define SETUP_OS_WINXP 4

class CSetupUi : public CSetupHost {
public:
    virtual void SetStatus(LPCSTR pszText) = 0;

protected:
    ~CSetupUi() = default;
};

// The bar position P percent of the way from a to b.
inline int StepPosition(int a, int b, int nPercent) {
    return a + (b - a) * nPercent / 100;
}
