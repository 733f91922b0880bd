// The MIDI null backend, for test builds: every message is taken and dropped.
#include "sink.h"

void tpx::midi::SinkOpened(unsigned, std::int64_t) {}
void tpx::midi::SinkSent(unsigned, const unsigned char*, int, std::int64_t) {}
void tpx::midi::SinkClosed(unsigned, std::int64_t) {}
