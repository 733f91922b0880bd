// The platform's help service: WinHelpA shows Windows Help files (README.md)
// in one help window for the whole process.
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>

#include "helpfile_qt.h"
#include "helpwindow_qt.h"
#include "ui_qt.h"
#include "widepath.h"
#include "win32.h"

namespace {

QPointer<tpx::help::Window> g_helpWindow;

void DeleteHelpWindow()
{
    delete g_helpWindow.data();
}

// Puts a new help window beside its owner's window, inside the owner's screen.
void PlaceBeside(QWidget* window, QWidget* owner)
{
    if (owner == nullptr || !owner->isVisible())
        return;
    QWidget* top = owner->window();
    QRect frame = top->frameGeometry();
    QSize size = window->size();
    QPoint pos(frame.right() + 8, frame.top());
    if (QScreen* screen = top->screen()) {
        QRect avail = screen->availableGeometry();
        if (pos.x() + size.width() > avail.right())
            pos.setX(frame.left() - 8 - size.width());
        pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() - size.width())));
        pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() - size.height())));
    }
    window->move(pos);
}

tpx::help::Window* HelpWindow(HWND owner)
{
    if (g_helpWindow == nullptr) {
        g_helpWindow = new tpx::help::Window;
        qAddPostRoutine(DeleteHelpWindow);
        PlaceBeside(g_helpWindow, owner != nullptr ? tpx::ui::WidgetOf(owner) : nullptr);
    }
    return g_helpWindow;
}

} // namespace

BOOL WINAPI WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData)
{
    if (uCommand == HELP_QUIT) {
        if (g_helpWindow != nullptr)
            g_helpWindow->close();
        return TRUE;
    }
    if (uCommand != HELP_CONTENTS && uCommand != HELP_CONTEXT)
        return FALSE;
    if (lpszHelp == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return FALSE;

    // The path is the file system's bytes as GetModuleFileNameA handed them
    // out (see there): opened as it is, never read as code page 1252. A file
    // that is no help file fails quietly; the program says so in its box.
    tpx::help::File file;
    if (!tpx::help::Load(lpszHelp, file))
        return FALSE;
    qsizetype index = file.contents;
    if (uCommand == HELP_CONTEXT) {
        index = dwData > 0xFFFFFFFFu ? -1 : file.Find(static_cast<quint32>(dwData));
        if (index < 0)
            return FALSE;
    }

    tpx::help::Window* window = HelpWindow(hWndMain);
    window->SetFile(file);
    window->ShowTopic(index);
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return TRUE;
}

// The wide form takes the path in the Windows form of GetModuleFileNameW
// (core/widepath.h) and opens the file it names.
BOOL WINAPI WinHelpW(HWND hWndMain, LPCWSTR lpszHelp, UINT uCommand, ULONG_PTR dwData)
{
    if (lpszHelp == nullptr)
        return WinHelpA(hWndMain, nullptr, uCommand, dwData);
    const std::string path = tpx::core::LinuxPath(lpszHelp);
    return WinHelpA(hWndMain, path.c_str(), uCommand, dwData);
}
