// The click sound: a complete RIFF WAVE image held in initialised data.
#pragma once

#include "win32.h"

#define CLICKWAV_BYTES 15126
#define CLICKWAV_WORDS 3782

extern const DWORD clickwav[CLICKWAV_WORDS];
