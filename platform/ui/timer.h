// Internal to the user-interface service: the timers learn when a message
// loop of the layer's own starts and ends inside a running callback.
#pragma once

void TpxNestedLoopBegins();
void TpxNestedLoopEnds();
