#pragma once

// A console session on one side of a pseudo-terminal pair, with the test
// playing the console on the other; records what the session hands on and
// every state it reports ("Linked", "Idle: cannot open ...").

#include "consolesession.h"
#include "frames.h"
#include "notificationrecorder.h"
#include "ptypair.h"

#include <QStringList>
#include <QTest>


inline QString stateName(ConsoleSession::State state)
{
    switch (state) {
    case ConsoleSession::State::Idle: return QStringLiteral("Idle");
    case ConsoleSession::State::Opening: return QStringLiteral("Opening");
    case ConsoleSession::State::Linked: return QStringLiteral("Linked");
    case ConsoleSession::State::Reconnecting: return QStringLiteral("Reconnecting");
    }
    return QString();
}

class SessionWatch final
{
public:
    explicit SessionWatch(ConsoleSession &session)
        : m_session(session)
    {
        recorder.attach(&session);
        QObject::connect(&session, &ConsoleSession::stateChanged, &recorder,
                         [this](ConsoleSession::State state, const QString &detail) {
                             states << (detail.isEmpty() ? stateName(state) : stateName(state) + ": " + detail);
                         });
    }

    bool waitForState(ConsoleSession::State state, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_session.state() == state; }, timeoutMs);
    }
    bool waitForLines(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return recorder.lines.size() >= count; }, timeoutMs);
    }

    NotificationRecorder recorder;
    QStringList states;

private:
    ConsoleSession &m_session;
};

class LinkedSession final
{
public:
    LinkedSession() : watch(session) {}

    // Starts on the pair; true once the three requests have arrived and the
    // session reports the link open. The test's own slave descriptor is
    // closed then, so the session's is the only one.
    bool start()
    {
        if (!pty.isValid() || !session.start(pty.slavePath()))
            return false;
        if (pty.read(int(InitialRequests.size()), 5000) != InitialRequests)
            return false;
        pty.closeSlave();
        return watch.waitForState(ConsoleSession::State::Linked);
    }

    PtyPair pty;
    ConsoleSession session;
    SessionWatch watch;
};
