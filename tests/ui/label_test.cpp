// Static texts of the real dialog as they are painted: each line of text lies
// whole inside the control's client area, from its top edge, aligned to the
// side its style names. Runs at every scale the tests are started with
// (QT_SCALE_FACTOR).
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"
#include "ui_qt.h"

namespace {

std::string Str(const QRect& r)
{
    std::ostringstream s;
    s << "(" << r.left() << "," << r.top() << ")-(" << r.right() << "," << r.bottom() << ")";
    return s.str();
}

QImage Grab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The device pixels in which two pictures of the same size differ clearly.
QRect Differences(const QImage& a, const QImage& b)
{
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 24)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The ink of `text` drawn from the top left corner of a box of `size`
// (logical pixels) with the label's font and alignment, with nothing to cut
// it off: the place the text belongs.
QRect ReferenceInk(QLabel* label, const QString& text, QSize size, qreal dpr)
{
    // Room all around, so that ink outside the box is seen too.
    const int room = 2 * label->fontMetrics().height();
    QSize total = size + QSize(2 * room, 2 * room);
    QImage blank(total * dpr, QImage::Format_RGB32);
    blank.setDevicePixelRatio(dpr);
    blank.fill(Qt::white);
    QImage inked = blank;
    QPainter p(&inked);
    p.setFont(label->font());
    p.setPen(Qt::black);
    Qt::Alignment h = label->alignment() & Qt::AlignHorizontal_Mask;
    p.drawText(QRect(QPoint(room, room), size), static_cast<int>(h | Qt::AlignTop | Qt::TextSingleLine), text);
    p.end();
    QRect ink = Differences(inked, blank);
    int offset = qRound(room * dpr);
    return ink.translated(-offset, -offset);
}

struct Painted {
    QRect ink;    // device pixels, relative to the client area
    QRect client; // device pixels, relative to the client area
    QRect wanted; // where the text belongs
};

// Paints the label with its text and without, and compares.
Painted Paint(HWND dlg, int id, const char* text)
{
    auto* label = qobject_cast<QLabel*>(Item(dlg, id));
    HWND h = GetDlgItem(dlg, id);
    char old[64];
    GetWindowTextA(h, old, sizeof old);
    SetWindowTextA(h, "");
    QImage blank = Grab(label);
    SetWindowTextA(h, text);
    QImage inked = Grab(label);
    SetWindowTextA(h, old);

    qreal dpr = label->devicePixelRatioF();
    QRect contents = label->contentsRect();
    QRect client(QPoint(qRound(contents.left() * dpr), qRound(contents.top() * dpr)), contents.size() * dpr);
    QPoint origin = client.topLeft();
    return {Differences(inked, blank).translated(-origin), client.translated(-origin),
            ReferenceInk(label, QString::fromLatin1(text), contents.size(), dpr)};
}

} // namespace

TEST(StaticText, WholeLineInsideTheClientAreaFromItsTop)
{
    RunTempix([](HWND dlg) {
        int checked = 0;
        for (int id = 100; id <= 140; ++id) {
            auto* label = qobject_cast<QLabel*>(Item(dlg, id));
            std::string own = WindowText(GetDlgItem(dlg, id));
            if (label == nullptr || own.empty())
                continue;
            ++checked;
            // The label's own text, and one that reaches below the line.
            for (const std::string& text : {own, std::string("gjy,;")}) {
                Painted p = Paint(dlg, id, text.c_str());
                std::string where = "control " + std::to_string(id) + " \"" + text + "\": ink " + Str(p.ink) +
                                    ", client area " + Str(p.client) + ", text belongs at " + Str(p.wanted);
                ASSERT_FALSE(p.wanted.isEmpty()) << "harness: the reference drawing shows no ink; " << where;
                ASSERT_FALSE(p.ink.isEmpty()) << where;
                // Nothing cut: the same ink as the text drawn freely, in
                // the same place.
                EXPECT_EQ(p.ink, p.wanted) << where;
                // Nothing on or next to the frame above or below.
                EXPECT_GT(p.ink.top(), p.client.top()) << where;
                EXPECT_LT(p.ink.bottom(), p.client.bottom()) << where;
                EXPECT_GE(p.ink.left(), p.client.left()) << where;
                EXPECT_LE(p.ink.right(), p.client.right()) << where;
            }
        }
        EXPECT_EQ(checked, 22) << "twelve captions and ten delay labels";
    });
}
