#pragma once

#include "frameassembler.h"
#include "notification.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <atomic>

Q_DECLARE_LOGGING_CATEGORY(lcKavrelLink)

// Turns inbound bytes into notifications: assembles frames and hands each
// complete one that means something to the sink, after its debug line.
// Knows no port; the worker feeds it what it reads.
class FrameDecoder final
{
public:
    explicit FrameDecoder(NotificationSink *sink = nullptr) : m_sink(sink) {}

    void setSink(NotificationSink *sink) { m_sink = sink; }

    void push(quint8 b)
    {
        if (m_assembler.push(b))
            dispatch(m_assembler.frame(), m_assembler.length());
    }
    // With stop given, no frame is dispatched once *stop is set.
    void push(const QByteArray &bytes, const std::atomic_bool *stop = nullptr);
    void dispatch(const quint8 *frame, int length);
    bool inFrame() const { return m_assembler.inFrame(); }
    quint64 framesCutOff() const { return m_assembler.cutOff(); }
    quint64 bytesOutsideFrames() const { return m_assembler.outside(); }

private:
    FrameAssembler m_assembler;
    NotificationSink *m_sink = nullptr;
};
