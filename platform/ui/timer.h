// Internal to the user-interface service: the timers learn when a message
// loop of the layer's own starts and ends inside a running callback.
#pragma once

#include <vector>

#include "win32.h"

namespace tpx::ui {

void NestedLoopBegins();
void NestedLoopEnds();

// For tests: the identifiers of the timers running now.
std::vector<UINT_PTR> RunningTimers();

} // namespace tpx::ui
