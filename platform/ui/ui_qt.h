// What the user-interface service offers beyond win32.h: the help service
// places its window by the dialog's widget, and the tests and benchmarks run
// the program in an application of their own.
#pragma once

#include "win32.h"

class QWidget;

namespace tpx::ui {

// The first window has been painted (or the program's start is over
// without one): what AwaitFirstPaint waits for is released.
void FirstPaintDone();

// The Qt widget behind a window handle, or nullptr for no window.
QWidget* WidgetOf(HWND hwnd);

// Gives a new application the look and behaviour of a Windows dialog: the
// toolkit's "Windows" style, no quit when the last window closes, and the C
// library's decimal point for numbers.
void ConfigureApplication();

// The program's dialog: the most recently created one that is still open,
// or nullptr.
HWND ActiveDialog();

} // namespace tpx::ui
