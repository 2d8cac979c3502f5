#pragma once

#include "frameassembler.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>

#include <atomic>

Q_DECLARE_LOGGING_CATEGORY(lcKavrelLink)

// Turns inbound bytes into notifications: assembles frames and acts on each
// complete one by its type. Knows no port; the worker feeds it what it reads.
class CFrameDecoder final : public QObject
{
    Q_OBJECT

public:
    explicit CFrameDecoder(QObject *parent = nullptr);

    void push(quint8 b)
    {
        if (m_assembler.push(b))
            dispatch(m_assembler.frame(), m_assembler.length());
    }
    // With stop given, no frame is dispatched once *stop is set.
    void push(const QByteArray &bytes, const std::atomic_bool *stop = nullptr);
    void dispatch(const quint8 *frame, int length);
    bool inFrame() const { return m_assembler.inFrame(); }

signals:
    void start(uchar channel);
    void stop(uchar channel);
    void cardInserted(bool state);
    void config(QByteArray data);
    void moduleSetup(QByteArray data);
    void masterSetup(QByteArray data);
    void idString(QByteArray str);
    void onAir1(bool state);
    void onAir2(bool state);
    void telcoConnect(uchar channel, bool state);
    void telcoRing(uchar channel, bool state);
    void telcoCUE(uchar channel, bool state);
    void telcoMute(uchar channel, bool state);
    void crmMute(bool state);
    void studioMute(bool state);
    void cueByMicRemote(bool state);

private:
    CFrameAssembler m_assembler;
};
