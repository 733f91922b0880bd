// Icons from the program's icon groups.
#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <cstdlib>
#include <map>

#include "resources.h"
#include "icon_qt.h"
#include "immortal.h"
#include "window_qt.h"

// Turns an icon group linked into the program into a handle that owns a QIcon. LoadIconA finds the
// group, decodes its images, keeps the best match and stores the handle by group, so later loads
// of that group return the same one. IconImage reads the picture back out of a handle.
struct HICON__ {
    QIcon icon;
};

HICON WINAPI LoadIconA(HINSTANCE, LPCSTR lpIconName)
{
    // Icons loaded this way are shared and live as long as the program.
    static tpx::core::Immortal<std::map<const tpx::core::IconGroup*, HICON__*>> icons;
    auto& loaded = *icons;
    const tpx::core::IconGroup* group = tpx::core::FindIcon(lpIconName);
    if (group == nullptr)
        return nullptr;
    if (auto it = loaded.find(group); it != loaded.end())
        return it->second;

    // The image at the standard icon size with the most colours.
    QByteArray data(reinterpret_cast<const char*>(group->data), static_cast<qsizetype>(group->size));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    const int want = GetSystemMetrics(SM_CXICON);
    QImage best;
    int bestScore = -1;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i))
            break;
        QImage img = reader.read();
        if (img.isNull())
            continue;
        // Exact width outweighs the rest: with 32 wanted, a 32-pixel image of depth 32 scores
        // 1032, a 34-pixel one -20 + 32 = 12.
        int score = (img.width() == want ? 1000 : 0) - std::abs(img.width() - want) * 10 + img.depth();
        // A palette image is ranked by its colours instead of its depth: 16 add 2, 256 add 32.
        if (img.colorCount() > 0)
            score = (img.width() == want ? 1000 : 0) - std::abs(img.width() - want) * 10 + img.colorCount() / 8;
        if (score > bestScore) {
            bestScore = score;
            best = img;
        }
    }
    // Nothing is stored on failure, so the next call decodes again.
    if (best.isNull())
        return nullptr;
    auto* icon = new HICON__{QIcon(QPixmap::fromImage(best))};
    loaded[group] = icon;
    return icon;
}

QIcon tpx::ui::IconImage(HICON icon)
{
    return icon != nullptr ? icon->icon : QIcon();
}
