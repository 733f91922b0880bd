// The program icon: nine images as the resource compiler takes them, read
// back by Qt and by icoutils, and the generator's output as committed.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks the committed icon in four ways: by walking its directory and bitmap headers byte by
// byte, by decoding it with Qt, by listing it with the external icotool, and by comparing it with
// what the generator writes now. The Qt test also uses the entries from Directory, so image i of
// the reader must be entry i of the file. Running the tests needs icotool installed and the
// generator built.
const QString kIcon = QStringLiteral(TPX_SOURCE_DIR "/res/tempix.ico");

// Reads the low byte first. The casts keep bytes from 0x80 up from turning negative where char is
// signed: FF 00 is 255.
unsigned U16(const QByteArray& b, qsizetype at)
{
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

quint32 U32(const QByteArray& b, qsizetype at)
{
    return U16(b, at) | static_cast<quint32>(U16(b, at + 2)) << 16;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Entry {
    int size, bpp;
};

// The directory, checked against the bitmap header of each image.
QList<Entry> Directory(const QByteArray& ico)
{
    QList<Entry> entries;
    EXPECT_GE(ico.size(), 6);
    EXPECT_EQ(U16(ico, 0), 0u);
    EXPECT_EQ(U16(ico, 2), 1u); // an icon
    unsigned count = U16(ico, 4);
    // The header takes 6 bytes and each entry 16, so with nine images the first bitmap has to
    // start at 150.
    quint32 next = 6 + 16 * count; // images follow the directory, in order
    for (unsigned i = 0; i < count; ++i) {
        qsizetype e = 6 + 16 * i;
        int size = static_cast<unsigned char>(ico[e]);
        int colours = static_cast<unsigned char>(ico[e + 2]);
        int bpp = static_cast<int>(U16(ico, e + 6));
        quint32 bytes = U32(ico, e + 8), offset = U32(ico, e + 12);
        EXPECT_EQ(static_cast<unsigned char>(ico[e + 1]), size) << "image " << i << " not square";
        // The colour count is a single byte and cannot hold 256, so an 8-bit image states 0; the
        // others state 2 or 16.
        EXPECT_EQ(colours, bpp == 8 ? 0 : 1 << bpp) << "image " << i;
        EXPECT_EQ(U16(ico, e + 4), 1u) << "planes of image " << i;
        EXPECT_EQ(offset, next) << "image " << i;
        // Rows of both bitmaps are padded to whole 32-bit words. At 16 pixels and 4 bits a colour
        // row takes 8 bytes and a mask row 4, so the image has 40 + 64 + 12 * 16 = 296 bytes.
        quint32 xorRow = (size * bpp + 31) / 32 * 4, andRow = (size + 31) / 32 * 4;
        EXPECT_EQ(bytes, 40 + 4 * (1u << bpp) + (xorRow + andRow) * size) << "image " << i;
        next = offset + bytes;
        // The checks below read a 40-byte header at offset. Stopping here leaves the list short,
        // which the callers notice by the missing images.
        if (offset + 40 > static_cast<quint32>(ico.size()))
            break;
        EXPECT_EQ(U32(ico, offset), 40u); // BITMAPINFOHEADER
        EXPECT_EQ(U32(ico, offset + 4), static_cast<quint32>(size));
        EXPECT_EQ(U32(ico, offset + 8), static_cast<quint32>(2 * size)); // colours and mask
        EXPECT_EQ(U16(ico, offset + 12), 1u);
        EXPECT_EQ(static_cast<int>(U16(ico, offset + 14)), bpp);
        EXPECT_EQ(U32(ico, offset + 16), 0u); // uncompressed
        entries.append({size, bpp});
    }
    EXPECT_EQ(next, static_cast<quint32>(ico.size()));
    return entries;
}

TEST(Icon, HoldsNineImagesInTheResourceLayout)
{
    QList<Entry> entries = Directory(ReadAll(kIcon));
    QSet<int> kinds;
    // Packs size and depth into one number, so 32 pixels at 8 bits is 3208. A set ignores order
    // and repeats; the next test asserts the count of nine.
    for (const Entry& e : entries)
        kinds.insert(e.size * 100 + e.bpp);
    EXPECT_EQ(kinds, (QSet<int>{1601, 1604, 1608, 3201, 3204, 3208, 4801, 4804, 4808}));
}

TEST(Icon, QtReadsEveryImage)
{
    QList<Entry> entries = Directory(ReadAll(kIcon));
    ASSERT_EQ(entries.size(), 9);
    QImageReader reader(kIcon, "ico");
    ASSERT_EQ(reader.imageCount(), 9);
    QHash<int, QImage> masks; // per size, the shape of the first image read
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << "image " << i << ": " << reader.errorString().toStdString();
        const Entry& e = entries[i];
        EXPECT_EQ(image.size(), QSize(e.size, e.size)) << "image " << i;
        // One 32-bit format for all depths lets the loop compare alpha and colour directly,
        // whatever palette the image had.
        image = image.convertToFormat(QImage::Format_ARGB32);
        QSet<QRgb> colours;
        int opaque = 0;
        // A new QImage is not initialised, so the loop has to set every pixel before the masks are
        // compared.
        QImage mask(image.size(), QImage::Format_Mono);
        for (int y = 0; y < e.size; ++y)
            for (int x = 0; x < e.size; ++x) {
                QRgb p = image.pixel(x, y);
                EXPECT_TRUE(qAlpha(p) == 0 || qAlpha(p) == 255);
                mask.setPixel(x, y, qAlpha(p) == 255);
                if (qAlpha(p) == 255) {
                    ++opaque;
                    colours.insert(p);
                }
            }
        // A drawing on a transparent ground, with the colours its depth has.
        EXPECT_GT(opaque, e.size * e.size / 3) << "image " << i;
        EXPECT_LT(opaque, e.size * e.size) << "image " << i;
        EXPECT_GE(colours.size(), 2) << "image " << i;
        EXPECT_LE(colours.size(), 1 << e.bpp) << "image " << i;
        // The three depths of a size have one shape.
        if (!masks.contains(e.size))
            masks.insert(e.size, mask);
        else
            EXPECT_EQ(mask, masks[e.size]) << "image " << i;
    }
}

TEST(Icon, IcotoolListsEveryImage)
{
    QProcess icotool;
    icotool.start(QStringLiteral("icotool"), {QStringLiteral("-l"), kIcon});
    ASSERT_TRUE(icotool.waitForStarted()) << "icotool (icoutils) is missing";
    ASSERT_TRUE(icotool.waitForFinished(30000));
    EXPECT_EQ(icotool.exitCode(), 0);
    QStringList lines = QString::fromUtf8(icotool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected;
    // The order of the loops must be the order of the images in the file: index 1 is 16 pixels at
    // 1 bit, index 9 is 48 pixels at 8 bits.
    for (int size : {16, 32, 48})
        for (int bpp : {1, 4, 8})
            expected << QStringLiteral("--icon --index=%1 --width=%2 --height=%2 --bit-depth=%3 --palette-size=%4")
                            .arg(expected.size() + 1)
                            .arg(size)
                            .arg(bpp)
                            .arg(1 << bpp);
    EXPECT_EQ(lines, expected);
}

TEST(Icon, IsTheGeneratorsOutput)
{
    QTemporaryDir dir;
    QString out = dir.filePath(QStringLiteral("tempix.ico"));
    ASSERT_EQ(QProcess::execute(QStringLiteral(TPX_MKICON), {out}), 0);
    QByteArray made = ReadAll(out);
    // ReadAll returns an empty array on failure, so without this check two failed reads would
    // compare as equal.
    ASSERT_FALSE(made.isEmpty());
    EXPECT_TRUE(made == ReadAll(kIcon)) << "res/tempix.ico is out of date: build the target tempix_icon";
}

} // namespace
