#include "consolesnapshot.h"

#include <algorithm>

namespace {

template <typename Array>
Array toArray(const QByteArray &bytes)
{
    Array out{};
    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), qsizetype(out.size())), out.begin());
    return out;
}

} // namespace

int ConsoleSnapshot::moduleType(int moduleNumber) const
{
    if (!moduleTypes || moduleNumber < 1 || moduleNumber > Protocol::ModuleCount)
        return -1;
    return (*moduleTypes)[moduleNumber - 1];
}

const std::optional<ConsoleSnapshot::Options> &ConsoleSnapshot::options(int moduleNumber) const
{
    static const std::optional<Options> none;
    if (moduleNumber < 1 || moduleNumber > Protocol::ModuleCount)
        return none;
    return moduleOptions[moduleNumber - 1];
}

bool ConsoleSnapshot::apply(const Notification &n)
{
    switch (n.kind) {
    case NotificationKind::Config: {
        const Types types = toArray<Types>(n.data);
        for (int i = 0; i < Protocol::ModuleCount; ++i)
            if (!moduleTypes || (*moduleTypes)[i] != types[i])
                moduleOptions[i].reset();
        moduleTypes = types;
        return true;
    }
    case NotificationKind::ModuleSetup: {
        const int number = n.data.isEmpty() ? 0 : quint8(n.data.at(0));
        if (number < 1 || number > Protocol::ModuleCount)
            return false;
        moduleOptions[number - 1] = toArray<Options>(n.data.mid(1));
        return true;
    }
    case NotificationKind::MasterSetup:
        master = toArray<Master>(n.data);
        return true;
    case NotificationKind::IdString:
        idText = n.data;
        return true;
    case NotificationKind::OnAir1: lamps[OnAir1] = n.state; return true;
    case NotificationKind::OnAir2: lamps[OnAir2] = n.state; return true;
    case NotificationKind::CrmMute: lamps[CrmMute] = n.state; return true;
    case NotificationKind::StudioMute: lamps[StudioMute] = n.state; return true;
    case NotificationKind::CueByMicRemote: cueByMicRemote = n.state; return true;
    case NotificationKind::CardInserted: card = n.state; return true;
    default:
        return true;
    }
}
