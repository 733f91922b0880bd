// What the user-interface service offers the other services of the layer.
#pragma once

#include "entry.h"
#include "win32.h"

class QWidget;

// The Qt widget behind a window handle, or nullptr for no window.
QWidget* TpxWidgetOf(HWND hwnd);

// Gives a new application the platform's look and behaviour.
void TpxConfigureApplication();

// The most recently created dialog that is still open, or nullptr.
HWND TpxActiveDialog();
