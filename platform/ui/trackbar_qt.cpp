// The slider control ("msctls_trackbar32"). It moves its own thumb and then
// tells its parent with WM_VSCROLL (or WM_HSCROLL) and the request code of
// the action, ending each action with TB_ENDTRACK.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "window_qt.h"

namespace {

class TrackbarWindow;

// Draws the slider and turns mouse and key input into calls on its owner. It keeps no range or
// position of its own, only the state of the gesture in progress, so the owner's fields are the
// single source for painting and hit testing.
class TrackbarWidget : public QWidget {
public:
    TrackbarWidget(TrackbarWindow* owner, QWidget* parent);

    QStyleOptionSlider Option() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    // Converts a point in widget coordinates to a slider value, using the grip offset stored when
    // the drag began.
    int ValueAt(QPoint p) const;
    void PageTowardsCursor();

    TrackbarWindow* owner_;
    bool dragging_ = false;
    // Distance from the thumb's top or left edge to the point where it was gripped. It keeps the
    // thumb from jumping under the cursor when a drag starts.
    int dragOffset_ = 0;
    bool paging_ = false;
    // The point that paging heads for. It follows the cursor while the button is held, so paging
    // can change direction.
    QPoint pressPoint_;
    QTimer repeat_;
};

// Holds the slider's range, position and steps, answers the TBM_ messages and reports user actions
// to the parent. The constructor reads the parent's widget, so the parent must not be null.
class TrackbarWindow : public HWND__ {
public:
    TrackbarWindow(DWORD style, HWND parent, int id) : HWND__("msctls_trackbar32", id, style, parent)
    {
        widget_ = new TrackbarWidget(this, parent->Widget());
        SetWidget(widget_);
    }

    bool Vertical() const { return (Style() & TBS_VERT) != 0; }
    bool Ticks() const { return (Style() & TBS_AUTOTICKS) != 0; }

    int min = 0, max = 100, pos = 0, page = 20, line = 1, ticFreq = 1;

    // Clamps and stores the position and repaints on a change, but tells the parent nothing, so a
    // TBM_SETPOS from the program causes no scroll message. The inner std::max keeps the bounds in
    // order for std::clamp: with min 10 and max 5 the position becomes 10.
    void SetPos(int p)
    {
        int clamped = std::clamp(p, min, std::max(min, max));
        if (clamped != pos) {
            pos = clamped;
            widget_->update();
            tpx::ui::AccessibleChanged();
        }
    }

    // Moves by a request, then reports it.
    void Act(int code)
    {
        switch (code) {
        case TB_LINEUP:
            SetPos(pos - line);
            break;
        case TB_LINEDOWN:
            SetPos(pos + line);
            break;
        case TB_PAGEUP:
            SetPos(pos - page);
            break;
        case TB_PAGEDOWN:
            SetPos(pos + page);
            break;
        case TB_TOP:
            SetPos(min);
            break;
        case TB_BOTTOM:
            SetPos(max);
            break;
        // A code without a move of its own changes nothing here but is still reported below.
        default:
            break;
        }
        // Sent even when the position was already at its limit and did not change.
        Report(code);
    }

    void Report(int code)
    {
        // Only the two thumb codes carry the position; with the others the parent has to ask by
        // TBM_GETPOS. The cast keeps 16 bits, so -5 travels as 65531 and must be read back as a
        // signed short.
        WORD position = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(pos) : 0;
        SendMessageA(Parent(), Vertical() ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, position),
                     reinterpret_cast<LPARAM>(static_cast<HWND>(this)));
    }

    LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case TBM_GETPOS:
            return pos;
        case TBM_GETRANGEMIN:
            return min;
        case TBM_GETRANGEMAX:
            return max;
        case TBM_SETPOS:
            SetPos(static_cast<int>(lParam));
            return 0;
        case TBM_SETRANGE:
            // The casts to short restore the sign of each half: a low word of 0xFFF6 gives a
            // minimum of -10, not 65526.
            min = static_cast<short>(LOWORD(lParam));
            max = static_cast<short>(HIWORD(lParam));
            // Pulls the position into the new range. SetPos repaints only when the position
            // changes, so the update below is needed for a range change that leaves it alone.
            SetPos(pos);
            widget_->update();
            tpx::ui::AccessibleChanged();
            return 0;
        case TBM_SETPAGESIZE: {
            int old = page;
            page = static_cast<int>(lParam);
            return old;
        }
        case TBM_GETPAGESIZE:
            return page;
        case TBM_SETTICFREQ:
            // A tick interval below 1 is raised to 1.
            ticFreq = std::max(1, static_cast<int>(wParam));
            widget_->update();
            return 0;
        default:
            return HWND__::Message(msg, wParam, lParam);
        }
    }

private:
    TrackbarWidget* widget_;
};

TrackbarWidget::TrackbarWidget(TrackbarWindow* owner, QWidget* parent) : QWidget(parent), owner_(owner)
{
    setFocusPolicy(Qt::ClickFocus);
    repeat_.setInterval(100);
    QObject::connect(&repeat_, &QTimer::timeout, this, [this] { PageTowardsCursor(); });
}

// Describes the slider to the style from the owner's present state. Painting, ValueAt and the hit
// tests all use it, so the thumb is looked for where it is drawn.
QStyleOptionSlider TrackbarWidget::Option() const
{
    QStyleOptionSlider opt;
    opt.initFrom(this);
    opt.orientation = owner_->Vertical() ? Qt::Vertical : Qt::Horizontal;
    opt.minimum = owner_->min;
    // Same ordering of the bounds as in SetPos, so the style gets no maximum below the minimum.
    opt.maximum = std::max(owner_->min, owner_->max);
    opt.sliderPosition = owner_->pos;
    opt.sliderValue = owner_->pos;
    opt.singleStep = owner_->line;
    opt.pageStep = owner_->page;
    opt.upsideDown = false; // the minimum is at the top or left end
    opt.tickPosition = owner_->Ticks() ? QSlider::TicksBelow : QSlider::NoTicks;
    opt.tickInterval = owner_->ticFreq;
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (owner_->Ticks())
        opt.subControls |= QStyle::SC_SliderTickmarks;
    if (dragging_) {
        opt.activeSubControls = QStyle::SC_SliderHandle;
        opt.state |= QStyle::State_Sunken;
    }
    return opt;
}

void TrackbarWidget::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionSlider opt = Option();
    p.drawComplexControl(QStyle::CC_Slider, opt);
}

int TrackbarWidget::ValueAt(QPoint point) const
{
    QStyleOptionSlider opt = Option();
    QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    bool vertical = owner_->Vertical();
    int length = vertical ? handle.height() : handle.width();
    int start = vertical ? groove.top() : groove.left();
    // The pixels the thumb's leading edge can travel: the groove's length less the thumb's. A
    // groove from 0 to 99 with a thumb of 10 gives 90. Gripped 4 pixels in and dragged to x = 49,
    // the thumb is at pixel 45, which is value 50 in a range of 0 to 100. Pixels beyond either end
    // give the minimum or maximum.
    int span = (vertical ? groove.bottom() : groove.right()) - length + 1 - start;
    int pixel = (vertical ? point.y() : point.x()) - dragOffset_ - start;
    return QStyle::sliderValueFromPosition(opt.minimum, opt.maximum, pixel, std::max(span, 1), false);
}

void TrackbarWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    QStyleOptionSlider opt = Option();
    QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    QPoint p = e->position().toPoint();
    if (handle.contains(p)) {
        dragging_ = true;
        dragOffset_ = owner_->Vertical() ? p.y() - handle.top() : p.x() - handle.left();
        update();
        return;
    }
    // A click in the channel pages towards it, repeating while held.
    paging_ = true;
    pressPoint_ = p;
    // The first page step comes at once. It also sets the interval to 100 ms, so the start with
    // the longer first pause of 300 ms has to follow it.
    PageTowardsCursor();
    repeat_.start(300);
}

// Makes one page step towards pressPoint_, at the press and then on each tick of repeat_. The
// thumb's rectangle is worked out anew because the previous step has moved it.
void TrackbarWidget::PageTowardsCursor()
{
    QStyleOptionSlider opt = Option();
    QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The thumb has arrived, so repeating ends. paging_ stays set until the button is released,
    // which then still sends TB_ENDTRACK.
    if (handle.contains(pressPoint_)) {
        repeat_.stop();
        return;
    }
    repeat_.setInterval(100);
    // The minimum lies at the top or left, so a point before the thumb asks for a lower value.
    bool before = owner_->Vertical() ? pressPoint_.y() < handle.top() : pressPoint_.x() < handle.left();
    owner_->Act(before ? TB_PAGEUP : TB_PAGEDOWN);
}

void TrackbarWidget::mouseMoveEvent(QMouseEvent* e)
{
    if (paging_) {
        pressPoint_ = e->position().toPoint();
        return;
    }
    if (!dragging_)
        return;
    int value = ValueAt(e->position().toPoint());
    // Mouse moves that stay within one value are not reported.
    if (value != owner_->pos) {
        owner_->SetPos(value);
        owner_->Report(TB_THUMBTRACK);
    }
}

void TrackbarWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    if (dragging_) {
        // The drag ends before the parent hears of it, so a repaint during its handling shows the
        // thumb released. The final position is reported first, then the end of the action.
        dragging_ = false;
        update();
        owner_->Report(TB_THUMBPOSITION);
        owner_->Report(TB_ENDTRACK);
    } else if (paging_) {
        paging_ = false;
        repeat_.stop();
        owner_->Report(TB_ENDTRACK);
    }
}

// Auto-repeated presses act as well, so a held key keeps moving the thumb; keyReleaseEvent ends
// the action. Both lists of keys must agree, or an action would lack its TB_ENDTRACK.
void TrackbarWidget::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        owner_->Act(TB_LINEUP);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        owner_->Act(TB_LINEDOWN);
        break;
    case Qt::Key_PageUp:
        owner_->Act(TB_PAGEUP);
        break;
    case Qt::Key_PageDown:
        owner_->Act(TB_PAGEDOWN);
        break;
    case Qt::Key_Home:
        owner_->Act(TB_TOP);
        break;
    case Qt::Key_End:
        owner_->Act(TB_BOTTOM);
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void TrackbarWidget::keyReleaseEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Auto-repeat delivers releases between its presses; only the real release ends the
        // action.
        if (!e->isAutoRepeat())
            owner_->Report(TB_ENDTRACK);
        e->accept();
        return;
    default:
        QWidget::keyReleaseEvent(e);
    }
}

} // namespace

// The first argument, unnamed here, is not used. The new window enters itself in the register of
// live handles through its base class.
HWND tpx::ui::CreateTrackbar(const char*, DWORD style, HWND parent, int id)
{
    return new TrackbarWindow(style, parent, id);
}
