#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstddef>

// Commands counted by the door they came through and how they ended, for
// the gateway's metrics. A new door is a new row of Doors; whatever lists
// the counts walks the table.
class CommandTally final
{
public:
    enum class Door { WebSocket, Http, Osc, Mqtt, Emberplus, Count };
    enum class Result { Ok, Refused, Failed, Count };

    static constexpr std::array<const char *, size_t(Door::Count)> DoorNames{"websocket", "http", "osc", "mqtt",
                                                                                  "emberplus"};
    static constexpr std::array<const char *, size_t(Result::Count)> ResultNames{"ok", "refused", "failed"};

    void count(Door door, Result result)
    {
        m_counts[size_t(door)][size_t(result)].fetch_add(1, std::memory_order_relaxed);
    }
    // Done (ok) or failed, from a queue's answer.
    void countDone(Door door, bool failed) { count(door, failed ? Result::Failed : Result::Ok); }
    quint64 counted(Door door, Result result) const
    {
        return m_counts[size_t(door)][size_t(result)].load(std::memory_order_relaxed);
    }

private:
    std::array<std::array<std::atomic<quint64>, size_t(Result::Count)>, size_t(Door::Count)> m_counts{};
};
