// Internal to the user-interface service.
#pragma once

#include <QIcon>

#include "win32.h"

// The image behind an icon handle.
QIcon TpxIconImage(HICON icon);
