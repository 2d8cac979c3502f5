#pragma once

#include "protocol.h"

#include <array>

// Cuts the inbound byte stream into frames, one byte at a time. A start byte
// always begins a new frame (dropping any partial one); data bytes outside a
// frame are dropped; a frame is complete at the length its type gives.
class FrameAssembler final
{
public:
    // True when b completed a frame; frame() and length() then hold it until
    // the next push.
    bool push(quint8 b)
    {
        if (Protocol::isStartByte(b)) {
            m_cutOff += m_index != 0;
            m_buffer[0] = b;
            m_index = 1;
            m_expected = Protocol::frameLength(b);
            return false;
        }
        if (m_index == 0) {
            ++m_outside;
            return false;
        }
        m_buffer[m_index++] = b;
        if (m_index < m_expected)
            return false;
        m_length = m_index;
        m_index = 0;
        return true;
    }

    // Feeds a run of bytes and calls onFrame(frame, length) for every frame
    // completed. Stops after a frame for which onFrame returns false and
    // returns how many bytes were taken.
    template <typename OnFrame>
    qsizetype feed(const quint8 *bytes, qsizetype count, OnFrame &&onFrame)
    {
        // State in locals: stores into the buffer could alias the members.
        int index = m_index;
        int expected = m_expected;
        quint64 cutOff = 0;
        quint64 outside = 0;
        qsizetype i = 0;
        while (i < count) {
            const quint8 b = bytes[i++];
            if (Protocol::isStartByte(b)) {
                cutOff += index != 0;
                m_buffer[0] = b;
                index = 1;
                expected = Protocol::frameLength(b);
            } else if (index != 0) {
                m_buffer[index++] = b;
                if (index == expected) {
                    index = 0;
                    m_index = 0;
                    m_expected = expected;
                    m_length = expected;
                    if (!onFrame(m_buffer.data(), expected)) {
                        m_cutOff += cutOff;
                        m_outside += outside;
                        return i;
                    }
                }
            } else {
                ++outside;
            }
        }
        m_index = index;
        m_expected = expected;
        m_cutOff += cutOff;
        m_outside += outside;
        return i;
    }

    const quint8 *frame() const { return m_buffer.data(); }
    int length() const { return m_length; }
    bool inFrame() const { return m_index != 0; }
    void reset() { m_index = 0; }
    // Partial frames a start byte ended, and bytes dropped outside a frame.
    quint64 cutOff() const { return m_cutOff; }
    quint64 outside() const { return m_outside; }

private:
    std::array<quint8, Protocol::MaxFrameLength> m_buffer{};
    int m_index = 0;    // next position to fill; 0 while outside a frame
    int m_expected = 0;
    int m_length = 0;
    quint64 m_cutOff = 0;
    quint64 m_outside = 0;
};
