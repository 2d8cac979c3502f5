#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

// Frame layout of the console link: codes, lengths, byte classes and the
// builders for every frame the application sends.
namespace Protocol {

enum FrameCode : quint8 {
    CHANNEL_START = 0x82,
    CHANNEL_STOP = 0x83,
    ON_AIR_1 = 0x84,
    ON_AIR_2 = 0x85,
    TIMER_START = 0x90,
    TIMER_STOP = 0x91,
    TIMER_RESET = 0x92,
    MODULE_SETUP = 0x93,
    MASTER_SETUP = 0x94,
    CONFIG = 0x95,
    SAVE_INTERNAL = 0x96,
    SAVE_CHIPCARD = 0x97,
    CARD_INSERTED = 0x98,
    ID_STRING = 0x9A,
    REQUEST_MODULE_SETUP = 0xB3,
    REQUEST_MASTER_SETUP = 0xB4,
    REQUEST_CONFIG = 0xB5,
    REQUEST_ID_STRING = 0xBA,
    TODIRECTOR_TELCO_CONNECT = 0xC0,
    TODIRECTOR_TELCO_RING = 0xC1,
    TODIRECTOR_TELCO_CUE = 0xC2,
    TODIRECTOR_TELCO_MUTE = 0xC3,
    MUTE_STATUS = 0xD0,
    FROMDIRECTOR_TELCO_ON_CONNECT = 0xE0,
    FROMDIRECTOR_TELCO_MUTE = 0xE1,
    FROMDIRECTOR_TELCO_TB = 0xE2,
    FROMDIRECTOR_TB = 0xF0,
};

// MUTE_STATUS selectors (byte 1).
enum MuteSelector : quint8 {
    MUTE_CRM = 0x00,
    MUTE_STUDIO = 0x01,
    MUTE_CUE_BY_MIC_REMOTE = 0x02,
};

inline constexpr int MaxFrameLength = 32;
inline constexpr int ModuleCount = 16;
inline constexpr int ConfigPayloadLength = 16;
inline constexpr int MasterPayloadLength = 5;
inline constexpr int ModulePayloadLength = 30;
inline constexpr int IdTextLength = 30;

constexpr bool isStartByte(quint8 b) { return b >= 0x80 && b <= 0xF0; }
constexpr bool isDataByte(quint8 b) { return !isStartByte(b); }

// Lengths of 0x93..0x9A; the index wraps in 8 bits, so every other start
// byte falls outside the table and has length 3.
inline constexpr std::array<quint8, 8> FrameLengths{31, 7, 18, 3, 3, 3, 3, 32};

constexpr int frameLength(quint8 type)
{
    const quint8 index = quint8(type + 0x6D);
    return index < FrameLengths.size() ? FrameLengths[index] : 3;
}

// Name of a frame code, or nullptr for codes the protocol does not define.
const char *frameName(quint8 code);

// [code, argument, 0x00]
QByteArray command(quint8 code, quint8 argument = 0);

QByteArray timerStartFrame();
QByteArray timerStopFrame();
QByteArray timerResetFrame();
QByteArray saveInternalFrame();
QByteArray saveToChipCardFrame();
QByteArray requestConfigFrame();
QByteArray requestMasterSetupFrame();
QByteArray requestIdStringFrame();
// Module numbers count from 1; the wire carries (n - 1) in 8 bits.
QByteArray requestModuleSetupFrame(quint8 moduleNumber);
// Byte 5 has no meaning to the application and always goes out as 0x01.
QByteArray masterSetupFrame(bool autoCueReset, bool cueToCrm, bool autoComm, bool enableSetup);

} // namespace Protocol
