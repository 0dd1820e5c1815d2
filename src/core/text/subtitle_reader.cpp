#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core.h"
#include "platform/utf8_path.h"
#include "text/text_ops.h"
#include "text/unicode.h"

namespace serinota {
namespace {

using text::is_decimal_digit;
using text::is_space;

bool digits_at(std::u32string_view s, size_t pos, size_t count) {
  if (pos + count > s.size()) return false;
  for (size_t k = 0; k < count; ++k)
    if (!is_decimal_digit(s[pos + k])) return false;
  return true;
}

struct TimeEnds {
  std::array<size_t, 4> at{};
  size_t count = 0;
  void push_back(size_t end) { at[count++] = end; }
  bool empty() const { return count == 0; }
  size_t front() const { return at[0]; }
  const size_t* begin() const { return at.data(); }
  const size_t* end() const { return at.data() + count; }
};

// End positions of "\d{1,2}:\d{2}(?::\d{2})?[,.]\d{3}" at pos, in backtracking order.
TimeEnds time_ends(std::u32string_view s, size_t pos) {
  TimeEnds ends;
  for (size_t lead : {2u, 1u}) {
    if (!digits_at(s, pos, lead)) continue;
    size_t p = pos + lead;
    if (p >= s.size() || s[p] != U':' || !digits_at(s, p + 1, 2)) continue;
    p += 3;
    for (bool with_seconds : {true, false}) {
      size_t q = p;
      if (with_seconds) {
        if (q >= s.size() || s[q] != U':' || !digits_at(s, q + 1, 2)) continue;
        q += 3;
      }
      if (q < s.size() && (s[q] == U',' || s[q] == U'.') && digits_at(s, q + 1, 3)) ends.push_back(q + 4);
    }
  }
  return ends;
}

struct Timing {
  std::u32string_view start, end;
};

// The first match of the timing pattern anywhere in the line.
std::optional<Timing> find_timing(std::u32string_view line) {
  if (line.find(U"-->") == std::u32string_view::npos) return std::nullopt;
  for (size_t pos = 0; pos < line.size(); ++pos) {
    if (!is_decimal_digit(line[pos])) continue;
    for (size_t start_end : time_ends(line, pos)) {
      size_t p = start_end;
      while (p < line.size() && is_space(line[p])) ++p;
      if (line.substr(p, 3) != U"-->") continue;
      p += 3;
      while (p < line.size() && is_space(line[p])) ++p;
      const auto ends = time_ends(line, p);
      if (!ends.empty()) return Timing{line.substr(pos, start_end - pos), line.substr(p, ends.front() - p)};
    }
  }
  return std::nullopt;
}

double timestamp_seconds(std::u32string_view value) {
  std::vector<double> fields;
  std::string field;
  auto flush = [&] {
    double number = 0.0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), number);
    if (ec != std::errc() || ptr != field.data() + field.size() || field.empty())
      throw std::invalid_argument("Format waktu subtitle tidak dikenal.");
    fields.push_back(number);
    field.clear();
  };
  for (char32_t c : value) {
    if (c == U':') {
      flush();
    } else if (c == U',' || c == U'.') {
      field.push_back('.');
    } else {
      const int digit = text::decimal_digit_value(c);
      if (digit < 0) throw std::invalid_argument("Format waktu subtitle tidak dikenal.");
      field.push_back(static_cast<char>('0' + digit));
    }
  }
  flush();
  if (fields.size() == 2) return fields[0] * 60 + fields[1];
  if (fields.size() == 3) return fields[0] * 3600 + fields[1] * 60 + fields[2];
  throw std::invalid_argument("Format waktu subtitle tidak dikenal.");
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw std::runtime_error("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path_utf8(path) + "'");
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Gagal membaca file: '" + path.string() + "'");
  return std::move(buffer).str();
}

}  // namespace

namespace text {

std::vector<TranscriptSegment> parse_subtitle_text(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // CR LF and lone CR become LF. Done on bytes: neither byte occurs inside a UTF-8 sequence.
  std::string unified;
  unified.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t cr = bytes.find('\r', i);
    if (cr == std::string_view::npos) {
      unified.append(bytes.substr(i));
      break;
    }
    unified.append(bytes.substr(i, cr - i));
    unified.push_back('\n');
    i = cr + 1;
    if (i < bytes.size() && bytes[i] == '\n') ++i;
  }
  const std::u32string content = decode_utf8(unified);
  std::vector<std::u32string_view> lines;
  const std::u32string_view all(content);
  for (size_t start = 0;;) {
    const size_t lf = all.find(U'\n', start);
    lines.push_back(all.substr(start, lf == std::u32string_view::npos ? std::u32string_view::npos : lf - start));
    if (lf == std::u32string_view::npos) break;
    start = lf + 1;
  }

  std::vector<TranscriptSegment> segments;
  size_t i = 0;
  while (i < lines.size()) {
    const auto timing = find_timing(lines[i]);
    if (!timing) {
      ++i;
      continue;
    }
    const double start = timestamp_seconds(timing->start);
    const double end = timestamp_seconds(timing->end);
    std::u32string joined;
    ++i;
    for (; i < lines.size(); ++i) {
      if (trim(lines[i]).empty() || find_timing(lines[i])) break;
      if (!joined.empty()) joined.push_back(U' ');
      joined.append(lines[i]);
    }
    std::u32string cleaned = clean_subtitle_markup(joined);
    if (!cleaned.empty()) segments.push_back({start, end, encode_utf8(cleaned)});
  }
  return segments;
}

}  // namespace text

std::vector<TranscriptSegment> parse_subtitle_file(const std::filesystem::path& path) {
  return text::parse_subtitle_text(read_file_bytes(path));
}

double subtitle_timestamp_to_seconds(std::string_view value) {
  return timestamp_seconds(text::decode_utf8(value));
}

}  // namespace serinota
