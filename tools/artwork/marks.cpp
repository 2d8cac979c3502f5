// The maker's logo of the main window's logo box and the lettered word
// mark of the About box.

#include "artwork.h"

#include <QPainter>
#include <QTransform>

namespace artwork {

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

    QFont f = captionFont();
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

    QFont f = captionFont();
    f.setLetterSpacing(QFont::PercentageSpacing, 104);
    QPainterPath word = textPath(QStringLiteral("Kavrel"), f);
    // A slight forward lean.
    word = QTransform().shear(-0.18, 0).map(word);
    word = fitted(word, QRectF(30, 20, W - 60, H - 40));
    p.fillPath(word, Qt::white);
    p.end();
    return colourise(m, qRgb(16, 38, 110));
}

} // namespace artwork
