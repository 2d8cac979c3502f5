#include "framedecoder.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcKavrelLink, "kavrel.link", QtDebugMsg)

using namespace Protocol;

namespace {

// The same line the debug stream would write, handed straight to the message
// handler: telco frames can arrive at the full line rate, and a text stream
// or a printf pass for each would cost more than the rest of the frame.
void debugLine(const QString &line)
{
    if (!lcKavrelLink().isDebugEnabled())
        return;
    const QMessageLogContext context(nullptr, 0, nullptr, lcKavrelLink().categoryName());
    qt_message_output(QtDebugMsg, context, line);
}

} // namespace

CFrameDecoder::CFrameDecoder(QObject *parent)
    : QObject(parent)
{
}

void CFrameDecoder::push(const QByteArray &bytes, const std::atomic_bool *stop)
{
    m_assembler.feed(reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size(),
                     [this, stop](const quint8 *frame, int length) {
                         if (stop && stop->load(std::memory_order_relaxed))
                             return false;
                         dispatch(frame, length);
                         return true;
                     });
}

void CFrameDecoder::dispatch(const quint8 *frame, int length)
{
    const auto tail = [&](int from) {
        return QByteArray(reinterpret_cast<const char *>(frame) + from, length - from);
    };
    const bool state = frame[2] != 0;

    switch (frame[0]) {
    case CHANNEL_START:
        emit start(uchar(frame[1] + 1));
        break;
    case CHANNEL_STOP:
        emit stop(uchar(frame[1] + 1));
        break;
    case ON_AIR_1:
        emit onAir1(state);
        break;
    case ON_AIR_2:
        emit onAir2(state);
        break;
    case CARD_INSERTED:
        emit cardInserted(state);
        break;
    case MODULE_SETUP: {
        QByteArray payload = tail(1);
        payload[0] = char(quint8(payload[0]) + 1); // module index -> module number
        emit moduleSetup(payload);
        break;
    }
    case MASTER_SETUP:
        emit masterSetup(tail(2));
        break;
    case CONFIG:
        emit config(tail(2));
        break;
    case ID_STRING: {
        const char *text = reinterpret_cast<const char *>(frame) + 2;
        emit idString(QByteArray(text, int(strnlen(text, length - 2))));
        break;
    }
    case TODIRECTOR_TELCO_CONNECT:
        debugLine(QStringLiteral("TODIRECTOR_TELCO_CONNECT"));
        emit telcoConnect(frame[1], state);
        break;
    case TODIRECTOR_TELCO_RING:
        debugLine(QStringLiteral("TODIRECTOR_TELCO_RING"));
        emit telcoRing(frame[1], state);
        break;
    case TODIRECTOR_TELCO_CUE:
        debugLine(QStringLiteral("TODIRECTOR_TELCO_CUE ") + QString::number(frame[1]));
        emit telcoCUE(frame[1], state);
        break;
    case TODIRECTOR_TELCO_MUTE:
        debugLine(QStringLiteral("TODIRECTOR_TELCO_MUTE"));
        emit telcoMute(frame[1], state);
        break;
    case MUTE_STATUS:
        switch (frame[1]) {
        case MUTE_CRM: emit crmMute(state); break;
        case MUTE_STUDIO: emit studioMute(state); break;
        case MUTE_CUE_BY_MIC_REMOTE: emit cueByMicRemote(state); break;
        default: break;
        }
        break;
    case FROMDIRECTOR_TELCO_ON_CONNECT:
    case FROMDIRECTOR_TELCO_MUTE:
    case FROMDIRECTOR_TELCO_TB:
    case FROMDIRECTOR_TB:
        debugLine(QLatin1String(frameName(frame[0])));
        break;
    default:
        break;
    }
}
