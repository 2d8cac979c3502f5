// The four console lamps: a rounded frame around a caption, the mute lamps
// with a struck-through loudspeaker in front of it.

#include "artwork.h"

#include <QPainter>
#include <QPen>

namespace artwork {

namespace {

constexpr int kLampFrame = 26;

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

} // namespace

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
    p.fillPath(fitted(textPath(caption, captionFont()), textBox, 88), Qt::white);
    return m;
}

QImage unknownLampMask(const QImage &lamp)
{
    QImage m = lamp.copy();
    QPainter p(&m);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tag = kUnknownTag;

    // Clear ground around the tag, so it stands apart from frame and symbol.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPainterPath clearance;
    clearance.addRoundedRect(tag.adjusted(-10, -10, 10, 10), 26, 26);
    p.fillPath(clearance, Qt::black);

    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath body;
    body.addRoundedRect(tag, 18, 18);
    p.fillPath(body, Qt::white);
    // The words are cut out by the program, in the window's language.
    return m;
}

} // namespace artwork
