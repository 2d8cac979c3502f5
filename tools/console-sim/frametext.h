#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How the simulator writes frames and state into its log and its status.
namespace FrameText {

// "93 04 01", upper case.
QString hex(const QByteArray &bytes);
// The protocol's name of a frame code, or "unknown type 0xNN".
QString typeName(quint8 type);
QString onOff(bool on);
// "options on: 1 7 23", counting options from 1; "no option on".
QString optionsOn(const quint8 *options);
// The four master settings the application shows, from the 5 payload bytes.
QString masterText(const quint8 *master);
// The 16 module types, comma-separated as --types takes them.
QString typesText(const quint8 *types);
// Name and meaning of one complete frame.
QString describe(const quint8 *frame, int length);
// Bytes that make up exactly one frame, as the application would cut them.
bool isOneFrame(const QByteArray &bytes);

} // namespace FrameText
