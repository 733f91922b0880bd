// The frame a window manager draws around a top-level window, asked of the
// X server through the toolkit's connection (window_qt.cpp).
#pragma once

#include <QMargins>

#include <optional>

class QWidget;

namespace tpx::ui {

// Asks an EWMH window manager which frame it will draw around `w` once it
// is mapped, and waits up to a second for the answer. Nothing without an X
// connection (on Wayland), when no such manager runs, or when none answers
// in time.
std::optional<QMargins> AskWindowManager(QWidget* w);

} // namespace tpx::ui
