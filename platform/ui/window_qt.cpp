/*
 * Carries out Windows window calls on Qt widgets. A window object enters itself in a register when
 * constructed and leaves it when destroyed, and the calls look a handle up there before they use
 * it, so an unknown handle yields a failure value. Text calls become messages that SendMessageA
 * passes straight to the window's virtual Message, where control classes answer their own and
 * leave the rest to the base. Position calls convert between Qt's client area and the outer
 * rectangle, frame included, of a top-level window.
 */
#include "window_qt.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "frame_qt_xcb.h"
#include "text_qt.h"
#include "ui_qt.h"

namespace {
// The windows that exist now, for a quick test of a handle.
std::unordered_set<HWND>& Live()
{
    static std::unordered_set<HWND> live;
    return live;
}
// The same windows in order of creation. Children and GetDlgItem depend on that order, which the
// set cannot give.
std::vector<HWND>& Order()
{
    static std::vector<HWND> order;
    return order;
}

// ---------------------------------------------------------------------------
// The frame a window manager draws around a top-level window

// The frame of the last top-level window whose frame was known.
QMargins& LastFrame()
{
    static QMargins last;
    return last;
}

// The frame around a top-level window: what the window system reports once
// the window is shown, before that what the window manager says it will
// draw, else the frame of an earlier window.
QMargins FrameOf(HWND hwnd, QWidget* w)
{
    QWindow* window = w->windowHandle();
    if (window != nullptr && window->isVisible()) {
        QMargins m = window->frameMargins();
        // Margins of zero on a visible window count as not yet known, so the estimate below is
        // used instead.
        if (!m.isNull()) {
            LastFrame() = m;
            return m;
        }
    }
    // The window manager is asked once per window. Its answer, or the fallback if it gave none, is
    // kept in expectedFrame, so later calls before the window is shown agree with the first.
    if (!hwnd->expectedFrame) {
        std::optional<QMargins> told = tpx::ui::AskWindowManager(w);
        if (told)
            LastFrame() = *told;
        hwnd->expectedFrame = told.value_or(LastFrame());
    }
    return *hwnd->expectedFrame;
}

} // namespace

HWND__::HWND__(std::string className, int id, DWORD style, HWND parent)
    : className_(std::move(className)), id_(id), style_(style), parent_(parent)
{
    // From here on the handle passes CheckHandle, although the derived constructor has yet to call
    // SetWidget. Code that takes a widget from a handle must therefore allow for null.
    Live().insert(this);
    Order().push_back(this);
}

HWND__::~HWND__()
{
    Live().erase(this);
    auto& order = Order();
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
}

void HWND__::SetWidget(QWidget* widget)
{
    widget_ = widget;
}

// Packs the control's id into the low word and the notification code into the high word. Without a
// parent nothing is sent.
void HWND__::NotifyParent(WORD code)
{
    if (parent_ != nullptr)
        SendMessageA(parent_, WM_COMMAND, MAKEWPARAM(id_, code), reinterpret_cast<LPARAM>(this));
}

// The fallback for messages a derived class does not handle: the text is the widget's window
// title, and unknown messages answer 0.
LRESULT HWND__::Message(UINT msg, WPARAM wParam, LPARAM lParam)
{
    QWidget* w = Widget();
    switch (msg) {
    case WM_SETTEXT:
        if (w != nullptr)
            w->setWindowTitle(tpx::ui::FromAnsi(reinterpret_cast<const char*>(lParam)));
        return TRUE;
    case WM_GETTEXT:
        return tpx::ui::CopyText(w != nullptr ? w->windowTitle() : QString(), wParam, lParam);
    default:
        return 0;
    }
}

// Copies text as code page 1252 into a buffer of the given size, which includes the terminating
// zero, and returns the length without it. "Hello" into a size of 4 stores "Hel" and returns 3.
LRESULT tpx::ui::CopyText(const QString& text, WPARAM size, LPARAM out)
{
    char* dst = reinterpret_cast<char*>(out);
    // The test for 0 also keeps size - 1 below from wrapping round to a huge count.
    if (dst == nullptr || size == 0)
        return 0;
    QByteArray bytes = tpx::ui::ToAnsi(text);
    size_t n = std::min<size_t>(static_cast<size_t>(bytes.size()), size - 1);
    std::copy_n(bytes.constData(), n, dst);
    dst[n] = '\0';
    return static_cast<LRESULT>(n);
}

// Only compares the pointer with the register and does not follow it, so it can be asked about a
// window that has been destroyed.
HWND tpx::ui::CheckHandle(HWND hwnd)
{
    return (hwnd != nullptr && Live().count(hwnd) != 0) ? hwnd : nullptr;
}

// Lists direct children only, in order of creation; a null parent gives the windows without one.
// The result is a copy, so creating or destroying windows while going through it does not disturb
// the loop, though a handle in it may go stale.
std::vector<HWND> tpx::ui::Children(HWND parent)
{
    std::vector<HWND> out;
    for (HWND h : Order())
        if (h->Parent() == parent)
            out.push_back(h);
    return out;
}

HWND tpx::ui::WindowOfWidget(const QWidget* w)
{
    if (w == nullptr)
        return nullptr;
    for (HWND h : Order())
        if (h->Widget() == w)
            return h;
    return nullptr;
}

QWidget* tpx::ui::WidgetOf(HWND hwnd)
{
    hwnd = tpx::ui::CheckHandle(hwnd);
    return hwnd != nullptr ? hwnd->Widget() : nullptr;
}

QFont tpx::ui::DialogFont(int pointSize, const QString& face)
{
    // The classic dialog faces stand for the system's sans-serif font.
    static const char* const sansFaces[] = {"helv", "ms sans serif", "ms shell dlg", "ms shell dlg 2", "system", ""};
    QFont font;
    // The names in the list are lower case, so this makes the comparison ignore case: "MS Shell
    // Dlg" is found.
    QString lower = face.toLower();
    bool sans = std::any_of(std::begin(sansFaces), std::end(sansFaces), [&](const char* f) { return lower == f; });
    if (sans) {
        font.setFamily(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    } else {
        font.setFamily(face);
    }
    // A size of zero or less falls back to 8 points.
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    return font;
}

void tpx::ui::FontBaseUnits(const QFont& font, int* baseX, int* baseY)
{
    QFontMetrics fm(font);
    // The width of 52 letters divided by 26 is twice their average, and adding 1 before halving
    // rounds it to the nearest pixel. A width of 390 gives 15, then 16 / 2 = 8 for an average of
    // 7.5.
    int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    *baseX = std::max(1, (letters / 26 + 1) / 2);
    *baseY = std::max(1, fm.height());
}

// ---------------------------------------------------------------------------
// Window services

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    // The message is handled before this returns; there is no queue. A handle that is not live
    // answers 0, which callers cannot tell from a handler's own 0.
    hWnd = tpx::ui::CheckHandle(hWnd);
    if (hWnd == nullptr)
        return 0;
    return hWnd->Message(Msg, wParam, lParam);
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    if (tpx::ui::CheckHandle(hDlg) == nullptr)
        return nullptr;
    // If several children share an id, the one created first is found. Children of children are
    // not searched.
    for (HWND child : tpx::ui::Children(hDlg))
        if (child->Id() == nIDDlgItem)
            return child;
    return nullptr;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    if (tpx::ui::CheckHandle(hWnd) == nullptr)
        return FALSE;
    // A null string sets an empty text.
    return static_cast<BOOL>(SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")));
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    if (lpString == nullptr || nMaxCount <= 0)
        return 0;
    // Emptied before the handle is checked, so the caller has a terminated string even when the
    // window does not exist.
    lpString[0] = '\0';
    if (tpx::ui::CheckHandle(hWnd) == nullptr)
        return 0;
    return static_cast<int>(
        SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString)
{
    // A missing item gives a null handle, which SetWindowTextA answers with FALSE.
    return SetWindowTextA(GetDlgItem(hDlg, nIDDlgItem), lpString);
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax)
{
    if (lpString == nullptr || cchMax <= 0)
        return 0;
    lpString[0] = '\0';
    return static_cast<UINT>(GetWindowTextA(GetDlgItem(hDlg, nIDDlgItem), lpString, cchMax));
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable)
{
    QWidget* w = tpx::ui::WidgetOf(hWnd);
    if (w == nullptr)
        return FALSE;
    // The result is the state before the call: TRUE if the window was disabled. Qt also counts a
    // widget as disabled while its parent is.
    BOOL wasDisabled = !w->isEnabled();
    w->setEnabled(bEnable != FALSE);
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd)
{
    QWidget* w = tpx::ui::WidgetOf(hWnd);
    return w != nullptr && w->isEnabled();
}

BOOL WINAPI IsWindow(HWND hWnd)
{
    return tpx::ui::CheckHandle(hWnd) != nullptr;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    QWidget* w = tpx::ui::WidgetOf(hWnd);
    if (w == nullptr || lpRect == nullptr)
        return FALSE;
    QRect r;
    if (w->isWindow()) {
        // The outer rectangle, frame included, also before the window is
        // first shown.
        QMargins m = FrameOf(tpx::ui::CheckHandle(hWnd), w);
        r = w->geometry().adjusted(-m.left(), -m.top(), m.right(), m.bottom());
    } else {
        // A child has no frame; its corner is converted to screen coordinates.
        r = QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    }
    lpRect->left = r.left();
    lpRect->top = r.top();
    // Right and bottom lie one past the last pixel, unlike QRect::right(): left 10 with width 100
    // gives 110, not 109.
    lpRect->right = r.left() + r.width();
    lpRect->bottom = r.top() + r.height();
    return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags)
{
    QWidget* w = tpx::ui::WidgetOf(hWnd);
    if (w == nullptr)
        return FALSE;
    if (!(uFlags & SWP_NOMOVE)) {
        if (w->isWindow()) {
            // X and Y place the frame; the window system places the client
            // area inside it.
            QMargins m = FrameOf(tpx::ui::CheckHandle(hWnd), w);
            // With X = 100 and a left frame of 4, the client area goes to 104. GetWindowRect takes
            // off the same margins, so a position read there can be passed back here.
            w->setGeometry(QRect(QPoint(X + m.left(), Y + m.top()), w->size()));
        } else {
            w->move(X, Y);
        }
    }
    // A top-level window gets a fixed size, which the user cannot change by dragging; a child is
    // simply resized.
    if (!(uFlags & SWP_NOSIZE)) {
        if (w->isWindow())
            w->setFixedSize(cx, cy);
        else
            w->resize(cx, cy);
    }
    return TRUE;
}

int WINAPI GetSystemMetrics(int nIndex)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    switch (nIndex) {
    case SM_CXSCREEN:
        return screen != nullptr ? screen->geometry().width() : 0;
    case SM_CYSCREEN:
        return screen != nullptr ? screen->geometry().height() : 0;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

// Returns null for a class given by number instead of name, for a style without WS_CHILD and for a
// parent that is not live.
HWND WINAPI CreateWindowExA(DWORD, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                            int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE, LPVOID)
{
    // Only child controls are made this way; a child's menu is its identifier.
    if (lpClassName == nullptr || IS_INTRESOURCE(lpClassName) || tpx::ui::CheckHandle(hWndParent) == nullptr ||
        !(dwStyle & WS_CHILD))
        return nullptr;
    int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(hMenu));
    return tpx::ui::CreateControl(lpClassName, lpWindowName, dwStyle, X, Y, nWidth, nHeight, hWndParent, id);
}

// Checks only that the structure has the expected size; the classes it asks for are not looked at.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    // The slider and up-down classes are always there.
    return picce != nullptr && picce->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
