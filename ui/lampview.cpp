#include "lampview.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

int slot(std::optional<bool> state)
{
    return !state ? 0 : (*state ? 2 : 1);
}

} // namespace

LampView::LampView(QLabel *label, const QString &picture, const QString &title)
    : m_label(label)
    , m_title(title)
{
    // The form's style-sheet picture is re-read and re-scaled on every
    // change of sheet; a pixmap scaled once to the label is not.
    m_label->setStyleSheet(QString());
    m_label->setAlignment(Qt::AlignCenter);
    const qreal ratio = m_label->devicePixelRatioF();
    const QSize room = m_label->contentsRect().size() * ratio;
    for (const std::optional<bool> state : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        QPixmap pixmap(resource(picture, state));
        // Scaled down to fit with its shape kept, never up, as a style
        // sheet's image is drawn.
        if (pixmap.width() > room.width() || pixmap.height() > room.height())
            pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
        m_pictures[slot(state)] = pixmap;
    }
    m_label->setAccessibleName(m_title);
}

QString LampView::resource(const QString &picture, std::optional<bool> state)
{
    const char *suffix = !state ? "unknown" : (*state ? "active" : "inactive");
    return QStringLiteral(":/resources/png/%1_%2.png").arg(picture, QLatin1String(suffix));
}

void LampView::show(std::optional<bool> state)
{
    if (!m_first && state == m_shown)
        return;
    m_first = false;
    m_shown = state;
    m_label->setPixmap(m_pictures[slot(state)]);
    const char *word = !state ? QT_TRANSLATE_NOOP("LampView", "unknown")
                              : (*state ? QT_TRANSLATE_NOOP("LampView", "on") : QT_TRANSLATE_NOOP("LampView", "off"));
    m_label->setAccessibleDescription(m_title + QLatin1String(": ") + QCoreApplication::translate("LampView", word));
}
