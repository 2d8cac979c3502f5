#pragma once

// A console setup that uses every kind of byte a console may send: 0x00
// and 0x01, other data bytes up to 0x7F, and 0xF1..0xFF; empty places, and
// a master setup whose unnamed fourth byte is 0x00 (an operator's click
// always sends 0x01 there).

#include "setupfile.h"

#include <QStringList>

inline SetupFile sampleSetup()
{
    SetupFile s;
    s.saved = QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC);
    s.idText = QByteArrayLiteral("Studio B \xF6");
    s.types = {1, 1, 2, 0, 1, 3, 2, 1, 0x7F, 0xF5, 1, 1, 1, 0, 0, 1};
    s.master = {0x01, 0x00, 0x01, 0x00, 0xF3};
    for (int n = 1; n <= 16; ++n) {
        if (!s.holdsModule(n))
            continue;
        SetupFile::Options &o = s.modules[n - 1];
        for (int i = 0; i < 29; ++i)
            o[i] = quint8((n + i) % 3 == 0 ? 1 : 0);
        o[0] = quint8(0xF1 + (n - 1) % 15); // 0xF1..0xFF
        o[28] = 0x7F;
        o[13] = quint8(n);
    }
    return s;
}

// The same, with each changed place and the master setup different from it.
inline SetupFile changedSetup(const SetupFile &from, QList<int> modules, bool master)
{
    SetupFile s = from;
    for (const int n : modules)
        for (quint8 &b : s.modules[n - 1])
            b = b == 0 ? 1 : 0;
    if (master)
        s.master = {0x00, 0x01, 0x00, 0x01, 0x00};
    return s;
}

// "01 00 ..." as the simulator's module, master and dump lines write bytes.
template <typename Bytes>
QString hexBytes(const Bytes &bytes)
{
    QStringList items;
    for (const quint8 b : bytes)
        items << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return items.join(QLatin1Char(' '));
}
