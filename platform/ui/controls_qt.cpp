// The standard controls of a dialog: static texts and frames, buttons of
// every kind used here, and the single-line edit box.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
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
        label_ = new QLabel(TpxFromAnsi(text), parent->Widget());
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
                label_->setText(TpxFromAnsi(reinterpret_cast<const char*>(lParam)));
            TpxAccessibleChanged();
            return TRUE;
        }
        if (msg == WM_GETTEXT)
            return TpxCopyText(label_->text(), wParam, lParam);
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
        QString caption = TpxFromAnsi(text);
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
            QString t = TpxFromAnsi(reinterpret_cast<const char*>(lParam));
            if (button_ != nullptr)
                button_->setText(t);
            else if (auto* box = qobject_cast<QGroupBox*>(widget_))
                box->setTitle(t);
            TpxAccessibleChanged();
            return TRUE;
        }
        case WM_GETTEXT:
            return TpxCopyText(button_ != nullptr ? button_->text() : static_cast<QGroupBox*>(widget_)->title(), wParam,
                               lParam);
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

class EditWindow : public HWND__ {
public:
    EditWindow(const char* text, DWORD style, HWND parent, int id) : HWND__("edit", id, style, parent)
    {
        edit_ = new QLineEdit(TpxFromAnsi(text), parent->Widget());
        edit_->setFocusPolicy(FocusFor(style));
        edit_->setFrame((style & WS_BORDER) != 0);
        edit_->setTextMargins(0, 0, 0, 0);
        if (style & ES_NUMBER) {
            // Digits only, whether typed or pasted.
            edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit_));
        }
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
            edit_->setText(TpxFromAnsi(text ? text : ""));
            // Setting the text counts as a change, even to the same text,
            // and is reported before the call returns.
            NotifyParent(EN_CHANGE);
            return TRUE;
        }
        case WM_GETTEXT:
            return TpxCopyText(edit_->text(), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TpxToAnsi(edit_->text()).size();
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

HWND TpxCreateControl(const char* className, const char* text, DWORD style, int x, int y, int w, int h, HWND parent,
                      int id)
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
        hwnd = TpxCreateTrackbar(text, style, parent, id);
    else if (cls == "msctls_updown32")
        hwnd = TpxCreateUpDown(text, style, parent, id);
    if (hwnd == nullptr)
        return nullptr;
    Place(hwnd->Widget(), style, x, y, w, h);
    TpxAccessibleChanged(); // a new control can label or be labelled
    return hwnd;
}
