#pragma once

#include <QPixmap>
#include <QString>

#include <array>
#include <optional>

class QLabel;

// One lamp of the window: a label showing one of three pictures (on, off,
// unknown). The pictures are loaded and scaled once; switching only hands
// the label another of them, so a lamp that flickers all day allocates
// nothing.
class LampView final
{
public:
    LampView(QLabel *label, const QString &picture, const QString &title);

    // nullopt: unknown (no link, or the console has not reported it yet).
    void show(std::optional<bool> state);
    std::optional<bool> shown() const { return m_shown; }

    // The resource a state of a lamp is drawn from, e.g. ":/resources/png/onair1_active.png".
    static QString resource(const QString &picture, std::optional<bool> state);

private:
    QLabel *m_label;
    QString m_title;
    std::array<QPixmap, 3> m_pictures; // unknown, off, on
    std::optional<bool> m_shown;
    bool m_first = true;
};
