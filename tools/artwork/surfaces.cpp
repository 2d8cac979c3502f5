// The pictures that are not symbols: the settings icon (also the window's
// and the shell's icon) and the brushed metal behind the main window.

#include "artwork.h"

#include <QConicalGradient>
#include <QDataStream>
#include <QIODevice>
#include <QLinearGradient>
#include <QPainter>
#include <QtMath>

#include <random>

namespace artwork {

namespace {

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

// Deterministic on every platform: only raw engine output is used.
class Noise final
{
public:
    explicit Noise(unsigned seed) : m_engine(seed) {}
    int between(int lo, int hi) { return lo + int(m_engine() % unsigned(hi - lo + 1)); }

private:
    std::mt19937 m_engine;
};

} // namespace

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

} // namespace artwork
