// Linked only into the MIDI teardown test (queue_hold.cpp): JACK's message
// queues as RtMidi's clients use them, watched from inside the process.
#pragma once

// From now on each read of a queue's head (what a JACK client's process
// callback does first) waits `ms` milliseconds before it reads; 0 ends that.
// Queues freed while reads wait are kept until it ends, so that none of
// their memory is given out again meanwhile. A port's removal
// (jack_port_unregister) returns only once a read is held.
void TpxHoldQueueReads(int ms);

// How many reads found their queue freed while they waited (and read
// nothing), since the last TpxHoldQueueReads.
int TpxQueueReadsAfterFree();
