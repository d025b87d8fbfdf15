// Numbers in texts that travel between devices or live in files: "." is the decimal separator
// whatever the device's region settings, and the whole text must be the number.
#pragma once

#include <string_view>

namespace Engine {

// A finite float written in decimal (as "%g" or the shortest round-trip form writes it).
bool ParseFloat(std::string_view text, float& out);
// A decimal integer in int's range.
bool ParseInt(std::string_view text, int& out);

}  // namespace Engine
