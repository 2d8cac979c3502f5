#pragma once

#include <QRectF>
#include <QSize>

// Where a lamp picture's unknown state carries its tag: a solid body
// across the lower edge, left blank by the artwork. The program cuts the
// tag's words out of it at run time, in the window's language, so the
// words are never baked into the picture.
namespace LampTag {

inline constexpr QSize Picture(440, 280);
inline constexpr QRectF Body(90, 200, 260, 80);
// The words stay this far inside the body.
inline constexpr QRectF Words = Body.adjusted(20, 12, -20, -12);

} // namespace LampTag
