// Paths as UTF-8 text and back, the same on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace serinota {

inline std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path utf8_path(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// A path as text for people: a name whose bytes are not UTF-8 (possible on Linux) shows U+FFFD
// where they fail, so messages, titles and documents always hold valid UTF-8.
std::string path_for_display(const std::filesystem::path& path);

}  // namespace serinota
