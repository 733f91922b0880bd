// The names a screen reader hears for the controls of a dialog, found the way
// a sighted reader finds them: from the labels beside and above a control and
// the group box around it. Portable: it sees only rectangles and texts.
#pragma once

#include <string>
#include <vector>

namespace tpx::ui {

struct A11yItem {
    enum class Kind {
        Label,    // a static text: named by its own text
        Value,    // a static showing a value (sunken): labels, then its text
        Field,    // a control without a text of its own (edit, slider, arrows)
        Group,    // a group box: its caption
        Captioned // a control with a caption of its own (buttons)
    };
    Kind kind = Kind::Label;
    int x = 0, y = 0, w = 0, h = 0; // in the dialog's client area
    bool visible = true;
    std::string text; // UTF-8
};

struct A11yText {
    std::string name;
    std::string description;
};

// The accessible name and description of items[index] among its siblings:
// - a Value or a Field is named by its row label, the nearest visible label
//   on its left in the same group box, preceded by that label's headers (a
//   label further left on the same row or above it that labels no control
//   itself, such as "Triole" for the rows under it); without a label, by the
//   caption of its group box. A Value adds ": " and its text, trimmed.
// - the description of a named item is the caption of the group box around
//   it, unless the name already is that caption.
A11yText A11yTextOf(const std::vector<A11yItem>& items, size_t index);
// The same for every item, in the order of `items`.
std::vector<A11yText> A11yTexts(const std::vector<A11yItem>& items);

} // namespace tpx::ui
