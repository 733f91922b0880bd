// The up-down control ("msctls_updown32"): two arrows beside a buddy edit
// box. Each step asks the parent first (UDN_DELTAPOS), then changes the
// control's own position and reports it with WM_VSCROLL.
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "window_qt.h"

namespace {

// Owns the position and the range and steps them from three sources: an arrow press, the repeat
// timer while it is held, and the Up and Down keys caught in the buddy. All three go through Step,
// so the parent can refuse or change any of them.
class UpDownWindow : public HWND__ {
public:
    UpDownWindow(DWORD style, HWND parent, int id) : HWND__("msctls_updown32", id, style, parent)
    {
        widget_ = new QWidget(parent->Widget());
        widget_->setFocusPolicy(Qt::NoFocus);
        auto* layout = new QVBoxLayout(widget_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        up_ = MakeArrow(Qt::UpArrow, +1);
        down_ = MakeArrow(Qt::DownArrow, -1);
        layout->addWidget(up_);
        layout->addWidget(down_);
        repeat_.setSingleShot(false);
        QObject::connect(&repeat_, &QTimer::timeout, widget_, [this] {
            // The press started the timer with the longer first delay; from the first tick on it
            // runs at the style's repeat rate, at least 10 ms apart.
            repeat_.setInterval(std::max(10, widget_->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate)));
            // The sign comes from the arrow, the size from the time held: the down arrow after
            // three seconds gives -1 * 5 = -5.
            Step(held_ * Acceleration());
        });
        SetWidget(widget_);
    }

    ~UpDownWindow() override
    {
        // The buddy's widget may be gone already, which the QPointer shows as null. The filter has
        // no Qt parent, so it is deleted here.
        if (buddy_ != nullptr && filter_ != nullptr)
            buddy_->removeEventFilter(filter_);
        delete filter_;
    }

    LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case UDM_SETBUDDY: {
            HWND old = buddyHwnd_;
            // A handle that is not live becomes null, which detaches the present buddy.
            SetBuddy(tpx::ui::CheckHandle(reinterpret_cast<HWND>(wParam)));
            return reinterpret_cast<LRESULT>(old);
        }
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(buddyHwnd_);
        case UDM_SETRANGE:
            // The upper limit is in the low word and the lower limit in the high word, both
            // signed. Upper may be the smaller number, which reverses the arrows.
            upper_ = static_cast<short>(LOWORD(lParam));
            lower_ = static_cast<short>(HIWORD(lParam));
            pos_ = Clamp(pos_);
            tpx::ui::AccessibleChanged();
            return 0;
        case UDM_GETRANGE:
            return MAKELONG(upper_, lower_);
        case UDM_SETPOS: {
            int old = pos_;
            // A position set by the program is clamped and stored without asking or telling the
            // parent.
            pos_ = Clamp(static_cast<short>(LOWORD(lParam)));
            tpx::ui::AccessibleChanged();
            return old;
        }
        case UDM_GETPOS:
            return MAKELONG(pos_, 0);
        default:
            return HWND__::Message(msg, wParam, lParam);
        }
    }

    // One step in the direction of the upper (+) or lower (-) limit.
    void Step(int steps)
    {
        // A positive step means towards the upper limit, whatever its value. With the initial
        // limits, lower 100 and upper 0, the up arrow turns +1 into -1 and takes 50 to 49.
        int delta = upper_ >= lower_ ? steps : -steps;
        NMUPDOWN nm{};
        nm.hdr.hwndFrom = this;
        nm.hdr.idFrom = static_cast<UINT_PTR>(Id());
        nm.hdr.code = UDN_DELTAPOS;
        nm.iPos = pos_;
        nm.iDelta = delta;
        // The parent's handler may destroy this control during the message. The handle is
        // therefore kept in a local and checked before any member is used again.
        HWND self = this;
        LRESULT cancel = SendMessageA(Parent(), WM_NOTIFY, static_cast<WPARAM>(Id()), reinterpret_cast<LPARAM>(&nm));
        if (tpx::ui::CheckHandle(self) == nullptr || cancel != 0)
            return;
        // The delta is read back from the structure because the parent may have changed it while
        // handling the notification.
        pos_ = Clamp(pos_ + nm.iDelta);
        tpx::ui::AccessibleChanged();
        SendMessageA(Parent(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos_)),
                     reinterpret_cast<LPARAM>(self));
    }

private:
    // Watches the buddy's key presses, since the focus stays in the edit box and not on the
    // arrows.
    class KeyFilter : public QObject {
    public:
        explicit KeyFilter(UpDownWindow* owner) : owner_(owner) {}

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress) {
                auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                    owner_->Step(key->key() == Qt::Key_Up ? +1 : -1);
                    // Consumes the key, so the buddy itself does not see it.
                    return true;
                }
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        UpDownWindow* owner_;
    };

    QToolButton* MakeArrow(Qt::ArrowType arrow, int direction)
    {
        auto* b = new QToolButton(widget_);
        b->setArrowType(arrow);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QObject::connect(b, &QToolButton::pressed, widget_, [this, direction] {
            // A click on an arrow gives the focus to the buddy.
            if (buddy_ != nullptr && buddy_->isEnabled())
                buddy_->setFocus(Qt::OtherFocusReason);
            // The direction and the start of the hold are set before the timer runs, because its
            // ticks compute their step from both. The first step is made at once.
            held_ = direction;
            heldFor_.start();
            Step(direction);
            repeat_.start(std::max(10, widget_->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold)));
        });
        QObject::connect(b, &QToolButton::released, widget_, [this] {
            held_ = 0;
            repeat_.stop();
            // Letting go of the arrow selects the buddy's whole text, so
            // that a number typed next replaces it.
            if (auto* edit = qobject_cast<QLineEdit*>(buddy_.data()); edit != nullptr && edit->hasFocus())
                edit->selectAll();
        });
        return b;
    }

    // Steps grow while an arrow is held: 1 at first, 5 after two seconds,
    // 20 after five.
    int Acceleration() const
    {
        qint64 ms = heldFor_.elapsed();
        return ms >= 5000 ? 20 : ms >= 2000 ? 5 : 1;
    }

    // Orders the limits first, as std::clamp needs them ascending: with lower 100 and upper 0, a
    // position of 120 becomes 100.
    int Clamp(int p) const { return std::clamp(p, std::min(lower_, upper_), std::max(lower_, upper_)); }

    // Moves the key filter from the old buddy to the new one and, if the style asks for it, docks
    // the arrows to the buddy. Docking takes the geometry in the buddy's parent's coordinates, so
    // both widgets must share a parent.
    void SetBuddy(HWND buddy)
    {
        if (buddy_ != nullptr && filter_ != nullptr)
            buddy_->removeEventFilter(filter_);
        buddyHwnd_ = buddy;
        buddy_ = buddy != nullptr ? buddy->Widget() : nullptr;
        if (buddy_ == nullptr)
            return;
        if (Style() & UDS_ARROWKEYS) {
            if (filter_ == nullptr)
                filter_ = new KeyFilter(this);
            buddy_->installEventFilter(filter_);
        }
        if (Style() & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
            // Sit against the buddy's edge at its height, narrowing the buddy
            // by the arrows' width.
            QRect r = buddy_->geometry();
            // At most the arrows' present width, otherwise the scroll bar's width but no less than
            // 12; the next line limits it to half the buddy.
            int width =
                std::min(widget_->width(), std::max(12, widget_->style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
            width = std::min(width, std::max(0, r.width() / 2));
            if (Style() & UDS_ALIGNRIGHT) {
                buddy_->setGeometry(r.left(), r.top(), r.width() - width, r.height());
                // QRect::right() is the last pixel inside, hence the + 1. A buddy at 10 with width
                // 60 and arrows of 16 ends up covering 10 to 53, and the arrows start at 54.
                widget_->setGeometry(r.right() + 1 - width, r.top(), width, r.height());
            } else {
                buddy_->setGeometry(r.left() + width, r.top(), r.width() - width, r.height());
                widget_->setGeometry(r.left(), r.top(), width, r.height());
            }
        }
    }

    QWidget* widget_;
    QToolButton* up_;
    QToolButton* down_;
    QTimer repeat_;
    QElapsedTimer heldFor_;
    int held_ = 0;
    HWND buddyHwnd_ = nullptr;
    // Turns null by itself when the buddy's widget is deleted; buddyHwnd_ does not.
    QPointer<QWidget> buddy_;
    KeyFilter* filter_ = nullptr;
    int lower_ = 100, upper_ = 0, pos_ = 0;
};

} // namespace

HWND tpx::ui::CreateUpDown(const char*, DWORD style, HWND parent, int id)
{
    return new UpDownWindow(style, parent, id);
}
