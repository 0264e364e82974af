// Process state that derives from the current machine (the current
// directory, the clock) registers a hook that runs when tests or tools
// switch the process to another machine.
#pragma once

namespace winport {

void RegisterMachineResetHook(void (*hook)());

}  // namespace winport
