// Counts operator new calls of the whole process between the two calls.
#pragma once

namespace tolvane::testing {

void StartCountingAllocations();
int StopCountingAllocations();

}  // namespace tolvane::testing
