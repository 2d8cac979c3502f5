// The maker's marks: the badge-and-name mark of the main window's logo box
// and the lettered word mark of the About box.

#include "artwork.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>

#include <initializer_list>
#include <utility>

namespace artwork {

namespace {

// The mark's capitals are built from geometry rather than a font, so they
// look the same whatever fonts a machine has. They sit on a grid 100 units
// high; stems and diagonals are 20 wide, horizontals a little lighter at 18
// so that they look as heavy as the stems.
constexpr qreal kCap = 100;
constexpr qreal kStem = 20;
constexpr qreal kBar = 18;

QPainterPath box(qreal x, qreal y, qreal w, qreal h)
{
    QPainterPath p;
    p.addRect(QRectF(x, y, w, h));
    return p;
}

QPainterPath round(const QRectF &r)
{
    QPainterPath p;
    p.addEllipse(r);
    return p;
}

// A diagonal stroke along the centre line a-b with flat ends, each end
// lengthened by its own amount: ends that run out of the cap band are cut
// flat by it later, ends that stop inside another stroke stay hidden there.
QPainterPath slant(QPointF a, QPointF b, qreal extendA, qreal extendB)
{
    const QLineF l(a, b);
    const QPointF unit = (b - a) / l.length();
    QPainterPath centre(a - unit * extendA);
    centre.lineTo(b + unit * extendB);
    QPainterPathStroker s;
    s.setWidth(kStem);
    s.setCapStyle(Qt::FlatCap);
    return s.createStroke(centre);
}

struct Glyph
{
    QPainterPath shape;
    qreal width;
};

Glyph glyph(char letter)
{
    constexpr qreal out = kStem; // enough overshoot for any cut end
    const QPainterPath stem = box(0, 0, kStem, kCap);
    QPainterPath s;
    qreal width = 0;
    switch (letter) {
    case 'K':
        // The arm starts in the middle of the stem, the leg on the arm's
        // centre line, so neither end shows.
        s = stem.united(slant({10, 70}, {62, 0}, 0, out))
                    .united(slant({30.8, 42}, {64, 100}, 0, out));
        width = 76;
        break;
    case 'A':
        s = slant({42, 0}, {11, 100}, out, out)
                    .united(slant({42, 0}, {73, 100}, out, out))
                    .united(box(20, 60, 44, kBar));
        width = 84;
        break;
    case 'V':
        s = slant({11, 0}, {42, 100}, out, out).united(slant({73, 0}, {42, 100}, out, out));
        width = 84;
        break;
    case 'R': {
        // A half round on a rectangle, outside and in.
        const QPainterPath outer = box(0, 0, 40, 64).united(round(QRectF(8, 0, 64, 64)));
        const QPainterPath counter = box(kStem, kBar, 20, 64 - 2 * kBar)
                                             .united(round(QRectF(26, kBar, 28, 64 - 2 * kBar)));
        const QPainterPath bowl = outer.subtracted(counter);
        s = stem.united(bowl).united(slant({34, 56}, {62, 100}, 0, out));
        width = 74;
        break;
    }
    case 'E':
        s = stem.united(box(0, 0, 60, kBar))
                    .united(box(0, (kCap - kBar) / 2, 54, kBar))
                    .united(box(0, kCap - kBar, 60, kBar));
        width = 60;
        break;
    case 'L':
        s = stem.united(box(0, kCap - kBar, 58, kBar));
        width = 58;
        break;
    default:
        Q_UNREACHABLE();
    }
    // Cut everything to the band between cap line and base line.
    return {s.intersected(box(-out, 0, width + 2 * out, kCap)), width};
}

// The letters of word set on one base line. Each entry is a letter and the
// space before it, set by eye: parallel diagonals (A then V) sit closer than
// their boxes suggest, open sides a little closer than two stems.
QPainterPath lettering(std::initializer_list<std::pair<char, qreal>> letters)
{
    QPainterPath word;
    qreal x = 0;
    for (const auto &[letter, before] : letters) {
        const Glyph g = glyph(letter);
        x += before;
        word = word.united(g.shape.translated(x, 0));
        x += g.width;
    }
    return word;
}

} // namespace

// A rounded square with a K cut out of it over the name in capitals, all in
// one dark blue. At the logo box's 121 x 71 pixels the badge is about 40
// pixels and the name's capitals about 15 pixels high.
QImage makerMark()
{
    constexpr int W = 759, H = 472;
    constexpr qreal badgeSide = 250;
    constexpr qreal gap = 44;
    constexpr qreal nameCap = 104;
    const qreal top = (H - badgeSide - gap - nameCap) / 2;

    const QRectF badgeRect((W - badgeSide) / 2, top, badgeSide, badgeSide);
    QPainterPath badge;
    badge.addRoundedRect(badgeRect, 48, 48);
    // The K's weight sits in its stem: centred by its box it looks off to the
    // left, so it moves a little to the right.
    const QRectF kBox = badgeRect.adjusted(52, 44, -52, -44).translated(5, 0);
    badge = badge.subtracted(fitted(glyph('K').shape, kBox));

    const QPainterPath name =
            lettering({{'K', 0}, {'A', 14}, {'V', -12}, {'R', 14}, {'E', 20}, {'L', 18}});
    const qreal nameTop = badgeRect.bottom() + gap;
    const QRectF nameBox(0, nameTop, W, nameCap);

    QImage m = newMask(W, H);
    QPainter p(&m);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(badge, Qt::white);
    p.fillPath(fitted(name, nameBox), Qt::white);
    p.end();
    return colourise(m, qRgb(16, 38, 110));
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
