// The wall-clock time in the computer's time zone, on every platform.
#pragma once

#include <ctime>
#include <string>

namespace serinota {

inline std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  return t;
}

// Now in strftime's `format` ("%Y-%m-%d %H:%M:%S").
inline std::string local_now_text(const char* format) {
  const std::tm t = local_now();
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &t));
}

}  // namespace serinota
