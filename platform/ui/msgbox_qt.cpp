// Message boxes. Each runs a loop of its own that goes on delivering the
// program's messages and timers; with an owner, the owner is disabled while
// the box is shown.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>

#include "text_qt.h"
#include "timer.h"
#include "ui_qt.h"
#include "window_qt.h"

namespace {
// Only the icon bits of `type` count; the mask drops the button bits below them.
QMessageBox::Icon IconFor(UINT type)
{
    switch (type & 0xF0) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}
} // namespace

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    // Without a QApplication no widget can be made; 0 is the Win32 result for failure.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return 0;
    // The loop below may destroy the owner; the QPointer then turns null and the end of the
    // function leaves it alone.
    QPointer<QWidget> owner = tpx::ui::WidgetOf(hWnd);
    QString caption = lpCaption != nullptr ? tpx::ui::FromAnsi(lpCaption) : QStringLiteral("Fehler");

    QMessageBox box(IconFor(uType), caption, tpx::ui::FromAnsi(lpText ? lpText : ""), QMessageBox::Ok);
    // Qt is to block no window itself: disabling the owner does that.
    box.setWindowModality(Qt::NonModal);
    box.setTextFormat(Qt::PlainText);
    bool ownerWasEnabled = false;
    if (owner != nullptr) {
        // With a second box on the same owner, the inner one finds it disabled and leaves it so;
        // the outer one enables it again.
        ownerWasEnabled = owner->isEnabled();
        owner->setEnabled(false);
        // Forces the native window into being, as windowHandle() may be null before that and the
        // transient parent is set before the box is shown.
        box.winId();
        if (box.windowHandle() != nullptr && owner->window()->windowHandle() != nullptr)
            box.windowHandle()->setTransientParent(owner->window()->windowHandle());
    }
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    box.raise();
    box.activateWindow();
    tpx::ui::NestedLoopBegins();
    loop.exec();
    tpx::ui::NestedLoopEnds();
    if (owner != nullptr && ownerWasEnabled)
        owner->setEnabled(true);
    // OK is the only button, so closing the box in another way gives the same result.
    return IDOK;
}
