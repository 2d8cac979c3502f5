#pragma once

#include <QCoreApplication>
#include <QStyle>
#include <QWidget>

// Windows that draw their own light ground (the brushed metal, the About
// box's white) keep the style's light palette whatever colours the desktop
// prefers, or their texts would turn light on light. Style sheets stop
// palettes from reaching child widgets unless this attribute is set.
inline void useOwnLightPalette(QWidget *window)
{
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    window->setPalette(window->style()->standardPalette());
}

// Widgets made after the window got its palette do not inherit it while a
// style sheet is in force; they are given it when they are made.
inline void takeWindowPalette(QWidget *child)
{
    child->setPalette(child->window()->palette());
}
