/*
 * Keeps standard error usable for the whole process. Closed descriptors 0 to 2 are filled with
 * /dev/null, and Qt's messages are formatted in the logging thread, queued in a Writer capped at 1
 * MiB, and written out by one detached thread. flushMessages() waits for that thread to empty the
 * queue, and droppedMessages() reads the running count of lines the cap refused.
 */
#include "stdstreams.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ProgramShell {

bool ensureStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // A descriptor counts as closed only when F_GETFD fails with EBADF; any other outcome
        // leaves it alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free number: fd itself, as those below
        // it are open by now.
        if (::open("/dev/null", O_RDWR) != fd)
            return false;
    }
    return true;
}

namespace {

// Lives until the process ends: the writer thread may still be blocked in
// write() on a reader that never comes back when main() returns.
struct Writer
{
    static constexpr size_t MaxQueuedBytes = 1 << 20;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<QByteArray> lines;
    size_t queuedBytes = 0;
    unsigned long droppedSinceReport = 0;
    std::atomic<unsigned long> droppedTotal{0};
    bool writing = false;

    // Called from any thread that logs. A line that would take the queue past MaxQueuedBytes is
    // dropped, never waited for: with 1,048,000 bytes queued a 600-byte line is refused, and a
    // single line longer than 1 MiB always is. The drop report goes in just ahead of the next
    // accepted line.
    void push(QByteArray line)
    {
        std::lock_guard lock(mutex);
        if (queuedBytes + size_t(line.size()) > MaxQueuedBytes) {
            ++droppedSinceReport;
            droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (droppedSinceReport) {
            lines.push_back(QByteArray::number(qulonglong(droppedSinceReport))
                            + " debug lines dropped: standard error was not being read\n");
            queuedBytes += size_t(lines.back().size());
            droppedSinceReport = 0;
        }
        queuedBytes += size_t(line.size());
        lines.push_back(std::move(line));
        wake.notify_one();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !lines.empty(); });
            QByteArray line = std::move(lines.front());
            lines.pop_front();
            // writing stays true while the line is out of the queue but not yet written, so
            // flushMessages() does not return with it still pending.
            writing = true;
            lock.unlock();
            const char *data = line.constData();
            qsizetype left = line.size();
            while (left > 0) {
                const ssize_t n = ::write(STDERR_FILENO, data, size_t(left));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break; // a closed or broken stream: the line is lost
                data += n;
                left -= n;
            }
            lock.lock();
            writing = false;
            // The line's bytes leave queuedBytes only now, so a line being written still counts
            // against the cap.
            queuedBytes -= size_t(line.size());
            if (lines.empty())
                drained.notify_all();
        }
    }
};

Writer *g_writer = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    line.append('\n');
    g_writer->push(std::move(line));
    // A fatal message is flushed for up to a second so its line can be seen before the abort.
    if (type == QtFatalMsg) {
        flushMessages(1000);
        std::abort();
    }
}

} // namespace

void installMessageWriter()
{
    if (g_writer)
        return;
    g_writer = new Writer;
    std::thread([w = g_writer] { w->run(); }).detach();
    qInstallMessageHandler(handler);
}

void flushMessages(int timeoutMs)
{
    if (!g_writer)
        return;
    std::unique_lock lock(g_writer->mutex);
    g_writer->drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [] { return g_writer->lines.empty() && !g_writer->writing; });
}

unsigned long droppedMessages()
{
    return g_writer ? g_writer->droppedTotal.load(std::memory_order_relaxed) : 0;
}

} // namespace ProgramShell
