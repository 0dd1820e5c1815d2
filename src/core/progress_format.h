#pragma once

#include <cmath>
#include <string>

namespace serinota {

// A fraction as a whole percentage; an exact half goes to the even neighbour.
inline std::string percent_text(double fraction) {
  return std::to_string(static_cast<long long>(std::nearbyint(fraction * 100.0)));
}

}  // namespace serinota
