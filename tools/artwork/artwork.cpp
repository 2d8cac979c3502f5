// Renders the application's pictures and its Windows icon.
//
// Usage: kavrel-artwork <resources folder>
//   writes <folder>/png/*.png and <folder>/kavrel.ico
//
// Needs no display: without a platform choice it runs offscreen.
// The output is deterministic, so re-running it only changes files whose
// drawing code changed.

#include <QByteArray>
#include <QCommandLineParser>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QConicalGradient>
#include <QRadialGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QtMath>

#include <cstdio>
#include <random>

namespace {

constexpr int kLampWidth = 440;
constexpr int kLampHeight = 280;
constexpr int kLampFrame = 26;

const QString kFontFamily = QStringLiteral("DejaVu Sans");

QFont boldFont()
{
    QFont f(kFontFamily);
    f.setPixelSize(200);
    f.setWeight(QFont::Black);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Shapes are drawn into a coverage mask first and coloured afterwards, so
// anti-aliasing lives in the alpha channel only and every visible pixel keeps
// the exact colour. Premultiplied drawing would shift the colour at the edges.
QImage newMask(int w, int h)
{
    QImage m(w, h, QImage::Format_ARGB32_Premultiplied);
    m.fill(Qt::transparent);
    return m;
}

QImage colourise(const QImage &mask, QRgb colour)
{
    QImage out(mask.size(), QImage::Format_ARGB32);
    for (int y = 0; y < mask.height(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const int a = qAlpha(src[x]);
            dst[x] = a ? qRgba(qRed(colour), qGreen(colour), qBlue(colour), a) : 0u;
        }
    }
    return out;
}

QPainterPath textPath(const QString &text, const QFont &font)
{
    QPainterPath p;
    p.addText(0, 0, font, text);
    return p;
}

// Scales a path uniformly so that it fills box as far as the aspect allows,
// centred, never taller than maxHeight.
QPainterPath fitted(const QPainterPath &path, const QRectF &box, qreal maxHeight = 1e9)
{
    const QRectF b = path.boundingRect();
    qreal s = qMin(box.width() / b.width(), box.height() / b.height());
    s = qMin(s, maxHeight / b.height());
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(s, s);
    t.translate(-b.center().x(), -b.center().y());
    return t.map(path);
}

QPainterPath lampFrame()
{
    QPainterPath outer;
    outer.addRoundedRect(QRectF(0, 0, kLampWidth, kLampHeight), 30, 30);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(kLampFrame, kLampFrame, kLampWidth - 2 * kLampFrame,
                                kLampHeight - 2 * kLampFrame),
                         8, 8);
    return outer.subtracted(inner);
}

// A loudspeaker with two sound waves inside box, struck through.
void drawMutedSpeaker(QPainter &p, const QRectF &box)
{
    const qreal cy = box.center().y();
    const qreal x = box.left();

    QPainterPath speaker;
    speaker.addRect(QRectF(x, cy - 24, 28, 48));
    QPolygonF cone;
    cone << QPointF(x + 26, cy - 24) << QPointF(x + 64, cy - 56) << QPointF(x + 64, cy + 56)
         << QPointF(x + 26, cy + 24);
    speaker.addPolygon(cone);
    speaker.closeSubpath();
    speaker = speaker.simplified();
    p.fillPath(speaker, Qt::white);

    QPen wave(Qt::white, 11, Qt::SolidLine, Qt::RoundCap);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    for (const qreal r : {28.0, 50.0}) {
        const QRectF arc(x + 74 - r, cy - r, 2 * r, 2 * r);
        p.drawArc(arc, -50 * 16, 100 * 16);
    }

    // Clear a channel around the stroke so it reads as one line across the
    // symbol, also at label size.
    const QLineF strike(box.left() - 4, box.top() + 4, box.right() + 2, box.bottom() - 4);
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, 30, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(strike);
    p.restore();
    p.setPen(QPen(Qt::white, 13, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(strike);
}

QImage lampMask(const QString &caption, bool muteSymbol)
{
    QImage m = newMask(kLampWidth, kLampHeight);
    QPainter p(&m);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(lampFrame(), Qt::white);

    // A margin of clear ground inside the frame keeps the caption off it.
    const qreal inner = kLampFrame + 30;
    QRectF textBox(inner, inner, kLampWidth - 2 * inner, kLampHeight - 2 * inner);
    if (muteSymbol) {
        const QRectF symbolBox(inner - 6, inner + 14, 128, kLampHeight - 2 * inner - 28);
        drawMutedSpeaker(p, symbolBox);
        textBox.setLeft(symbolBox.right() + 14);
        textBox.setRight(kLampWidth - kLampFrame - 22);
    }
    p.fillPath(fitted(textPath(caption, boldFont()), textBox, 88), Qt::white);
    return m;
}

QPainterPath gearPath(QPointF c, int teeth, qreal outer, qreal root, qreal hole)
{
    QPolygonF poly;
    const qreal step = 2 * M_PI / teeth;
    // Tooth flanks taper: wider at the root than at the tip.
    const qreal rootHalf = step * 0.28;
    const qreal tipHalf = step * 0.17;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = i * step - M_PI / 2;
        auto at = [&](qreal angle, qreal r) {
            return QPointF(c.x() + r * qCos(angle), c.y() + r * qSin(angle));
        };
        poly << at(a - rootHalf, root) << at(a - tipHalf, outer) << at(a + tipHalf, outer)
             << at(a + rootHalf, root);
    }
    QPainterPath g;
    g.addPolygon(poly);
    g.closeSubpath();
    QPainterPath h;
    h.addEllipse(c, hole, hole);
    return g.subtracted(h);
}

QImage settingsIcon()
{
    constexpr int S = 256;
    QImage img(S, S, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF tile(8, 8, S - 16, S - 16);
    QLinearGradient tg(tile.topLeft(), tile.bottomLeft());
    tg.setColorAt(0, QColor(70, 92, 128));
    tg.setColorAt(1, QColor(24, 36, 62));
    p.setPen(QPen(QColor(14, 22, 40), 3));
    p.setBrush(tg);
    p.drawRoundedRect(tile, 44, 44);
    // Soft gloss over the upper half of the tile.
    QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 60));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(tile.adjusted(4, 4, -4, -tile.height() / 2), 40, 40);

    const QPointF c(S / 2.0, S / 2.0);
    const QPainterPath gear = gearPath(c, 10, 98, 78, 30);

    p.fillPath(gear.translated(0, 6), QColor(0, 0, 0, 110));

    QConicalGradient metal(c, 35);
    const QColor light(236, 239, 243), mid(168, 174, 182), dark(112, 118, 128);
    metal.setColorAt(0.00, light);
    metal.setColorAt(0.12, mid);
    metal.setColorAt(0.25, dark);
    metal.setColorAt(0.37, mid);
    metal.setColorAt(0.50, light);
    metal.setColorAt(0.62, mid);
    metal.setColorAt(0.75, dark);
    metal.setColorAt(0.87, mid);
    metal.setColorAt(1.00, light);
    p.fillPath(gear, metal);
    p.strokePath(gear, QPen(QColor(60, 64, 72), 3));

    // A raised hub ring between the teeth and the hole.
    QPainterPath hub;
    hub.addEllipse(c, 56, 56);
    QPainterPath hubHole;
    hubHole.addEllipse(c, 30, 30);
    hub = hub.subtracted(hubHole);
    QLinearGradient hg(c - QPointF(40, 40), c + QPointF(40, 40));
    hg.setColorAt(0, QColor(250, 251, 252));
    hg.setColorAt(1, QColor(120, 126, 136));
    p.fillPath(hub, hg);
    p.strokePath(hub, QPen(QColor(60, 64, 72), 2.5));
    return img.convertToFormat(QImage::Format_ARGB32);
}

QImage makerLogo()
{
    constexpr int W = 759, H = 472;
    QImage m = newMask(W, H);
    QPainter p(&m);
    p.setRenderHint(QPainter::Antialiasing);

    // An elliptic badge ring with the letters ZT and a bar underneath.
    const QRectF ring(24, 24, W - 48, H - 48);
    QPainterPath outer;
    outer.addEllipse(ring);
    QPainterPath inner;
    inner.addEllipse(ring.adjusted(34, 34, -34, -34));
    p.fillPath(outer.subtracted(inner), Qt::white);

    QFont f = boldFont();
    f.setLetterSpacing(QFont::PercentageSpacing, 110);
    const QRectF lettersBox(190, 110, W - 380, 200);
    const QPainterPath letters = fitted(textPath(QStringLiteral("ZT"), f), lettersBox);
    p.fillPath(letters, Qt::white);
    const QRectF lb = letters.boundingRect();
    p.fillRect(QRectF(lb.left() - 30, lb.bottom() + 26, lb.width() + 60, 26), Qt::white);
    p.end();
    return colourise(m, qRgb(22, 72, 40));
}

QImage wordMark()
{
    constexpr int W = 1552, H = 298;
    QImage m = newMask(W, H);
    QPainter p(&m);
    p.setRenderHint(QPainter::Antialiasing);

    QFont f = boldFont();
    f.setLetterSpacing(QFont::PercentageSpacing, 104);
    QPainterPath word = textPath(QStringLiteral("Kavrel"), f);
    // A slight forward lean.
    word = QTransform().shear(-0.18, 0).map(word);
    word = fitted(word, QRectF(30, 20, W - 60, H - 40));
    p.fillPath(word, Qt::white);
    p.end();
    return colourise(m, qRgb(16, 38, 110));
}

// Deterministic on every platform: only raw engine output is used.
class Noise final
{
public:
    explicit Noise(unsigned seed) : m_engine(seed) {}
    int between(int lo, int hi) { return lo + int(m_engine() % unsigned(hi - lo + 1)); }

private:
    std::mt19937 m_engine;
};

QImage brushedMetal()
{
    constexpr int W = 1024, H = 580;
    constexpr int base = 196;
    QImage img(W, H, QImage::Format_RGB32);
    Noise noise(4711);
    int rowPrev = 0;
    for (int y = 0; y < H; ++y) {
        // Rows differ a little from their neighbours: the streaks of the brush.
        const int row = (rowPrev + noise.between(-5, 5)) / 2;
        rowPrev = row;
        int drift = 0;
        int runLeft = 0;
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < W; ++x) {
            // Along a row the tone changes rarely and by one step only, which
            // keeps the file small.
            if (runLeft-- <= 0) {
                runLeft = noise.between(12, 90);
                drift = qBound(-3, drift + noise.between(-1, 1), 3);
            }
            const int v = qBound(0, base + row + drift, 255);
            line[x] = qRgb(v, v, v);
        }
    }
    return img;
}

// A Windows icon file holding one 256 x 256 image stored as PNG.
QByteArray icoFromPng(const QByteArray &png)
{
    QByteArray ico;
    QDataStream s(&ico, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << quint16(0) << quint16(1) << quint16(1);             // header: icon, one image
    s << quint8(0) << quint8(0) << quint8(0) << quint8(0);   // 256 x 256, no palette
    s << quint16(1) << quint16(32);                          // planes, bits per pixel
    s << quint32(png.size()) << quint32(6 + 16);             // size, offset
    ico.append(png);
    return ico;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool savePng(const QImage &img, const QString &path)
{
    if (!img.save(path, "PNG", 0)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Renders the application's pictures into <folder>/png and the "
                           "Windows icon into <folder>/kavrel.ico."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"),
                                 QStringLiteral("The resources folder of the source tree."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(1);

    const QDir root(parser.positionalArguments().constFirst());
    if (!root.mkpath(QStringLiteral("png"))) {
        std::fprintf(stderr, "cannot create %s/png\n", qPrintable(root.path()));
        return 1;
    }
    const QString png = root.filePath(QStringLiteral("png/"));

    struct Lamp
    {
        const char *name;
        const char *caption;
        bool mute;
    };
    const Lamp lamps[] = {
        {"onair1", "ON AIR 1", false},
        {"onair2", "ON AIR 2", false},
        {"crmmute", "CRM", true},
        {"studiomute", "Studio", true},
    };
    bool ok = true;
    for (const Lamp &l : lamps) {
        const QImage mask = lampMask(QString::fromLatin1(l.caption), l.mute);
        const QString stem = png + QString::fromLatin1(l.name);
        ok &= savePng(colourise(mask, qRgb(255, 0, 0)), stem + QStringLiteral("_active.png"));
        ok &= savePng(colourise(mask, qRgb(0, 0, 0)), stem + QStringLiteral("_inactive.png"));
    }

    const QString iconPath = png + QStringLiteral("Settings1.png");
    ok &= savePng(settingsIcon(), iconPath);
    ok &= savePng(makerLogo(), png + QStringLiteral("ztgreen.png"));
    ok &= savePng(wordMark(), png + QStringLiteral("Kavrellogoklein..png"));
    ok &= savePng(brushedMetal(), png + QStringLiteral("KavrelBackgroundEmpty.png"));

    // The desktop shell's icon carries the very bytes of the window icon.
    QFile icon(iconPath);
    if (ok && icon.open(QIODevice::ReadOnly))
        ok &= writeFile(root.filePath(QStringLiteral("kavrel.ico")), icoFromPng(icon.readAll()));
    else
        ok = false;
    return ok ? 0 : 1;
}
