/*
 * Works out accessible names and descriptions for a list of items from their positions and texts.
 * Layout first finds the group box around each item, then marks the labels that stand beside a
 * value or field. Both passes come before any text is asked for, because labels are matched only
 * within one group and the header search skips marked labels. A value or field is named by its row
 * label and that label's headers, or else by its group's caption; other items are named by their
 * own text.
 */
#include "a11y_names.h"

#include <set>

namespace {

using Kind = tpx::ui::A11yItem::Kind;

// Strips spaces and tabs only, so line breaks stay. Blank text comes back empty, which the callers
// treat as no text.
std::string Trim(const std::string& s)
{
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Coordinates doubled, so that centres stay whole numbers.
int CentreX2(const tpx::ui::A11yItem& a)
{
    // With x 10 and w 5 this gives 25, standing for 12.5.
    return 2 * a.x + a.w;
}
int CentreY2(const tpx::ui::A11yItem& a)
{
    return 2 * a.y + a.h;
}

// Takes a doubled point. The right and bottom edges are outside, so adjoining boxes never both
// hold a point on their shared edge.
bool Contains(const tpx::ui::A11yItem& box, int x2, int y2)
{
    return x2 >= 2 * box.x && x2 < 2 * (box.x + box.w) && y2 >= 2 * box.y && y2 < 2 * (box.y + box.h);
}

// On one row: the middle of either lies within the other's height.
bool SameRow(const tpx::ui::A11yItem& a, const tpx::ui::A11yItem& b)
{
    auto within = [](int y2, const tpx::ui::A11yItem& r) { return y2 >= 2 * r.y && y2 < 2 * (r.y + r.h); };
    // Both directions are tried for unequal heights: a label at y 10, h 8 has its doubled middle
    // at 28, inside a field at y 0, h 40 (0 to 79), while the field's 40 misses the label's 20 to
    // 35.
    return within(CentreY2(a), b) || within(CentreY2(b), a);
}

// Left of a position: its middle lies before it.
bool LeftOf(const tpx::ui::A11yItem& a, int x)
{
    return CentreX2(a) < 2 * x;
}

class Layout {
public:
    // Keeps a reference to the list, which must outlive the layout and stay unchanged.
    explicit Layout(const std::vector<tpx::ui::A11yItem>& items) : items_(items)
    {
        groups_.resize(items.size(), npos);
        for (size_t i = 0; i < items.size(); ++i)
            groups_[i] = FindGroup(i);
        // RowLabel compares groups, so this needs the finished first pass.
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].kind == Kind::Value || items[i].kind == Kind::Field)
                if (size_t l = RowLabel(i); l != npos)
                    rowLabels_.insert(l);
    }

    tpx::ui::A11yText TextOf(size_t index) const
    {
        const tpx::ui::A11yItem& item = items_[index];
        std::string caption = groups_[index] != npos ? Trim(items_[groups_[index]].text) : std::string();
        tpx::ui::A11yText out;
        switch (item.kind) {
        case Kind::Value:
        case Kind::Field: {
            std::string labels = Labels(index);
            std::string base = labels.empty() ? caption : labels;
            if (item.kind == Kind::Value) {
                std::string value = Trim(item.text);
                // "Tempo" and "120" give "Tempo: 120"; if either is empty, the other stands alone.
                out.name = base.empty() ? value : value.empty() ? base : base + ": " + value;
            } else {
                // A field's own text is left out of its name.
                out.name = base;
            }
            break;
        }
        default:
            out.name = Trim(item.text);
            break;
        }
        // A caption that already serves as the whole name isn't repeated as description.
        if (!caption.empty() && !out.name.empty() && out.name != caption)
            out.description = caption;
        return out;
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // The smallest group box around the item's middle.
    size_t FindGroup(size_t index) const
    {
        const tpx::ui::A11yItem& item = items_[index];
        size_t best = npos;
        long bestArea = 0;
        for (size_t g = 0; g < items_.size(); ++g) {
            const tpx::ui::A11yItem& box = items_[g];
            // A group box is never its own group, but may lie in a larger one.
            if (g == index || box.kind != Kind::Group || !Contains(box, CentreX2(item), CentreY2(item)))
                continue;
            long area = static_cast<long>(box.w) * box.h;
            if (best == npos || area < bestArea) {
                best = g;
                bestArea = area;
            }
        }
        return best;
    }

    bool IsLabel(size_t i, size_t of) const
    {
        const tpx::ui::A11yItem& l = items_[i];
        // Two items outside all boxes both have npos and so count as one group.
        return i != of && l.kind == Kind::Label && l.visible && !Trim(l.text).empty() && groups_[i] == groups_[of];
    }

    // The nearest label on the item's left on its row.
    size_t RowLabel(size_t index) const
    {
        const tpx::ui::A11yItem& item = items_[index];
        size_t best = npos;
        for (size_t i = 0; i < items_.size(); ++i) {
            const tpx::ui::A11yItem& l = items_[i];
            if (!IsLabel(i, index) || !LeftOf(l, item.x) || !SameRow(l, item))
                continue;
            // The rightmost right edge wins; on a tie the earlier item stays.
            if (best == npos || l.x + l.w > items_[best].x + items_[best].w)
                best = i;
        }
        return best;
    }

    // A label's header: a label on its left, on its row or above it, that
    // labels no control itself; the lowest such, then the nearest.
    size_t Header(size_t label) const
    {
        const tpx::ui::A11yItem& of = items_[label];
        size_t best = npos;
        for (size_t i = 0; i < items_.size(); ++i) {
            const tpx::ui::A11yItem& h = items_[i];
            if (!IsLabel(i, label) || rowLabels_.count(i) != 0 || !LeftOf(h, of.x))
                continue;
            if (!SameRow(h, of) && CentreY2(h) > CentreY2(of))
                continue; // below
            // y grows downwards, so the larger y is the lower header.
            if (best == npos || h.y > items_[best].y ||
                (h.y == items_[best].y && h.x + h.w > items_[best].x + items_[best].w))
                best = i;
        }
        return best;
    }

    // The row label with its headers, outermost first.
    std::string Labels(size_t index) const
    {
        size_t l = RowLabel(index);
        if (l == npos)
            return std::string();
        // Headers go in front: "Pitch" with the header "Osc" becomes "Osc Pitch".
        std::string out = Trim(items_[l].text);
        // Each header lies further left, so the chain ends.
        for (size_t h = Header(l); h != npos; h = Header(h))
            out = Trim(items_[h].text) + " " + out;
        return out;
    }

    const std::vector<tpx::ui::A11yItem>& items_;
    std::vector<size_t> groups_;
    std::set<size_t> rowLabels_;
};

} // namespace

tpx::ui::A11yText tpx::ui::A11yTextOf(const std::vector<tpx::ui::A11yItem>& items, size_t index)
{
    if (index >= items.size())
        return {};
    // Builds the whole layout for one item; A11yTexts shares one among all.
    return Layout(items).TextOf(index);
}

std::vector<tpx::ui::A11yText> tpx::ui::A11yTexts(const std::vector<tpx::ui::A11yItem>& items)
{
    Layout layout(items);
    std::vector<tpx::ui::A11yText> out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        out.push_back(layout.TextOf(i));
    return out;
}
