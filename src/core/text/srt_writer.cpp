#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "text_operations.h"
#include "document_writer.h"
#include "base/text_file.h"
#include "base/unicode.h"

namespace serinota {

namespace {

// An integer-valued double of any size as an exact decimal number, divided by `divisor`:
// the quotient's digits and the remainder. Base-10^9 limbs, most significant first.
std::pair<std::string, unsigned long long> divide_exactly(double whole, unsigned long long divisor) {
  int exponent = 0;
  const double fraction = std::frexp(whole, &exponent);  // whole = fraction * 2^exponent
  constexpr unsigned long long kBase = 1000000000ULL;
  auto mantissa = static_cast<unsigned long long>(std::ldexp(fraction, 53));
  exponent -= 53;                         // whole = mantissa * 2^exponent, exponent > 0 for the values that reach here
  std::vector<unsigned long long> limbs;  // least significant first while building
  for (; mantissa > 0; mantissa /= kBase) limbs.push_back(mantissa % kBase);
  for (; exponent > 0; exponent -= std::min(exponent, 30)) {
    const unsigned long long factor = 1ULL << std::min(exponent, 30);
    unsigned long long carry = 0;
    for (unsigned long long& limb : limbs) {
      const unsigned long long product = limb * factor + carry;
      limb = product % kBase;
      carry = product / kBase;
    }
    for (; carry > 0; carry /= kBase) limbs.push_back(carry % kBase);
  }
  std::string quotient;
  unsigned long long remainder = 0;
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    const unsigned long long current = remainder * kBase + *it;  // < divisor * 10^9: fits
    const unsigned long long digit = current / divisor;
    remainder = current % divisor;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, quotient.empty() ? "%llu" : "%09llu", digit);
    if (!(quotient.empty() && digit == 0)) quotient += buffer;
  }
  return {quotient.empty() ? "0" : quotient, remainder};
}

// The cues and line breaks, without the byte-order mark.
std::string srt_text(const std::vector<TranscriptSegment>& segments) {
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
    if (segment.speaker != TranscriptSegment::kNoSpeaker) content += "[" + speaker_name(segment.speaker) + "] ";
    content += text::trim_utf8(segment.text);
    content += '\n';
  }
  return content;
}

}  // namespace

std::string seconds_to_srt(double value) {
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  double rounded = std::nearbyint(value * 1000.0);
  if (!(rounded > 0.0) || std::isinf(rounded)) rounded = 0.0;  // negatives, NaN and infinity have no time
  std::string hours;
  unsigned long long rest = 0;
  if (rounded < 18446744073709551616.0) {  // 2^64: plain integers are exact
    const auto total = static_cast<unsigned long long>(rounded);
    hours = std::to_string(total / 3600000ULL);
    rest = total % 3600000ULL;
  } else {
    std::tie(hours, rest) = divide_exactly(rounded, 3600000ULL);
  }
  if (hours.size() < 2) hours.insert(0, 2 - hours.size(), '0');
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, ":%02llu:%02llu,%03llu", rest / 60000ULL, rest % 60000ULL / 1000ULL,
                rest % 1000ULL);
  return hours + buffer;
}

void write_srt(const std::vector<TranscriptSegment>& segments, const std::filesystem::path& output_path,
               files::Existing existing) {
  files::write_text_file(output_path, srt_text(segments), /*byte_order_mark=*/true, existing);
}

}  // namespace serinota
