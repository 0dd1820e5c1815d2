#include <cmath>
#include <cstdio>
#include <string>

#include "core.h"
#include "platform/text_file.h"
#include "text/unicode.h"

namespace serinota {

std::string seconds_to_srt(double value) {
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  double rounded = std::nearbyint(value * 1000.0);
  if (!(rounded > 0.0)) rounded = 0.0;           // negatives and NaN
  rounded = std::min(rounded, 9.0e18);           // keeps the integer fields representable
  const auto total = static_cast<unsigned long long>(rounded);
  const unsigned long long hours = total / 3600000ULL;
  const unsigned long long minutes = total % 3600000ULL / 60000ULL;
  const unsigned long long seconds = total % 60000ULL / 1000ULL;
  const unsigned long long millis = total % 1000ULL;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu,%03llu", hours, minutes, seconds, millis);
  return buffer;
}

void write_srt(const std::vector<TranscriptSegment>& segments, const std::filesystem::path& output_path) {
  std::string content;
  size_t number = 0;
  for (const TranscriptSegment& segment : segments) {
    if (number > 0) content.push_back('\n');
    ++number;
    content += std::to_string(number);
    content += '\n';
    content += seconds_to_srt(segment.start);
    content += " --> ";
    content += seconds_to_srt(segment.end);
    content += '\n';
    content += text::trim_utf8(segment.text);
    content += '\n';
  }
  platform::write_text_file(output_path, content, /*byte_order_mark=*/true);
}

}  // namespace serinota
