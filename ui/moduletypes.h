#pragma once

#include <QString>

#include <array>

// The module types the window names and offers: one table, so the
// comparison and the new setup's choices never call a type two names.
namespace ModuleTypes {

// What a new setup can put in a place; 0 is an empty place.
inline constexpr std::array<int, 4> Choices{0, 1, 2, 3};

// A module type as the operator reads it: "No module", "Type 2 module".
QString name(int type);

} // namespace ModuleTypes
