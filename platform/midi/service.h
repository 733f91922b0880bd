// Internals of the MIDI service that its tests reach as well.
#pragma once

#include "win32.h"

namespace tpx::midi {

// Splits a short message into the bytes sent on the wire: the status byte
// (bits 0-7) and as many data bytes as its kind has. Returns 1 to 3, or 0
// when the value is no complete short message (no status byte, a status
// byte that has no short form, a data byte with the top bit set).
int SplitShortMsg(DWORD msg, unsigned char bytes[3]);

// The German text of an error code this service returns, in code page 1252;
// nullptr for a code it does not know.
const char* ErrorText(MMRESULT code);

// Begins counting the devices in a process of its own, so that the first
// midiOutGetNumDevs finds the answer there, or waits only for the rest of
// it (at most as long as for any server); the process entry calls it before
// the toolkit starts. The count is as fresh as it was then.
void CountAhead(void);

// Waits until the count begun by CountAhead has ended (its answer is there,
// and its JACK client gone), at most as long as for any server, and leaves
// the answer for midiOutGetNumDevs, which meanwhile takes it as soon as it
// is there. Returns at once when no count runs.
void AwaitCountAhead(void);

} // namespace tpx::midi
