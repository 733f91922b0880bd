// The frame a window manager draws around a top-level window, asked of the
// X server through the toolkit's connection (window_qt.cpp).
#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// Asks an EWMH window manager which frame it will draw around `w` once it
// is mapped. Nothing when no such manager runs or none answers.
std::optional<QMargins> AskWindowManager(QWidget* w);
