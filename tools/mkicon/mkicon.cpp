// Writes the program icon: a metronome, as one .ico file with nine images
// (16, 32 and 48 pixels square, each with 2, 16 and 256 colours), in the
// layout the resource compiler takes: per image a BITMAPINFOHEADER with the
// height doubled, the palette, the colour bitmap and the transparency mask,
// both bottom-up with rows padded to four bytes.
//
// Usage: mkicon OUTPUT.ico
// The output depends on nothing but this file; res/tempix.ico is its output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

// The parts of the drawing, from back to front.
enum Part { NONE, BASE, BODY, FACE, TICK, ARM, ARM_ON_CASE, WEIGHT, OUTLINE };

// ---------------------------------------------------------------------------
// Geometry, in units of the icon's side (0..1, y downwards).

struct Pt {
    double x, y;
};

bool InTrapezoid(Pt p, double top, double bottom, double topHalf, double bottomHalf)
{
    if (p.y < top || p.y > bottom)
        return false;
    double t = (p.y - top) / (bottom - top);
    double half = topHalf + t * (bottomHalf - topHalf);
    return std::fabs(p.x - 0.5) <= half;
}

double SegmentDistance(Pt p, Pt a, Pt b)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

const Pt kPivot = {0.5, 0.78};
const Pt kArmEnd = {0.75, 0.07};

// The part under the centre of pixel (x, y) of an icon of the given size.
Part PartAt(int x, int y, int size)
{
    double px = 1.0 / size;
    Pt p = {(x + 0.5) * px, (y + 0.5) * px};

    // The arm is at least one pixel wide, so it stays a connected line.
    double armHalf = std::max(0.5 * px, 0.035);
    double t = 0.58; // where the sliding weight sits on the arm
    Pt w = {kPivot.x + t * (kArmEnd.x - kPivot.x), kPivot.y + t * (kArmEnd.y - kPivot.y)};
    double wHalfX = std::max(1.5 * px, 0.07), wHalfY = std::max(1.0 * px, 0.04);

    bool onFace = InTrapezoid(p, 0.17, 0.70, 0.05, 0.25);
    bool onCase = InTrapezoid(p, 0.05, 0.86, 0.12, 0.38);
    if (std::fabs(p.x - w.x) <= wHalfX && std::fabs(p.y - w.y) <= wHalfY)
        return WEIGHT;
    if (SegmentDistance(p, kPivot, kArmEnd) <= armHalf)
        return onCase && !onFace ? ARM_ON_CASE : ARM;
    if (onFace) {
        // The tempo scale down the middle of the face, from 32 pixels up.
        if (size >= 32 && std::fabs(p.x - 0.5) <= 0.07) {
            double row = (p.y - 0.22) / 0.08;
            if (row >= 0 && row < 6 && row - std::floor(row) < 1.2 / (0.08 * size))
                return TICK;
        }
        return FACE;
    }
    if (onCase)
        return BODY;
    if (p.y >= 0.86 && p.y <= 0.96 && std::fabs(p.x - 0.5) <= 0.44)
        return BASE;
    return NONE;
}

// The drawing with outlines: every pixel of the case (body and base) that
// touches the background becomes outline.
std::vector<Part> Draw(int size)
{
    std::vector<Part> parts(static_cast<size_t>(size * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            parts[static_cast<size_t>(y * size + x)] = PartAt(x, y, size);
    std::vector<Part> out = parts;
    auto at = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= size || y >= size)
            return NONE;
        return parts[static_cast<size_t>(y * size + x)];
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            Part p = at(x, y);
            if ((p == BODY || p == BASE) &&
                (at(x - 1, y) == NONE || at(x + 1, y) == NONE || at(x, y - 1) == NONE || at(x, y + 1) == NONE))
                out[static_cast<size_t>(y * size + x)] = OUTLINE;
        }
    return out;
}

// ---------------------------------------------------------------------------
// Colours

// The sixteen colours of the classic 4-bit palette.
const Rgb kVga[16] = {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
                      {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
                      {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

std::vector<Rgb> Palette(int bpp)
{
    if (bpp == 1)
        return {{0, 0, 0}, {255, 255, 255}};
    if (bpp == 4)
        return {kVga, kVga + 16};
    // 256 colours: the sixteen, a 6x6x6 cube and a ramp of warm browns for
    // the shading of the wooden case.
    std::vector<Rgb> pal(kVga, kVga + 16);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                pal.push_back({r * 51, g * 51, b * 51});
    for (int i = 0; i < 24; ++i)
        pal.push_back({60 + i * 7, 30 + i * 4, 10 + i * 2});
    return pal;
}

// The colour of a part at a pixel, as the image of the given depth wants it.
Rgb ColourOf(Part part, int x, int size, int bpp)
{
    double lit = 1.0 - static_cast<double>(x) / size; // light from the left
    switch (part) {
    case NONE:
        return {0, 0, 0};
    case OUTLINE:
        return bpp == 8 ? Rgb{60, 30, 10} : Rgb{0, 0, 0};
    case BASE:
        if (bpp == 1)
            return {0, 0, 0};
        return bpp == 4 ? Rgb{128, 0, 0} : Rgb{95, 50, 20};
    case BODY:
        if (bpp == 1)
            return {0, 0, 0};
        if (bpp == 4)
            return {128, 0, 0};
        return {static_cast<int>(130 + 90 * lit), static_cast<int>(65 + 50 * lit), static_cast<int>(20 + 26 * lit)};
    case FACE:
        if (bpp == 1)
            return {255, 255, 255};
        return bpp == 4 ? Rgb{255, 255, 255} : Rgb{255, 255, 204};
    case TICK:
        return bpp == 8 ? Rgb{102, 51, 0} : Rgb{0, 0, 0};
    case ARM:
        return bpp == 8 ? Rgb{51, 51, 51} : Rgb{0, 0, 0};
    case ARM_ON_CASE: // in two colours the arm shows light on the dark case
        if (bpp == 1)
            return {255, 255, 255};
        return bpp == 8 ? Rgb{51, 51, 51} : Rgb{0, 0, 0};
    case WEIGHT:
        if (bpp == 1)
            return {0, 0, 0};
        return bpp == 4 ? Rgb{255, 255, 0} : Rgb{255, 204, 0};
    }
    return {0, 0, 0};
}

int Nearest(const std::vector<Rgb>& pal, Rgb c)
{
    int best = 0;
    long bestDist = -1;
    for (size_t i = 0; i < pal.size(); ++i) {
        long dr = pal[i].r - c.r, dg = pal[i].g - c.g, db = pal[i].b - c.b;
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// File layout

void Put16(std::vector<uint8_t>& o, unsigned v)
{
    o.push_back(static_cast<uint8_t>(v & 0xFF));
    o.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& o, uint32_t v)
{
    Put16(o, v & 0xFFFF);
    Put16(o, v >> 16);
}

size_t RowBytes(int width, int bpp)
{
    return static_cast<size_t>((width * bpp + 31) / 32 * 4);
}

// One image: header, palette, colour bitmap, mask.
std::vector<uint8_t> Image(int size, int bpp)
{
    std::vector<Part> parts = Draw(size);
    std::vector<Rgb> pal = Palette(bpp);
    size_t xorRow = RowBytes(size, bpp), andRow = RowBytes(size, 1);
    size_t xorSize = xorRow * static_cast<size_t>(size), andSize = andRow * static_cast<size_t>(size);

    std::vector<uint8_t> o;
    Put32(o, 40);                              // header size
    Put32(o, static_cast<uint32_t>(size));     // width
    Put32(o, static_cast<uint32_t>(2 * size)); // height of colour bitmap and mask together
    Put16(o, 1);                               // planes
    Put16(o, static_cast<unsigned>(bpp));      // bits per pixel
    Put32(o, 0);                               // no compression
    Put32(o, static_cast<uint32_t>(xorSize + andSize));
    Put32(o, 0);
    Put32(o, 0);
    Put32(o, 0); // colours used: all of the palette
    Put32(o, 0);
    for (const Rgb& c : pal) {
        o.push_back(static_cast<uint8_t>(c.b));
        o.push_back(static_cast<uint8_t>(c.g));
        o.push_back(static_cast<uint8_t>(c.r));
        o.push_back(0);
    }

    std::vector<uint8_t> xorBits(xorSize, 0), andBits(andSize, 0);
    for (int y = 0; y < size; ++y) {
        size_t row = static_cast<size_t>(size - 1 - y); // bottom-up
        for (int x = 0; x < size; ++x) {
            Part part = parts[static_cast<size_t>(y * size + x)];
            if (part == NONE) {
                // Transparent: mask bit set, colour index 0 (black).
                andBits[row * andRow + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
                continue;
            }
            int index = Nearest(pal, ColourOf(part, x, size, bpp));
            int bit = x * bpp;
            int shift = 8 - bpp - bit % 8;
            xorBits[row * xorRow + static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(index << shift);
        }
    }
    o.insert(o.end(), xorBits.begin(), xorBits.end());
    o.insert(o.end(), andBits.begin(), andBits.end());
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkicon OUTPUT.ico\n");
        return 2;
    }
    const int sizes[] = {16, 32, 48};
    const int depths[] = {1, 4, 8};

    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> dir;
    Put16(dir, 0); // reserved
    Put16(dir, 1); // an icon
    Put16(dir, 9); // images
    uint32_t offset = 6 + 9 * 16;
    for (int size : sizes)
        for (int bpp : depths) {
            images.push_back(Image(size, bpp));
            dir.push_back(static_cast<uint8_t>(size));
            dir.push_back(static_cast<uint8_t>(size));
            dir.push_back(static_cast<uint8_t>(bpp == 8 ? 0 : 1 << bpp)); // colours, 0 for 256
            dir.push_back(0);
            Put16(dir, 1);
            Put16(dir, static_cast<unsigned>(bpp));
            Put32(dir, static_cast<uint32_t>(images.back().size()));
            Put32(dir, offset);
            offset += static_cast<uint32_t>(images.back().size());
        }

    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(dir.data(), 1, dir.size(), f) == dir.size();
    for (const auto& image : images)
        ok = ok && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "mkicon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
