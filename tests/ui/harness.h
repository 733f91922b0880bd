// Runs the real program inside the test process, under Qt's offscreen
// platform, and lets a test act on its dialog while the modal loop runs.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "win32.h"

// Takes the program's state as it is before it has run: every variable it
// defines, with the values of its own definitions. Once; the test's main
// does it before the first test, and ResetProgramState if none has.
void SnapshotProgramState();

// Puts every variable of the program back to the value it started with.
void ResetProgramState();

// All of the program's variables as bytes, for comparing its state.
std::vector<char> ProgramStateBytes();

// Starts the program through WinMain and calls `scenario` with the dialog
// once it is shown. Closes the dialog afterwards (if the scenario did not)
// and returns WinMain's result.
int RunTempix(const std::function<void(HWND dlg)>& scenario);

std::string WindowText(HWND hwnd);
std::string ItemText(HWND dlg, int id);
QWidget* Item(HWND dlg, int id);
int SliderPos();
bool Checked(HWND dlg, int id);

// Where the thumb of a vertical slider is drawn, in its own coordinates.
QRect ThumbRect(HWND track);

class QMessageBox;
// Waits for the next message box, checks what it shows, and dismisses it.
void AnswerNextBox(std::function<void(QMessageBox*)> check, int afterMs = 50);
// The message boxes shown now.
int VisibleBoxes();

// Lets queued events run for a while (real time).
void Pump(int ms);
// Runs the event loop until done() holds or maxMs have passed; says whether
// it holds. For what the timers bring about, which comes later on a busy
// machine.
bool PumpUntil(const std::function<bool()>& done, int maxMs = 5000);
