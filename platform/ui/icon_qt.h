// Internal to the user-interface service: the icons linked into the program.
#pragma once

#include <QIcon>

#include "win32.h"

namespace tpx::ui {

// The image behind an icon handle.
QIcon IconImage(HICON icon);

} // namespace tpx::ui
