// What the desktop's accessibility bus (and through it a screen reader) sees
// of the dialogs: every control with its role, name, states and value, in
// the template's order, and one announcement per changed control for each
// turn of the event loop, however often the program rewrote it in that turn.
//
// The names follow the dialog manager's rule for controls without a text of
// their own: the labels beside them and their group box (a11y_names.h).
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "a11y_names.h"
#include "window_qt.h"

namespace {

bool IsDialogWidget(const QWidget* w)
{
    HWND h = tpx::ui::WindowOfWidget(w);
    return h != nullptr && h->IsDialog();
}

enum class ControlKind { Dialog, Static, Frame, GroupBox, Radio, Check, Toggle, Push, Edit, Slider, Arrows, Other };

ControlKind KindOf(HWND hwnd)
{
    if (hwnd->IsDialog())
        return ControlKind::Dialog;
    const std::string& cls = hwnd->ClassName();
    DWORD style = hwnd->Style();
    if (cls == "static") {
        DWORD type = style & SS_TYPEMASK;
        return (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) ? ControlKind::Static : ControlKind::Frame;
    }
    if (cls == "button") {
        switch (style & BS_TYPEMASK) {
        case BS_GROUPBOX:
            return ControlKind::GroupBox;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return ControlKind::Radio;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return (style & BS_PUSHLIKE) ? ControlKind::Toggle : ControlKind::Check;
        default:
            return ControlKind::Push;
        }
    }
    if (cls == "edit")
        return ControlKind::Edit;
    if (cls == "msctls_trackbar32")
        return ControlKind::Slider;
    if (cls == "msctls_updown32")
        return ControlKind::Arrows;
    return ControlKind::Other;
}

// A button's caption as read: the mnemonic marks go, "&&" stays one "&".
QString StripMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

QString OwnText(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return StripMnemonic(button->text());
    return QString();
}

tpx::ui::A11yItem ItemOf(HWND hwnd)
{
    tpx::ui::A11yItem item;
    QWidget* w = hwnd->Widget();
    switch (KindOf(hwnd)) {
    case ControlKind::Static:
        item.kind = (hwnd->Style() & SS_SUNKEN) ? tpx::ui::A11yItem::Kind::Value : tpx::ui::A11yItem::Kind::Label;
        break;
    case ControlKind::Frame:
        item.kind = tpx::ui::A11yItem::Kind::Label; // without a text: labels nothing
        break;
    case ControlKind::GroupBox:
        item.kind = tpx::ui::A11yItem::Kind::Group;
        break;
    case ControlKind::Edit:
    case ControlKind::Slider:
    case ControlKind::Arrows:
    case ControlKind::Other:
        item.kind = tpx::ui::A11yItem::Kind::Field;
        break;
    default:
        item.kind = tpx::ui::A11yItem::Kind::Captioned;
        break;
    }
    if (w != nullptr) {
        QRect r = w->geometry();
        item.x = r.x();
        item.y = r.y();
        item.w = r.width();
        item.h = r.height();
        item.visible = !w->isHidden();
        if (KindOf(hwnd) != ControlKind::Frame)
            item.text = OwnText(w).toStdString();
    }
    return item;
}

// The children of a dialog that have a widget, in template order.
std::vector<HWND> Controls(HWND dialog)
{
    std::vector<HWND> out;
    for (HWND child : tpx::ui::Children(dialog))
        if (child->Widget() != nullptr)
            out.push_back(child);
    return out;
}

tpx::ui::A11yText TextOf(HWND hwnd)
{
    HWND dialog = hwnd->Parent();
    if (dialog == nullptr)
        return {};
    std::vector<HWND> controls = Controls(dialog);
    std::vector<tpx::ui::A11yItem> items;
    size_t index = 0;
    for (size_t i = 0; i < controls.size(); ++i) {
        items.push_back(ItemOf(controls[i]));
        if (controls[i] == hwnd)
            index = i;
    }
    return tpx::ui::A11yTextOf(items, index);
}

// The value and range of a slider or of a pair of arrows.
struct Range {
    int value = 0, min = 0, max = 0, step = 1;
};

Range RangeOf(HWND hwnd)
{
    Range r;
    if (KindOf(hwnd) == ControlKind::Slider) {
        r.value = static_cast<int>(SendMessageA(hwnd, TBM_GETPOS, 0, 0));
        r.min = static_cast<int>(SendMessageA(hwnd, TBM_GETRANGEMIN, 0, 0));
        r.max = static_cast<int>(SendMessageA(hwnd, TBM_GETRANGEMAX, 0, 0));
    } else {
        r.value = static_cast<short>(LOWORD(SendMessageA(hwnd, UDM_GETPOS, 0, 0)));
        LRESULT range = SendMessageA(hwnd, UDM_GETRANGE, 0, 0);
        int upper = static_cast<short>(LOWORD(range));
        int lower = static_cast<short>(HIWORD(range));
        r.min = std::min(upper, lower);
        r.max = std::max(upper, lower);
    }
    return r;
}

// One interface for every window of a dialog and the dialog itself. It finds
// its window handle at each call, as an interface can be asked for while
// its widget is still being made.
class ControlAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ControlAccessible(QWidget* w) : QAccessibleWidget(w) {}

    HWND Hwnd() const { return tpx::ui::WindowOfWidget(widget()); }

    QAccessible::Role role() const override
    {
        HWND h = Hwnd();
        if (h == nullptr)
            return QAccessibleWidget::role();
        switch (KindOf(h)) {
        case ControlKind::Dialog:
            return QAccessible::Window;
        case ControlKind::Static:
            return QAccessible::StaticText;
        case ControlKind::Frame:
            return QAccessible::Separator;
        case ControlKind::GroupBox:
            return QAccessible::Grouping;
        case ControlKind::Radio:
            return QAccessible::RadioButton;
        case ControlKind::Check:
            return QAccessible::CheckBox;
        case ControlKind::Toggle: // the bridge knows no toggle role: a button that stays pressed
        case ControlKind::Push:
            return QAccessible::Button;
        case ControlKind::Slider:
            return QAccessible::Slider;
        case ControlKind::Arrows:
            return QAccessible::SpinBox;
        default:
            return QAccessibleWidget::role();
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        HWND h = Hwnd();
        if (h == nullptr)
            return s;
        if (auto* button = qobject_cast<QAbstractButton*>(widget()); button != nullptr && button->isCheckable()) {
            s.checkable = true;
            s.checked = button->isChecked();
            if (KindOf(h) == ControlKind::Toggle)
                s.pressed = button->isChecked();
        }
        if (KindOf(h) == ControlKind::Static || KindOf(h) == ControlKind::Frame)
            s.readOnly = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        HWND h = Hwnd();
        if (h == nullptr || KindOf(h) == ControlKind::Dialog)
            return QAccessibleWidget::text(t);
        switch (t) {
        case QAccessible::Name:
            return QString::fromStdString(TextOf(h).name);
        case QAccessible::Description:
            return QString::fromStdString(TextOf(h).description);
        case QAccessible::Value:
            if (KindOf(h) == ControlKind::Slider || KindOf(h) == ControlKind::Arrows)
                return QString::number(RangeOf(h).value);
            return QString();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The dialog lists its controls in template order, which is also the
    // order of the Tab key; the arrows of an up-down control are one control.
    int childCount() const override
    {
        HWND h = Hwnd();
        if (h == nullptr)
            return QAccessibleWidget::childCount();
        if (KindOf(h) == ControlKind::Dialog)
            return static_cast<int>(Controls(h).size());
        if (KindOf(h) == ControlKind::Arrows || KindOf(h) == ControlKind::Slider)
            return 0;
        return QAccessibleWidget::childCount();
    }

    QAccessibleInterface* child(int index) const override
    {
        HWND h = Hwnd();
        if (h == nullptr || KindOf(h) != ControlKind::Dialog)
            return childCount() == 0 ? nullptr : QAccessibleWidget::child(index);
        std::vector<HWND> controls = Controls(h);
        if (index < 0 || static_cast<size_t>(index) >= controls.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(controls[static_cast<size_t>(index)]->Widget());
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        HWND h = Hwnd();
        if (h == nullptr || KindOf(h) != ControlKind::Dialog)
            return childCount() == 0 ? -1 : QAccessibleWidget::indexOfChild(child);
        if (child == nullptr)
            return -1;
        std::vector<HWND> controls = Controls(h);
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i]->Widget() == child->object())
                return static_cast<int>(i);
        return -1;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface) {
            HWND h = Hwnd();
            if (h != nullptr && (KindOf(h) == ControlKind::Slider || KindOf(h) == ControlKind::Arrows))
                return static_cast<QAccessibleValueInterface*>(this);
            return nullptr;
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // Buttons are pressed as by the mouse: the program hears BN_CLICKED.
    QStringList actionNames() const override
    {
        QStringList names;
        if (auto* button = qobject_cast<QAbstractButton*>(widget()); button != nullptr && button->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget()); button != nullptr && button->isEnabled())
                button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QVariant currentValue() const override
    {
        HWND h = Hwnd();
        return h != nullptr ? QVariant(RangeOf(h).value) : QVariant();
    }
    // The value changes as the user moves the control, not from outside.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override
    {
        HWND h = Hwnd();
        return h != nullptr ? QVariant(RangeOf(h).max) : QVariant();
    }
    QVariant minimumValue() const override
    {
        HWND h = Hwnd();
        return h != nullptr ? QVariant(RangeOf(h).min) : QVariant();
    }
    QVariant minimumStepSize() const override { return QVariant(1); }
};

// The widgets that get this interface: a dialog's top-level widget and its
// direct children, except the edit box, whose own interface serves its
// text; it is named through its accessible name.
QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    if (object == nullptr || !object->isWidgetType())
        return nullptr;
    // Decided once, for the widget's own class, not again for its bases.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (qobject_cast<QLineEdit*>(w) != nullptr)
        return nullptr;
    if (IsDialogWidget(w) || (!w->isWindow() && IsDialogWidget(w->parentWidget())))
        return new ControlAccessible(w);
    return nullptr;
}

const char* const kAnnouncedValue = "tpxAnnouncedValue";
const char* const kAnnouncedTitle = "tpxAnnouncedTitle";

// Announces a change once it differs from what was last announced; the first
// look only notes what there is.
void Announce(QWidget* w, const char* property, const QVariant& now, QAccessible::Event what)
{
    QVariant before = w->property(property);
    if (before.isValid() && before == now)
        return;
    w->setProperty(property, now);
    if (!before.isValid() || !QAccessible::isActive())
        return;
    if (what == QAccessible::ValueChanged) {
        QAccessibleValueChangeEvent event(w, now);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleEvent event(w, what);
        QAccessible::updateAccessibility(&event);
    }
}
bool g_flushPending = false;

// Brings what the bus knows up to date, once per turn of the event loop:
// a name or value the program changed twice in one turn is announced once,
// and one it set to what it was is not announced.
void Flush()
{
    g_flushPending = false;
    for (HWND dialog : tpx::ui::Children(nullptr)) {
        if (!dialog->IsDialog() || dialog->Widget() == nullptr)
            continue;
        // The title names the window.
        Announce(dialog->Widget(), kAnnouncedTitle, dialog->Widget()->windowTitle(), QAccessible::NameChanged);
        std::vector<HWND> controls = Controls(dialog);
        std::vector<tpx::ui::A11yItem> items;
        items.reserve(controls.size());
        for (HWND c : controls)
            items.push_back(ItemOf(c));
        std::vector<tpx::ui::A11yText> texts = tpx::ui::A11yTexts(items);
        for (size_t i = 0; i < controls.size(); ++i) {
            QWidget* w = controls[i]->Widget();
            ControlKind kind = KindOf(controls[i]);
            // Values and the controls named by their labels carry their name
            // here: setting it announces it, and a label with a name of its
            // own no longer announces each of its texts itself.
            QString name = QString::fromStdString(texts[i].name);
            QString description = QString::fromStdString(texts[i].description);
            bool named =
                items[i].kind == tpx::ui::A11yItem::Kind::Value || items[i].kind == tpx::ui::A11yItem::Kind::Field;
            if (named && w->accessibleName() != name)
                w->setAccessibleName(name);
            if (w->accessibleDescription() != description)
                w->setAccessibleDescription(description);
            if (kind == ControlKind::Slider || kind == ControlKind::Arrows)
                Announce(w, kAnnouncedValue, RangeOf(controls[i]).value, QAccessible::ValueChanged);
        }
    }
}

} // namespace

void tpx::ui::InstallAccessibility()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(Factory);
    }
}

void tpx::ui::AccessibleChanged(bool now)
{
    if (now) {
        Flush();
        return;
    }
    if (g_flushPending || QCoreApplication::instance() == nullptr)
        return;
    g_flushPending = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        if (g_flushPending)
            Flush();
    });
}
