#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

namespace serinota {

// A fraction as a whole percentage; an exact half goes to the even neighbour.
inline std::string percent_text(double fraction) {
  return std::to_string(static_cast<long long>(std::nearbyint(fraction * 100.0)));
}

// Paths as UTF-8 text and back, on every platform.
inline std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path utf8_path(std::string_view s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

}  // namespace serinota
