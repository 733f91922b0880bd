// Internal to the user-interface service: the icons linked into the program.
#pragma once

#include <QIcon>

#include "win32.h"

// The image behind an icon handle.
QIcon TpxIconImage(HICON icon);
