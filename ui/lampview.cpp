#include "lampview.h"

#include "lamptag.h"

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// The tag's words cut out of the picture's tag body, so the ground shows
// through them as it does around the lamp's frame.
QPixmap withTagWords(const QPixmap &picture, const QString &words)
{
    QPixmap marked = picture;
    const QSizeF size = marked.deviceIndependentSize();
    const qreal scale = size.width() / LampTag::Picture.width();
    const QRectF box(LampTag::Words.x() * scale, LampTag::Words.y() * scale, LampTag::Words.width() * scale,
                     LampTag::Words.height() * scale);
    QFont font;
    font.setBold(true);
    font.setPixelSize(100);
    QPainterPath path;
    path.addText(0, 0, font, words.toUpper());
    const QRectF b = path.boundingRect();
    if (b.isEmpty() || box.isEmpty())
        return marked;
    const qreal s = std::min(box.width() / b.width(), box.height() / b.height());
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(s, s);
    t.translate(-b.center().x(), -b.center().y());
    QPainter p(&marked);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(t.map(path), Qt::black);
    return marked;
}

} // namespace

LampView::LampView(QLabel *label, const QString &picture, const QString &title)
    : m_label(label)
    , m_title(title)
{
    // The form's style-sheet picture is re-read and re-scaled on every
    // change of sheet; a pixmap scaled once to the label is not. The sheet
    // left is a frame that shows where the keyboard's focus is.
    m_label->setStyleSheet(QStringLiteral("QLabel { border: 2px solid transparent; }"
                                          "QLabel:focus { border: 2px dotted palette(highlight); }"));
    m_label->ensurePolished();
    m_label->setAlignment(Qt::AlignCenter);
    // Reachable by keyboard, read-only: a screen reader reads it on Tab.
    m_label->setFocusPolicy(Qt::TabFocus);
    const qreal ratio = m_label->devicePixelRatioF();
    const QSize room = m_label->contentsRect().size() * ratio;
    const auto load = [&](std::optional<bool> state) {
        QPixmap pixmap(resource(picture, state));
        // Scaled down to fit with its shape kept, never up, as a style
        // sheet's image is drawn.
        if (pixmap.width() > room.width() || pixmap.height() > room.height())
            pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
        return pixmap;
    };
    m_pictures[OffSlot] = load(false);
    m_pictures[OnSlot] = load(true);
    const QPixmap unknown = load(std::nullopt);
    m_pictures[NoLinkSlot] = withTagWords(unknown, unknownWord(Unknown::NoLink));
    m_pictures[NotReportedSlot] = withTagWords(unknown, unknownWord(Unknown::NotReported));
}

QString LampView::resource(const QString &picture, std::optional<bool> state)
{
    const char *suffix = !state ? "unknown" : (*state ? "active" : "inactive");
    return QStringLiteral(":/resources/png/%1_%2.png").arg(picture, QLatin1String(suffix));
}

QString LampView::unknownWord(Unknown why)
{
    return why == Unknown::NoLink ? QCoreApplication::translate("LampView", "no link")
                                  : QCoreApplication::translate("LampView", "not reported yet");
}

LampView::Slot LampView::slot(std::optional<bool> state, Unknown why)
{
    if (state)
        return *state ? OnSlot : OffSlot;
    return why == Unknown::NoLink ? NoLinkSlot : NotReportedSlot;
}

QString LampView::stateText() const
{
    QString word;
    switch (m_slot) {
    case OnSlot: word = QCoreApplication::translate("LampView", "on"); break;
    case OffSlot: word = QCoreApplication::translate("LampView", "off"); break;
    case NotReportedSlot: word = unknownWord(Unknown::NotReported); break;
    case NoLinkSlot:
    case SlotCount: word = unknownWord(Unknown::NoLink); break;
    }
    return m_title + QLatin1String(": ") + word;
}

void LampView::show(std::optional<bool> state, Unknown why)
{
    const Slot next = slot(state, why);
    if (next == m_slot)
        return;
    m_slot = next;
    m_shown = state;
    m_label->setPixmap(m_pictures[next]);
    // The name carries the state: a screen reader on the lamp hears it change.
    const QString text = stateText();
    m_label->setAccessibleName(text);
    m_label->setAccessibleDescription(text);
    m_label->setToolTip(text);
}
