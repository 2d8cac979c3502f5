#pragma once

// Writes every notification of a decoder or worker down as one text line
// ("onAir1 true", "moduleSetup 10 00 01 ...") so a test compares whole
// sequences, order included.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class SignalRecorder final : public QObject
{
public:
    QStringList lines;

    static QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

    // Lambdas bound to this recorder: direct when the sender lives in this
    // thread, queued (in emission order) when it lives in another.
    template<typename Sender>
    void attach(Sender *s)
    {
        const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
        const auto add = [this](const QString &line) { lines.append(line); };
        connect(s, &Sender::start, this, [=](uchar c) { add(QStringLiteral("start %1").arg(c)); });
        connect(s, &Sender::stop, this, [=](uchar c) { add(QStringLiteral("stop %1").arg(c)); });
        connect(s, &Sender::cardInserted, this, [=](bool b) { add("cardInserted " + flag(b)); });
        connect(s, &Sender::config, this, [=](const QByteArray &d) { add("config " + hex(d)); });
        connect(s, &Sender::moduleSetup, this, [=](const QByteArray &d) { add("moduleSetup " + hex(d)); });
        connect(s, &Sender::masterSetup, this, [=](const QByteArray &d) { add("masterSetup " + hex(d)); });
        connect(s, &Sender::idString, this, [=](const QByteArray &d) { add("idString " + QString::fromLatin1(d)); });
        connect(s, &Sender::onAir1, this, [=](bool b) { add("onAir1 " + flag(b)); });
        connect(s, &Sender::onAir2, this, [=](bool b) { add("onAir2 " + flag(b)); });
        connect(s, &Sender::telcoConnect, this, [=](uchar c, bool b) { add(QStringLiteral("telcoConnect %1 ").arg(c) + flag(b)); });
        connect(s, &Sender::telcoRing, this, [=](uchar c, bool b) { add(QStringLiteral("telcoRing %1 ").arg(c) + flag(b)); });
        connect(s, &Sender::telcoCUE, this, [=](uchar c, bool b) { add(QStringLiteral("telcoCUE %1 ").arg(c) + flag(b)); });
        connect(s, &Sender::telcoMute, this, [=](uchar c, bool b) { add(QStringLiteral("telcoMute %1 ").arg(c) + flag(b)); });
        connect(s, &Sender::crmMute, this, [=](bool b) { add("crmMute " + flag(b)); });
        connect(s, &Sender::studioMute, this, [=](bool b) { add("studioMute " + flag(b)); });
        connect(s, &Sender::cueByMicRemote, this, [=](bool b) { add("cueByMicRemote " + flag(b)); });
    }
};
