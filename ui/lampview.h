#pragma once

#include <QPixmap>
#include <QString>

#include <array>
#include <optional>

class QLabel;

// One lamp of the window: a label showing one of four pictures (on, off,
// not reported yet, no link). The pictures are loaded and scaled once;
// the two unknown ones get their tag's words cut out at run time, in the
// window's language. Switching only hands the label another of them, so a
// lamp that flickers all day allocates nothing. The lamp is a Tab stop
// (read-only) whose accessible name carries its state.
class LampView final
{
public:
    // What an unknown lamp means: the link runs and the console has not
    // reported this lamp during it, or there is no link.
    enum class Unknown { NotReported, NoLink };

    LampView(QLabel *label, const QString &picture, const QString &title);

    // nullopt: unknown, for the reason given.
    void show(std::optional<bool> state, Unknown why);
    std::optional<bool> shown() const { return m_shown; }
    // "On Air 1: on", in the window's language.
    QString stateText() const;
    QString title() const { return m_title; }

    // The resource a state of a lamp is drawn from, e.g. ":/resources/png/onair1_active.png".
    static QString resource(const QString &picture, std::optional<bool> state);
    // The words an unknown lamp shows and is described by.
    static QString unknownWord(Unknown why);

private:
    enum Slot { NoLinkSlot, NotReportedSlot, OffSlot, OnSlot, SlotCount };
    static Slot slot(std::optional<bool> state, Unknown why);

    QLabel *m_label;
    QString m_title;
    std::array<QPixmap, SlotCount> m_pictures;
    std::optional<bool> m_shown;
    Slot m_slot = SlotCount;
};
