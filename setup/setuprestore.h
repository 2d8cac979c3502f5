#pragma once

#include "consolereader.h"
#include "setupcomparison.h"
#include "setupfile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ConsoleSession;

// Puts a setup file back on a console: writes the module setups that
// differ (the saved bytes exactly) and the master setup if it differs
// (all five bytes as saved, the unnamed fourth included), then reads the
// console back and checks that it now matches the file. Places whose
// module type differs are never written. The session is told what was done
// in one line (reportAction), so the event log keeps restores.
class SetupRestore final : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        int modulesWritten = 0;
        bool masterWritten = false;
        bool verified = false;        // read back and everything written matches
        QStringList mismatches;       // SetupComparison::lines() after the read-back
        QList<int> skipped;           // places whose module type differs
        QString readError;            // the read-back failed
        std::optional<SetupFile> readBack; // the console as read back
        // "Wrote 5 modules and the master settings; read back, all match"
        QString text;
    };

    explicit SetupRestore(ConsoleSession &session, QObject *parent = nullptr);

    void setAnswerTimeout(int ms) { m_reader.setAnswerTimeout(ms); }

    // Writes what comparison (of file against the console as just read)
    // says differs. source names the file in the session's report. False,
    // and nothing written, without a link or while a restore runs.
    bool start(const SetupFile &file, const SetupComparison &comparison, const QString &source);
    bool isRunning() const { return m_running; }

    // The words of a result, also for a restore that had nothing to write.
    static QString describe(const Result &result);

signals:
    void progress(int done, int total, const QString &text);
    void finished(const SetupRestore::Result &result);

private:
    void verify(const SetupFile &console);
    void end();

    ConsoleSession &m_session;
    ConsoleReader m_reader;
    bool m_running = false;
    SetupFile m_file;
    QString m_source;
    Result m_result;
};
