// Linked only into the MIDI tests of a replaced JACK server
// (shutdown_hold.cpp): JACK's shutdown callbacks, held back inside the
// process, as a busy machine delays them.
#pragma once

// From now on each shutdown callback that libjack delivers waits `ms`
// milliseconds before it runs; 0 ends that for the callbacks to come.
void TpxHoldShutdownCallbacks(int ms);

// How many shutdown callbacks have run, and how many are waiting now.
int TpxShutdownCallbacksRun();
int TpxShutdownCallbacksWaiting();
