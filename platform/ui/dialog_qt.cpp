// Modal dialogs built from the program's dialog templates.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <memory>

#include "resources.h"
#include "text_qt.h"
#include "icon_qt.h"
#include "timer.h"
#include "ui_qt.h"
#include "window_qt.h"

namespace {

// Builds modal dialogs from the program's templates and runs them with Windows' message rules on
// top of Qt. DialogBoxParamA creates a DialogWindow, whose constructor makes the top-level widget
// and its controls; Run then sends WM_INITDIALOG and spins a nested event loop. Messages reach the
// program's dialog procedure through DialogWindow::Message, whether they come from the widget's
// close event or from the application-wide event filter that picks out keys and wheel turns.
// EndDialog only stores the result and stops the loop; the dialog is destroyed after Run has
// returned.
class DialogWindow;

// The Qt half of a dialog. It passes close requests on to the DialogWindow that made it; that
// object deletes the widget, so owner_ is only a back pointer.
class DialogWidget : public QWidget {
public:
    DialogWidget(DialogWindow* owner, Qt::WindowFlags flags) : QWidget(nullptr, flags), owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    DialogWindow* owner_;
};

class DialogWindow : public HWND__ {
public:
    DialogWindow(const tpx::core::DialogTemplate& t, DLGPROC proc, LPARAM init)
        : HWND__("#32770", 0, t.style, nullptr), proc_(proc), init_(init)
    {
        // CustomizeWindowHint drops Qt's default title bar parts, so the window gets just the ones
        // the template's style asks for below.
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint;
        if (t.style & WS_CAPTION)
            flags |= Qt::WindowTitleHint;
        if (t.style & WS_SYSMENU)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        widget_ = new DialogWidget(this, flags);
        widget_->setAttribute(Qt::WA_DeleteOnClose, false);
        // The order matters here: the base units are measured from the font, and X() and Y() turn
        // every template coordinate into pixels with them.
        widget_->setFont(tpx::ui::DialogFont(t.pointSize, tpx::ui::FromAnsi(t.faceName)));
        tpx::ui::FontBaseUnits(widget_->font(), &baseX_, &baseY_);
        widget_->setWindowTitle(tpx::ui::FromAnsi(t.caption));
        widget_->setFixedSize(X(t.cx), Y(t.cy));
        widget_->move(X(t.x), Y(t.y));
        widget_->winId(); // the native window exists from the start
        SetWidget(widget_);

        for (int i = 0; i < t.itemCount; ++i) {
            const tpx::core::DialogItem& item = t.items[i];
            // A class name that CreateControl does not know yields no control, and the dialog is
            // built without that item.
            tpx::ui::CreateControl(item.className, item.text, item.style, X(item.x), Y(item.y), X(item.cx), Y(item.cy),
                                   this, item.id);
        }
        // Group boxes lie behind the controls they frame.
        for (QGroupBox* box : widget_->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
            box->lower();
        // The tab order is the template order.
        QWidget* previous = nullptr;
        for (HWND child : tpx::ui::Children(this)) {
            QWidget* w = child->Widget();
            if (w == nullptr || !(child->Style() & WS_TABSTOP))
                continue;
            // Links each tab stop to the one before it: for A, B and C the calls are (A, B) and
            // (B, C).
            if (previous != nullptr)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
        tpx::ui::AccessibleChanged(true);
    }

    ~DialogWindow() override
    {
        // The control objects go before widget_, because deleting that widget destroys the Qt
        // widgets still inside it.
        for (HWND child : tpx::ui::Children(this))
            delete child;
        delete widget_;
    }

    bool IsDialog() const override { return true; }

    // Icon and text messages are answered here and never reach the dialog procedure; everything
    // else goes to it. Its return value is passed on for WM_INITDIALOG alone, where Run needs it,
    // and the sender of any other message gets 0.
    LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case WM_SETICON: {
            HICON old = wParam == ICON_SMALL ? small_ : big_;
            HICON icon = reinterpret_cast<HICON>(lParam);
            (wParam == ICON_SMALL ? small_ : big_) = icon;
            // The small icon wins when both are set; clearing it brings the big one back, and
            // clearing both leaves the window without an icon of its own.
            HICON shown = small_ != nullptr ? small_ : big_;
            widget_->setWindowIcon(shown != nullptr ? tpx::ui::IconImage(shown) : QIcon());
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_SETTEXT:
            tpx::ui::AccessibleChanged();
            return HWND__::Message(msg, wParam, lParam);
        case WM_GETTEXT:
            return HWND__::Message(msg, wParam, lParam);
        default:
            break;
        }
        if (proc_ == nullptr)
            return 0;
        INT_PTR handled = proc_(this, msg, wParam, lParam);
        // An unhandled WM_CLOSE becomes a click on Cancel. The handle is checked again first,
        // since the procedure has just run program code that may have ended the life of this
        // window.
        if (!handled && msg == WM_CLOSE && tpx::ui::CheckHandle(this) != nullptr)
            SendMessageA(this, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return msg == WM_INITDIALOG ? handled : 0;
    }

    // Initializes the dialog while it is still hidden, then shows it and waits. If the procedure
    // calls EndDialog during WM_INITDIALOG, ended_ is already set: the window is never shown, no
    // loop starts and the result is returned directly.
    INT_PTR Run()
    {
        HWND first = FirstTabStop();
        LRESULT focus = Message(WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init_);
        if (!ended_ && (Style() & WS_VISIBLE)) {
            widget_->show();
            widget_->activateWindow();
            widget_->raise();
        }
        // A nonzero answer to WM_INITDIALOG asks for the default focus; zero means the procedure
        // has placed the focus itself, so it is left alone.
        if (!ended_ && focus && first != nullptr && first->Widget() != nullptr) {
            first->Widget()->setFocus(Qt::TabFocusReason);
            if (auto* edit = qobject_cast<QLineEdit*>(first->Widget()))
                edit->selectAll();
        }
        if (!ended_) {
            QEventLoop loop;
            // loop_ points to a local object, so it must be cleared before this block ends.
            // QCoreApplication::exit also makes exec return; if End has not run by then, the
            // result stays 0.
            loop_ = &loop;
            tpx::ui::NestedLoopBegins();
            loop.exec(QEventLoop::AllEvents);
            tpx::ui::NestedLoopEnds();
            loop_ = nullptr;
        }
        widget_->hide();
        return result_;
    }

    // Destroys nothing, so the procedure can go on using its handle after EndDialog. Without a
    // running loop, as during WM_INITDIALOG, ended_ alone carries the request to Run.
    void End(INT_PTR result)
    {
        result_ = result;
        ended_ = true;
        if (loop_ != nullptr)
            loop_->exit(0);
    }

    // Keys the dialog manager handles before the focused control.
    bool DialogKey(QKeyEvent* e)
    {
        // Enter on the number pad arrives with KeypadModifier set; without the mask it would not
        // count as a plain key.
        Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        switch (e->key()) {
        case Qt::Key_Escape:
            if (mods == Qt::NoModifier) {
                Command(IDCANCEL);
                return true;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::NoModifier) {
                Command(IDOK);
                return true;
            }
            break;
        case Qt::Key_F1:
            if (mods == Qt::NoModifier) {
                Help();
                return true;
            }
            break;
        case Qt::Key_F4:
            if (mods == Qt::AltModifier) {
                // Takes the same path as the close box, so the procedure can refuse or turn it
                // into a cancel.
                SendMessageA(this, WM_CLOSE, 0, 0);
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

    void Wheel(QWheelEvent* e)
    {
        int delta = e->angleDelta().y();
        // A purely horizontal turn has no vertical delta and sends no message.
        if (delta == 0)
            return;
        QPoint global = e->globalPosition().toPoint();
        WORD keys = 0;
        if (e->modifiers() & Qt::ControlModifier)
            keys |= 0x0008;
        if (e->modifiers() & Qt::ShiftModifier)
            keys |= 0x0004;
        // The delta travels as a signed 16-bit value in the high word: -120 becomes 0xFF88, which
        // the receiver must read back as a short.
        SendMessageA(this, WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<WORD>(static_cast<short>(delta))),
                     MAKELPARAM(global.x(), global.y()));
    }

private:
    // Dialog units are quarters of the base width across and eighths of the base height down,
    // rounded to the nearest pixel. With a base of 6 x 13, 50 units across give 75 pixels and 14
    // down give 22.75, so 23.
    int X(int du) const { return MulDiv(du, baseX_, 4); }
    int Y(int du) const { return MulDiv(du, baseY_, 8); }

    HWND FirstTabStop()
    {
        for (HWND child : tpx::ui::Children(this))
            if ((child->Style() & WS_TABSTOP) && (child->Style() & WS_VISIBLE) && !(child->Style() & WS_DISABLED))
                return child;
        return nullptr;
    }

    // Sends the command even if no control has this id, with a null handle then, so Escape works
    // in a dialog without a Cancel button.
    void Command(int id)
    {
        HWND control = nullptr;
        for (HWND child : tpx::ui::Children(this))
            if (child->Id() == id)
                control = child;
        SendMessageA(this, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    }

    void Help()
    {
        // Zeroed first, so the control id and handle stay 0 when the focus is on none of this
        // dialog's controls. It lives on the stack: the procedure may use the pointer only while
        // it handles the message.
        HELPINFO info{};
        info.cbSize = sizeof info;
        info.iContextType = HELPINFO_WINDOW;
        QWidget* focus = QApplication::focusWidget();
        for (HWND child : tpx::ui::Children(this))
            if (child->Widget() == focus) {
                info.iCtrlId = child->Id();
                info.hItemHandle = child;
            }
        QPoint cursor = QCursor::pos();
        info.MousePos.x = cursor.x();
        info.MousePos.y = cursor.y();
        SendMessageA(this, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    }

    DialogWidget* widget_;
    DLGPROC proc_;
    LPARAM init_;
    int baseX_ = 6, baseY_ = 13;
    HICON small_ = nullptr, big_ = nullptr;
    QEventLoop* loop_ = nullptr;
    bool ended_ = false;
    INT_PTR result_ = 0;
};

void DialogWidget::paintEvent(QPaintEvent* e)
{
    QWidget::paintEvent(e);
    // The window's first paint goes to the screen when this pass of the
    // event loop ends: the next pass tells whoever waits for it.
    static bool first = true;
    // The flag is shared by all dialogs, so the notice is sent once per process, not once per
    // window.
    if (first) {
        first = false;
        QTimer::singleShot(0, [] { tpx::ui::FirstPaintDone(); });
    }
}

void DialogWidget::closeEvent(QCloseEvent* e)
{
    // The close box and the window menu ask the program; only EndDialog
    // closes the window.
    e->ignore();
    SendMessageA(owner_, WM_CLOSE, 0, 0);
}

DialogWindow* DialogOf(QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (w == nullptr)
        return nullptr;
    // DialogWidget has no Q_OBJECT macro, so qobject_cast cannot identify it and dynamic_cast is
    // needed. Objects in other top-level windows give null, and their events pass through the
    // filter untouched.
    auto* top = dynamic_cast<DialogWidget*>(w->window());
    if (top == nullptr)
        return nullptr;
    for (HWND h : tpx::ui::Children(nullptr))
        if (h->IsDialog() && h->Widget() == top)
            return static_cast<DialogWindow*>(h);
    return nullptr;
}

// Routes the keys that a dialog handles itself and every wheel turn inside
// a dialog to the dialog, the way Windows' dialog manager does.
class DialogManager : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            if (DialogWindow* dlg = DialogOf(watched); dlg != nullptr && watched->isWidgetType())
                if (dlg->DialogKey(static_cast<QKeyEvent*>(event)))
                    return true;
        } else if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Accepting the override keeps Escape from being taken as a shortcut; Qt then delivers
            // it as an ordinary key press, which the branch above turns into IDCANCEL.
            if (key->key() == Qt::Key_Escape && DialogOf(watched) != nullptr) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::Wheel) {
            if (DialogWindow* dlg = DialogOf(watched); dlg != nullptr && watched->isWidgetType()) {
                dlg->Wheel(static_cast<QWheelEvent*>(event));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void InstallDialogManager()
{
    // One filter serves every dialog and stays for the rest of the process; a second one would
    // handle each key twice.
    static DialogManager* manager = nullptr;
    if (manager == nullptr && qApp != nullptr) {
        manager = new DialogManager;
        qApp->installEventFilter(manager);
    }
}

} // namespace

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam)
{
    const tpx::core::DialogTemplate* t = tpx::core::FindDialog(lpTemplateName);
    // When the display check fails, the program runs without a QApplication, and each dialog call
    // then ends here with -1.
    if (t == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return -1;
    InstallDialogManager();
    tpx::ui::InstallAccessibility();
    // The owner can be destroyed while the nested loop runs; QPointer turns null then, and the
    // check after the dialog skips it.
    QPointer<QWidget> owner = tpx::ui::WidgetOf(hWndParent);
    // An owner that was already disabled, for instance by another dialog, must stay so when this
    // one closes.
    bool ownerWasEnabled = owner != nullptr && owner->isEnabled();
    if (owner != nullptr)
        owner->setEnabled(false);
    auto dlg = std::make_unique<DialogWindow>(*t, lpDialogFunc, dwInitParam);
    INT_PTR result = dlg->Run();
    dlg.reset();
    if (owner != nullptr && ownerWasEnabled)
        owner->setEnabled(true);
    return result;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult)
{
    // IsDialog must hold before the cast below, since a control's handle is no DialogWindow.
    hDlg = tpx::ui::CheckHandle(hDlg);
    if (hDlg == nullptr || !hDlg->IsDialog())
        return FALSE;
    static_cast<DialogWindow*>(hDlg)->End(nResult);
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits(void)
{
    // In the classic proportion of the system font (8 x 16) to the dialog
    // font (6 x 13) that dialog layouts were drawn for.
    int bx = 6, by = 13;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        tpx::ui::FontBaseUnits(tpx::ui::DialogFont(8, QStringLiteral("Helv")), &bx, &by);
    // Scales the measured font up by 8/6 and 16/13, width in the low word. The 6 x 13 fallback
    // gives exactly 8 and 16; a 7 x 15 font gives 9 and 18.
    return MAKELONG(MulDiv(bx, 8, 6), MulDiv(by, 16, 13));
}

HWND tpx::ui::ActiveDialog()
{
    // Runs through the whole list without stopping, so the last dialog in it wins; null when none
    // is open.
    HWND found = nullptr;
    for (HWND h : tpx::ui::Children(nullptr))
        if (h->IsDialog())
            found = h;
    return found;
}
