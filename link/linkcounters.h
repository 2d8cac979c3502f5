#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>

// What a session's links have done since the session was made, for the
// gateway's metrics: plain numbers, read at any time from the session's
// thread.
struct LinkCounters
{
    quint64 framesReceived = 0;     // whole frames the decoder took
    quint64 framesSent = 0;         // frames written to the console's line
    quint64 framesCutOff = 0;       // partial frames a new start byte ended
    quint64 bytesOutsideFrames = 0; // bytes the decoder dropped outside any frame
    quint64 reconnects = 0;         // links made again after a loss
    // Changes into each ConsoleSession::State, by its number; attempts
    // within one state are not changes.
    std::array<quint64, 4> stateChanges{};
    qint64 lastFrameMs = -1;        // when the last frame arrived (ms since the epoch), -1: none yet
};

// The part the link's worker counts in its own thread; the session hands
// the same one to every link it makes.
struct LinkTally
{
    std::atomic<quint64> framesReceived{0};
    std::atomic<quint64> framesSent{0};
    std::atomic<quint64> framesCutOff{0};
    std::atomic<quint64> bytesOutsideFrames{0};
    std::atomic<qint64> lastFrameMs{-1};
};
