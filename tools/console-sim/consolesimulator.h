#pragma once

#include "consolestate.h"
#include "frameassembler.h"

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include <set>

class QSocketNotifier;
class QTimer;

// Plays the console on the master side of a pseudo-terminal: answers the
// application's requests from its state, takes the setups it writes, and
// sends live events typed as commands (or made up, with events on).
// Every frame in or out is logged as one line on the debug output.
class CConsoleSimulator final : public QObject
{
    Q_OBJECT

public:
    explicit CConsoleSimulator(const CConsoleState &state, QObject *parent = nullptr);
    ~CConsoleSimulator() override;

    // Opens the pair and sets the application's side raw.
    bool open(QString *error);
    QString devicePath() const { return m_devicePath; }

    // A symlink to the device, removed again in the destructor. An existing
    // file that is not a symlink is never replaced.
    bool makeLink(const QString &path, QString *error);

    void readCommandsFromStdin();
    void startEvents(int intervalMs);

    // Runs one command line; false, with one error line logged, if rejected.
    bool execute(const QString &line);

    static QString commandHelp();

signals:
    void quitRequested();

private:
    void readMaster();
    void writeMaster();
    bool checkPeer();
    void setConnected(bool connected);
    void receive(const QByteArray &bytes);
    void handleFrame(const quint8 *frame, int length);
    void send(const QByteArray &bytes, const QString &note = {});
    void flushDropped();
    void readStdin();
    void makeEvent();
    QString statusText() const;

    CConsoleState m_state;
    CFrameAssembler m_assembler;
    QByteArray m_partial;    // bytes of the frame being assembled, for the log
    QByteArray m_dropped;    // data bytes outside a frame, logged in one line
    QByteArray m_out;        // waiting for room in the pty
    QByteArray m_stdinLine;

    int m_master = -1;
    QString m_devicePath;
    QString m_linkPath;
    bool m_connected = false;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_stdinNotifier = nullptr;
    QTimer *m_peerTimer = nullptr;
    QTimer *m_eventTimer = nullptr;
    QRandomGenerator m_random{QRandomGenerator::securelySeeded()};
    std::set<int> m_runningChannels;
};
