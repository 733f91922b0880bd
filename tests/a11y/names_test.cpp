// The rule that names a dialog's controls from the labels beside them and
// their group box, on layouts of its own: rows under a header, a form with
// two fields on one row, hidden and far labels, group boxes inside others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a11y_names.h"

namespace {

using Kind = tpx::ui::A11yItem::Kind;

tpx::ui::A11yItem Item(Kind kind, int x, int y, int w, int h, std::string text, bool visible = true)
{
    tpx::ui::A11yItem item;
    item.kind = kind;
    item.x = x;
    item.y = y;
    item.w = w;
    item.h = h;
    item.text = std::move(text);
    item.visible = visible;
    return item;
}

tpx::ui::A11yItem Label(int x, int y, std::string text, bool visible = true)
{
    return Item(Kind::Label, x, y, 20, 9, std::move(text), visible);
}

tpx::ui::A11yItem Value(int x, int y, std::string text)
{
    return Item(Kind::Value, x, y, 40, 9, std::move(text));
}

tpx::ui::A11yItem Field(int x, int y)
{
    return Item(Kind::Field, x, y, 30, 12, "");
}

tpx::ui::A11yItem Group(int x, int y, int w, int h, std::string caption)
{
    return Item(Kind::Group, x, y, w, h, std::move(caption));
}

struct Case {
    const char* what;
    std::vector<tpx::ui::A11yItem> items;
    size_t index;
    const char* name;
    const char* description;
};

// Rows under headers, as a table of delays: a header on the first row of
// its rows, a row label and a value on each row.
std::vector<tpx::ui::A11yItem> Rows()
{
    return {Group(0, 0, 100, 100, "Delay (ms)"),
            Label(5, 10, "Note"),
            Label(30, 10, "1/1"),
            Label(30, 20, "1/2"),
            Label(5, 40, "Triole"),
            Label(30, 40, "1/2"),
            Label(30, 50, "1/4"),
            Value(55, 10, " 2000.0000"),
            Value(55, 20, " 1000.0000"),
            Value(55, 40, "  666.6667"),
            Value(55, 50, "  333.3333")};
}

const Case kCases[] = {
    {"a header on the value's own row", Rows(), 7, "Note 1/1: 2000.0000", "Delay (ms)"},
    {"the header above the row", Rows(), 8, "Note 1/2: 1000.0000", "Delay (ms)"},
    {"the lower header on its first row", Rows(), 9, "Triole 1/2: 666.6667", "Delay (ms)"},
    {"the nearest header above, not the first", Rows(), 10, "Triole 1/4: 333.3333", "Delay (ms)"},
    {"a header is a label of its own", Rows(), 1, "Note", "Delay (ms)"},
    {"a group box is named by its caption", Rows(), 0, "Delay (ms)", ""},
    {"two fields on one row: the first field's label heads nothing",
     {Label(0, 0, "Width:"), Field(25, 0), Label(60, 0, "Height:"), Field(85, 0)},
     3,
     "Height:",
     ""},
    {"the nearer of two labels on the left",
     {Label(0, 0, "Far"), Label(25, 0, "Near"), Field(50, 0)},
     2,
     "Far Near",
     ""},
    {"a label on the right names nothing", {Field(0, 0), Label(40, 0, "Right")}, 0, "", ""},
    {"a label on another row names nothing", {Label(0, 30, "Below"), Field(30, 0)}, 1, "", ""},
    {"a hidden label is passed over",
     {Label(0, 0, "Shown"), Label(25, 0, "Hidden", false), Field(50, 0)},
     2,
     "Shown",
     ""},
    {"without a label: the group box's caption",
     {Group(0, 0, 60, 60, "Tempo (BPM)"), Field(10, 10)},
     1,
     "Tempo (BPM)",
     ""},
    {"a label outside the group box names nothing inside",
     {Label(0, 12, "Outside"), Group(25, 0, 60, 60, "Inside"), Field(35, 12)},
     2,
     "Inside",
     ""},
    {"the innermost group box describes",
     {Group(0, 0, 200, 200, "Outer"), Group(10, 10, 100, 100, "Inner"), Label(20, 20, "Speed"), Value(45, 20, "5")},
     3,
     "Speed: 5",
     "Inner"},
    {"a value without any label: its text", {Value(0, 0, "  42 ")}, 0, "42", ""},
    {"an empty value: the labels alone", {Label(0, 0, "Sum"), Value(25, 0, "")}, 1, "Sum", ""},
    {"a label with no text labels nothing", {Label(0, 0, "Name"), Label(25, 0, ""), Field(50, 0)}, 2, "Name", ""},
};

TEST(AccessibleNames, Rule)
{
    for (const Case& c : kCases) {
        tpx::ui::A11yText text = tpx::ui::A11yTextOf(c.items, c.index);
        EXPECT_EQ(text.name, c.name) << c.what;
        EXPECT_EQ(text.description, c.description) << c.what;
        // The one-by-one answer is the answer for all at once.
        std::vector<tpx::ui::A11yText> all = tpx::ui::A11yTexts(c.items);
        ASSERT_EQ(all.size(), c.items.size()) << c.what;
        EXPECT_EQ(all[c.index].name, text.name) << c.what;
    }
}

} // namespace
