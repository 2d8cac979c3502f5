#pragma once

// The main window linked to a pseudo-terminal, with the test playing the
// console on the master side, plus small helpers shared by the window tests.

#include "mainwindow.h"
#include "ptypair.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QTest>

#include <initializer_list>

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

inline QByteArray fromHex(const char *spaced) { return QByteArray::fromHex(QByteArray(spaced)); }

// What the application writes to the pair within timeoutMs, returning once
// minBytes are there. The GUI thread keeps handling events meanwhile: many
// writes are the window's answer to a frame it has yet to be handed.
inline QByteArray readWritten(PtyPair &pty, int minBytes, int timeoutMs)
{
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (out.size() < minBytes && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out += pty.read(minBytes - int(out.size()), 5);
    }
    return out;
}

// Row names are the frames in upper-case hex.
inline QByteArray hex(const QByteArray &frame) { return frame.toHex(' ').toUpper(); }

inline QByteArray initialRequests() { return fromHex("B5 00 00 B4 00 00 BA 00 00"); }

// 9A 00 and the text, zero-filled to the 30-byte field.
inline QByteArray idFrame(const QByteArray &text)
{
    QByteArray frame = bytes({0x9A, 0x00}) + text.left(30);
    frame.append(QByteArray(32 - frame.size(), '\0'));
    return frame;
}

// 95 00 and the 16 module types.
inline QByteArray configFrame(const QByteArray &types)
{
    return bytes({0x95, 0x00}) + types;
}

// 93, module index and 29 option bytes, option n at frame byte n + 1.
inline QByteArray moduleSetupFrame(int index, std::initializer_list<std::pair<int, int>> options)
{
    QByteArray frame(31, '\0');
    frame[0] = char(0x93);
    frame[1] = char(index);
    for (const auto &[option, value] : options)
        frame[option + 1] = char(value);
    return frame;
}

// Collects debug lines (from any thread) while it lives.
class MessageCapture final
{
public:
    MessageCapture()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : lines())
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtDebugMsg || !s_active)
            return;
        QMutexLocker lock(&s_active->m_mutex);
        s_active->m_lines << message;
    }

    static inline MessageCapture *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

class LinkedWindow final
{
public:
    LinkedWindow()
    {
        window.addPort(pty.slavePath());
        window.show();
    }

    template<typename T>
    T *child(const char *name) const
    {
        return window.findChild<T *>(QLatin1String(name));
    }
    QAbstractButton *button(const char *name) const { return child<QAbstractButton>(name); }
    QCheckBox *box(const char *name) const { return child<QCheckBox>(name); }
    QTabWidget *tabs() const { return child<QTabWidget>("tabWidget"); }
    QLabel *label(const char *name) const { return child<QLabel>(name); }
    QString versionText() const { return child<QLineEdit>("lineEdit_version")->text(); }
    QString status() const { return window.statusBar()->findChild<QLabel *>()->text(); }
    bool portChoiceEnabled() const { return child<QWidget>("comboBox_serial")->isEnabled(); }

    void clickStart() { QTest::mouseClick(button("pushButton_start"), Qt::LeftButton); }
    void clickStop() { QTest::mouseClick(button("pushButton_stop"), Qt::LeftButton); }

    // Start, and true once the three requests have arrived, nothing else.
    bool start()
    {
        clickStart();
        return read(9, 5000) == initialRequests();
    }

    // Presses Start until a new link sends its requests: a link that is
    // still ending ignores Start. Returns what arrived.
    static QByteArray startOnceEnded(LinkedWindow &w, PtyPair &on)
    {
        QByteArray got;
        const QDeadlineTimer deadline(5000);
        while (got.size() < 9 && !deadline.hasExpired()) {
            w.clickStart();
            QTest::qWait(20);
            got += readWritten(on, 9 - int(got.size()), 50);
        }
        return got;
    }

    // Start, then the console's configuration report; true once the 16 tabs
    // stand and module 1's request has arrived.
    bool configure(const QByteArray &types = QByteArray(16, '\x01'))
    {
        if (!start() || !pty.write(configFrame(types)))
            return false;
        if (read(3, 5000) != fromHex("B3 00 00"))
            return false;
        return QTest::qWaitFor([&] { return tabs()->count() == 16; }, 5000);
    }

    // Everything the console sent before this has been handled once this
    // returns true: the frames arrive in order, and the id text is the last.
    bool settle()
    {
        const QByteArray marker = "sync " + QByteArray::number(++m_syncs);
        if (!pty.write(idFrame(marker)))
            return false;
        return QTest::qWaitFor([&] { return versionText() == QString::fromLatin1(marker); }, 5000);
    }

    // True when the application writes nothing within a short while.
    bool silent(int ms = 300) { return read(1, ms).isEmpty(); }

    QByteArray read(int minBytes, int timeoutMs) { return readWritten(pty, minBytes, timeoutMs); }

    PtyPair pty;
    MainWindow window;

private:
    int m_syncs = 0;
};
