// Numbers in texts that travel between devices or live in files: "." is the decimal separator
// whatever the device's region settings, and the whole text must be the number.
#pragma once

#include <string>
#include <string_view>

namespace Engine {

// A finite float written in decimal (as "%g" or the shortest round-trip form writes it).
bool ParseFloat(std::string_view text, float& out);
// A decimal integer in int's range.
bool ParseInt(std::string_view text, int& out);
// A number as a person writes it in a message: "5", "0.25", "86400" (six significant digits at
// most, no trailing zeros, "." as the decimal separator).
std::string NumberText(double v);

}  // namespace Engine
