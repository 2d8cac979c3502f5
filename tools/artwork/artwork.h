// The pieces of the artwork generator: drawing helpers shared by all
// pictures, and one function per picture.

#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QtGui/qrgb.h>

#include "lamptag.h"

namespace artwork {

// drawing.cpp

// Shapes are drawn into a coverage mask first and coloured afterwards, so
// anti-aliasing lives in the alpha channel only and every visible pixel keeps
// the exact colour. Premultiplied drawing would shift the colour at the edges.
QImage newMask(int width, int height);
QImage colourise(const QImage &mask, QRgb colour);

// The captions' typeface. Text is rendered through the system's font
// matching, so the generator refuses to run when the match is not exactly
// this family: a substitute would silently change every caption.
QFont captionFont();
bool captionFontInstalled();

QPainterPath textPath(const QString &text, const QFont &font);
// Scales a path uniformly so that it fills box as far as the aspect allows,
// centred, never taller than maxHeight.
QPainterPath fitted(const QPainterPath &path, const QRectF &box, qreal maxHeight = 1e9);

// lamps.cpp

inline constexpr int kLampWidth = LampTag::Picture.width();
inline constexpr int kLampHeight = LampTag::Picture.height();

// One drawing per lamp; its states differ only in colour.
struct LampState
{
    const char *suffix;
    QRgb colour;
};
inline constexpr LampState kLampStates[] = {
    {"active", qRgb(255, 0, 0)},
    {"inactive", qRgb(0, 0, 0)},
    // Unknown: as far from the black "off" as from the metal ground behind
    // it (about 3.5 : 1 contrast to each), so it reads as neither state;
    // its drawing also carries a blank tag for the program's words.
    {"unknown", qRgb(100, 100, 100)},
};

QImage lampMask(const QString &caption, bool muteSymbol);
// The tag across the lamp's lower edge that marks the unknown state, clear
// of the caption and the mute symbol.
inline constexpr QRectF kUnknownTag = LampTag::Body;
// The lamp's drawing with a blank tag: unknown is told from off by its
// shape, not only by its grey. The words ("no link", "not reported yet")
// are cut out of the tag by the program, in its language.
QImage unknownLampMask(const QImage &lamp);

// marks.cpp

QImage makerMark();
QImage wordMark();

// surfaces.cpp

QImage settingsIcon();
QImage brushedMetal();
// A Windows icon file holding one 256 x 256 image stored as PNG.
QByteArray icoFromPng(const QByteArray &png);

} // namespace artwork
