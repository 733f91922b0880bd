// The standard controls of a dialog: static texts and frames, buttons of
// every kind used here, and the single-line edit box.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <algorithm>
#include <cctype>

#include "text_qt.h"
#include "window_qt.h"

namespace {

Qt::FocusPolicy FocusFor(DWORD style)
{
    return (style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
}

void Place(QWidget* w, DWORD style, int x, int y, int cx, int cy)
{
    w->setGeometry(x, y, std::max(cx, 0), std::max(cy, 0));
    w->setEnabled(!(style & WS_DISABLED));
    w->setVisible((style & WS_VISIBLE) != 0);
}

// ---------------------------------------------------------------------------
// Static

class StaticWindow : public HWND__ {
public:
    StaticWindow(const char* text, DWORD style, HWND parent, int id) : HWND__("static", id, style, parent)
    {
        label_ = new QLabel(tpx::ui::FromAnsi(text), parent->Widget());
        label_->setFocusPolicy(Qt::NoFocus);
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        DWORD type = style & SS_TYPEMASK;
        if (type == SS_BLACKFRAME) {
            label_->setText(QString());
            label_->setFrameStyle(QFrame::Box | QFrame::Plain);
            QPalette pal = label_->palette();
            pal.setColor(QPalette::WindowText, Qt::black);
            label_->setPalette(pal);
        } else {
            Qt::Alignment h = type == SS_RIGHT ? Qt::AlignRight : type == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
            label_->setAlignment(h | Qt::AlignTop);
            label_->setTextFormat(Qt::PlainText);
            // The text starts right at the client area's top edge and its
            // aligned side, also inside a frame: a label one line high has
            // no room for the indent a framed QLabel would add.
            label_->setIndent(0);
            label_->setMargin(0);
        }
        if (style & SS_SUNKEN) {
            label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label_->setLineWidth(1);
        }
        SetWidget(label_);
    }

    LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_SETTEXT) {
            if ((Style() & SS_TYPEMASK) != SS_BLACKFRAME)
                label_->setText(tpx::ui::FromAnsi(reinterpret_cast<const char*>(lParam)));
            tpx::ui::AccessibleChanged();
            return TRUE;
        }
        if (msg == WM_GETTEXT)
            return tpx::ui::CopyText(label_->text(), wParam, lParam);
        return HWND__::Message(msg, wParam, lParam);
    }

private:
    QLabel* label_;
};

// ---------------------------------------------------------------------------
// Buttons

// A radio button that the program checks itself: a click only notifies.
class ManualRadio : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void nextCheckState() override {}
};

class ManualCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

class ManualPush : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void nextCheckState() override {}
};

class ButtonWindow : public HWND__ {
public:
    ButtonWindow(const char* text, DWORD style, HWND parent, int id) : HWND__("button", id, style, parent)
    {
        QWidget* p = parent->Widget();
        QString caption = tpx::ui::FromAnsi(text);
        DWORD type = style & BS_TYPEMASK;
        bool pushLike = (style & BS_PUSHLIKE) != 0;
        switch (type) {
        case BS_GROUPBOX: {
            auto* box = new QGroupBox(caption, p);
            box->setFocusPolicy(Qt::NoFocus);
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget_ = box;
            break;
        }
        case BS_AUTOCHECKBOX:
        case BS_AUTO3STATE:
            if (pushLike) {
                auto* b = new QPushButton(caption, p);
                b->setCheckable(true);
                button_ = b;
            } else {
                button_ = new QCheckBox(caption, p);
            }
            break;
        case BS_CHECKBOX:
        case BS_3STATE:
            if (pushLike) {
                auto* b = new ManualPush(caption, p);
                b->setCheckable(true);
                button_ = b;
            } else {
                button_ = new ManualCheck(caption, p);
            }
            break;
        case BS_AUTORADIOBUTTON:
            button_ = new QRadioButton(caption, p);
            button_->setAutoExclusive(false);
            break;
        case BS_RADIOBUTTON:
            button_ = new ManualRadio(caption, p);
            button_->setAutoExclusive(false);
            break;
        default:
            button_ = new QPushButton(caption, p);
            break;
        }
        if (button_ != nullptr) {
            button_->setFocusPolicy(FocusFor(style));
            QObject::connect(button_, &QAbstractButton::clicked, [this] { NotifyParent(BN_CLICKED); });
            widget_ = button_;
        }
        SetWidget(widget_);
    }

    LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case BM_GETCHECK:
            return (button_ != nullptr && button_->isCheckable() && button_->isChecked()) ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK:
            if (button_ != nullptr && button_->isCheckable())
                button_->setChecked(wParam == BST_CHECKED);
            return 0;
        case WM_SETTEXT: {
            QString t = tpx::ui::FromAnsi(reinterpret_cast<const char*>(lParam));
            if (button_ != nullptr)
                button_->setText(t);
            else if (auto* box = qobject_cast<QGroupBox*>(widget_))
                box->setTitle(t);
            tpx::ui::AccessibleChanged();
            return TRUE;
        }
        case WM_GETTEXT:
            return tpx::ui::CopyText(button_ != nullptr ? button_->text() : static_cast<QGroupBox*>(widget_)->title(),
                                     wParam, lParam);
        default:
            return HWND__::Message(msg, wParam, lParam);
        }
    }

private:
    QWidget* widget_ = nullptr;
    QAbstractButton* button_ = nullptr;
};

// ---------------------------------------------------------------------------
// Edit

// A single-line edit box with Windows' caret rules where Qt's differ:
// Left and Right with a selection move the caret one place from where it
// stands (Qt jumps to the selection's edge); Ctrl+Home and Ctrl+End go to
// the start and the end; losing the focus keeps the selection, hidden until
// the focus comes back (Qt drops it). A digits-only box refuses typed
// characters other than digits, but takes whatever is pasted, as Windows'
// does.
class PlatformLineEdit : public QLineEdit {
public:
    PlatformLineEdit(const QString& text, bool digitsOnly, QWidget* parent)
        : QLineEdit(text, parent), digitsOnly_(digitsOnly)
    {
        QPalette pal = palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Inactive, QPalette::Base));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Inactive, QPalette::Text));
        setPalette(pal);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        if (digitsOnly_ && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            !e->text().isEmpty() && e->text().at(0).isPrint() && (e->text().at(0) < u'0' || e->text().at(0) > u'9')) {
            QApplication::beep();
            return;
        }
        bool arrow = e->key() == Qt::Key_Left || e->key() == Qt::Key_Right;
        if (arrow && mods == Qt::NoModifier && hasSelectedText()) {
            int to = cursorPosition() + (e->key() == Qt::Key_Left ? -1 : 1);
            setCursorPosition(std::clamp(to, 0, static_cast<int>(text().size())));
            return;
        }
        bool homeEnd = e->key() == Qt::Key_Home || e->key() == Qt::Key_End;
        if (homeEnd && (mods & ~Qt::ShiftModifier) == Qt::ControlModifier) {
            bool mark = (mods & Qt::ShiftModifier) != 0;
            if (e->key() == Qt::Key_Home)
                home(mark);
            else
                end(mark);
            return;
        }
        QLineEdit::keyPressEvent(e);
    }

    void focusOutEvent(QFocusEvent* e) override
    {
        int start = selectionStart();
        int length = static_cast<int>(selectedText().size());
        bool caretAtStart = cursorPosition() == start;
        QLineEdit::focusOutEvent(e);
        if (length > 0 && !hasSelectedText()) {
            if (caretAtStart)
                setSelection(start + length, -length);
            else
                setSelection(start, length);
        }
    }

private:
    bool digitsOnly_;
};

class EditWindow : public HWND__ {
public:
    EditWindow(const char* text, DWORD style, HWND parent, int id) : HWND__("edit", id, style, parent)
    {
        edit_ = new PlatformLineEdit(tpx::ui::FromAnsi(text), (style & ES_NUMBER) != 0, parent->Widget());
        edit_->setFocusPolicy(FocusFor(style));
        edit_->setFrame((style & WS_BORDER) != 0);
        edit_->setTextMargins(0, 0, 0, 0);
        edit_->setMaxLength(30000);
        // Every change the user makes is reported at once.
        QObject::connect(edit_, &QLineEdit::textEdited, [this] { NotifyParent(EN_CHANGE); });
        SetWidget(edit_);
    }

    LRESULT Message(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            edit_->setText(tpx::ui::FromAnsi(text ? text : ""));
            // As on Windows, the caret then stands at the start of the
            // new text, with nothing selected: what the user types next goes
            // in front of it.
            edit_->setCursorPosition(0);
            // Setting the text counts as a change, even to the same text,
            // and is reported before the call returns.
            NotifyParent(EN_CHANGE);
            return TRUE;
        }
        case WM_GETTEXT:
            return tpx::ui::CopyText(edit_->text(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return tpx::ui::ToAnsi(edit_->text()).size();
        default:
            return HWND__::Message(msg, wParam, lParam);
        }
    }

private:
    QLineEdit* edit_;
};

std::string Lower(const char* s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

HWND tpx::ui::CreateControl(const char* className, const char* text, DWORD style, int x, int y, int w, int h,
                            HWND parent, int id)
{
    std::string cls = Lower(className);
    HWND hwnd = nullptr;
    if (cls == "static")
        hwnd = new StaticWindow(text ? text : "", style, parent, id);
    else if (cls == "button")
        hwnd = new ButtonWindow(text ? text : "", style, parent, id);
    else if (cls == "edit")
        hwnd = new EditWindow(text ? text : "", style, parent, id);
    else if (cls == "msctls_trackbar32")
        hwnd = tpx::ui::CreateTrackbar(text, style, parent, id);
    else if (cls == "msctls_updown32")
        hwnd = tpx::ui::CreateUpDown(text, style, parent, id);
    if (hwnd == nullptr)
        return nullptr;
    Place(hwnd->Widget(), style, x, y, w, h);
    tpx::ui::AccessibleChanged(); // a new control can label or be labelled
    return hwnd;
}
