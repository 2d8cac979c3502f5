#pragma once

#include <QtGlobal>

class QCheckBox;

// A check box standing for one byte of a setup file: 0 off, 1 on, and any
// other value partly checked, that value kept (and told in the tool tip)
// until the box is clicked, which makes it off or on like any box.
namespace KeptByteBox {

// Shows value without a signal: nothing is sent for a byte only shown.
void show(QCheckBox *box, quint8 value);
// After a click: a box that kept another value is off or on from now on.
void settleClicked(QCheckBox *box);
// The byte the box stands for: kept while it is partly checked.
quint8 byte(const QCheckBox *box, quint8 kept);

} // namespace KeptByteBox
