// Internal to the user-interface service: SIGTERM, SIGHUP and SIGINT, and
// the display's loss seen on a thread of the toolkit, handed to the event
// loop as one byte each through a pipe.
#pragma once

namespace tpx::ui {

// What the pipe carries when a thread of the toolkit has found the display
// gone; no signal has this number.
inline constexpr unsigned char kDisplayLoss = 255;

// Opens the pipe and catches the signals that end the program. A signal the
// process was started with ignored (nohup, a background job of a shell)
// stays ignored. A handler is reset when it runs: a second signal of the same
// kind ends the process at once. Returns the pipe's end to read, -1 when
// there is no pipe (the signals then keep their default action).
int CatchEndSignals();

// Puts `byte` into the pipe, from any thread.
void PostToLoop(unsigned char byte);

// The signal number (or kDisplayLoss) waiting in the pipe, 0 for none.
int TakeSignal();

} // namespace tpx::ui
