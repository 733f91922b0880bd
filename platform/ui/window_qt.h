// Window handles of the Linux layer: every HWND the program sees is one of
// these objects. Each kind of window answers the messages the program sends
// it and turns what the user does into the notifications the program expects.
#pragma once

#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "win32.h"

struct HWND__ {
    HWND__(std::string className, int id, DWORD style, HWND parent);
    virtual ~HWND__();
    HWND__(const HWND__&) = delete;
    HWND__& operator=(const HWND__&) = delete;

    // Answers a message sent to this window.
    virtual LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual bool IsDialog() const { return false; }

    QWidget* Widget() const { return widget_; }
    HWND Parent() const { return parent_; }
    int Id() const { return id_; }
    DWORD Style() const { return style_; }
    const std::string& ClassName() const { return className_; }

    // Sends WM_COMMAND with a notification code to the parent.
    void NotifyParent(WORD code);

    // A top-level window's frame as foreseen before the window is shown.
    std::optional<QMargins> expectedFrame;

protected:
    void SetWidget(QWidget* widget);

private:
    std::string className_;
    int id_;
    DWORD style_;
    HWND parent_;
    QPointer<QWidget> widget_;
};

namespace tpx::ui {

// Answers WM_GETTEXT: copies at most size - 1 characters of the text in
// code page 1252 and a terminator; returns the number copied.
LRESULT CopyText(const QString& text, WPARAM size, LPARAM out);

// A live handle, or nullptr for anything that is not one.
HWND CheckHandle(HWND hwnd);
// The children of a window, in creation order.
std::vector<HWND> Children(HWND parent);
// The window handle whose widget `w` is, or nullptr.
HWND WindowOfWidget(const QWidget* w);

// The accessibility of dialogs (accessible_qt.cpp): installs the interfaces
// before the first dialog is made; a control whose text, value or place
// changed says so, and the bus hears of it once at the end of this turn of
// the event loop (or at once, with `now`).
void InstallAccessibility();
void AccessibleChanged(bool now = false);

// Creates a child control from its class name; nullptr for unknown classes.
HWND CreateControl(const char* className, const char* text, DWORD style, int x, int y, int w, int h, HWND parent,
                   int id);

// Window classes implemented in their own files.
HWND CreateTrackbar(const char* text, DWORD style, HWND parent, int id);
HWND CreateUpDown(const char* text, DWORD style, HWND parent, int id);

// The dialog font and its base units (pixels per 4 horizontal and 8
// vertical dialog units).
QFont DialogFont(int pointSize, const QString& face);
void FontBaseUnits(const QFont& font, int* baseX, int* baseY);

} // namespace tpx::ui
