// What each front end module exports: its front end, started, or nullptr
// with the reason it cannot start.
#pragma once

#include <string>

#include "windows.h"
#include "winport/frontend.h"
#include "winport/resources.h"

namespace winport {

template <class FrontendType>
Frontend* StartFrontendModule(std::string* error) {
    auto* fe = new FrontendType;  // lives as long as the process
    std::string reason;
    if (!fe->Start(reason)) {
        if (error) *error = reason;
        delete fe;
        return nullptr;
    }
    return fe;
}

// The icon an icon static shows and what it stands for; false for none.
inline bool StaticIcon(HWND control, HICON& icon, res::IconInfo& info) {
    icon = reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
    return icon && res::DescribeIcon(icon, info);
}

}  // namespace winport
