#include <array>
#include <initializer_list>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "text_operations.h"
#include "base/file.h"
#include "base/utf8_path.h"
#include "text/text_ops.h"
#include "base/unicode.h"

namespace serinota {
namespace {

// The scanners below read a line held as code points, or as bytes when the line is pure ASCII,
// so that most lines are never decoded.
using text::code_point;
template <class Char>
bool digit(Char c) {
  return text::is_decimal_digit(code_point(c));
}
template <class Char>
bool space(Char c) {
  return text::is_space(code_point(c));
}

template <class Char>
using View = std::basic_string_view<Char>;

template <class Char>
bool digits_at(View<Char> s, size_t pos, size_t count) {
  if (pos + count > s.size()) return false;
  for (size_t k = 0; k < count; ++k)
    if (!digit(s[pos + k])) return false;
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
template <class Char>
TimeEnds time_ends(View<Char> s, size_t pos) {
  TimeEnds ends;
  for (size_t lead : {2u, 1u}) {
    if (!digits_at(s, pos, lead)) continue;
    size_t p = pos + lead;
    if (p >= s.size() || s[p] != Char(':') || !digits_at(s, p + 1, 2)) continue;
    p += 3;
    for (bool with_seconds : {true, false}) {
      size_t q = p;
      if (with_seconds) {
        if (q >= s.size() || s[q] != Char(':') || !digits_at(s, q + 1, 2)) continue;
        q += 3;
      }
      if (q < s.size() && (s[q] == Char(',') || s[q] == Char('.')) && digits_at(s, q + 1, 3)) ends.push_back(q + 4);
    }
  }
  return ends;
}

template <class Char>
struct Timing {
  View<Char> start, end;
};

template <class Char>
bool has_arrow(View<Char> line) {
  for (size_t i = 0; i + 2 < line.size(); ++i)
    if (line[i] == Char('-') && line[i + 1] == Char('-') && line[i + 2] == Char('>')) return true;
  return false;
}

// The first match of the timing pattern anywhere in the line.
template <class Char>
std::optional<Timing<Char>> find_timing(View<Char> line) {
  if (!has_arrow(line)) return std::nullopt;
  for (size_t pos = 0; pos < line.size(); ++pos) {
    if (!digit(line[pos])) continue;
    for (size_t start_end : time_ends(line, pos)) {
      size_t p = start_end;
      while (p < line.size() && space(line[p])) ++p;
      if (p + 3 > line.size() || line[p] != Char('-') || line[p + 1] != Char('-') || line[p + 2] != Char('>')) continue;
      p += 3;
      while (p < line.size() && space(line[p])) ++p;
      const auto ends = time_ends(line, p);
      if (!ends.empty()) return Timing<Char>{line.substr(pos, start_end - pos), line.substr(p, ends.front() - p)};
    }
  }
  return std::nullopt;
}

// A field of digits with at most one ".", as the nearest double. A short field is one exact
// integer divided by an exact power of ten, which IEEE division rounds correctly: the same
// value a full decimal parser gives, without its cost.
double decimal_number(std::string_view field) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (field.size() <= 16) {
    std::uint64_t digits = 0;
    size_t points = 0;
    size_t point = 0;
    for (size_t k = 0; k < field.size(); ++k) {
      if (field[k] == '.') {
        ++points;
        point = k;
      } else {
        digits = digits * 10 + static_cast<std::uint64_t>(field[k] - '0');
      }
    }
    if (points == 0 && digits < (1ULL << 53)) return static_cast<double>(digits);
    const bool plain = points == 1 && point > 0 && point + 1 < field.size();
    const size_t decimals = points == 0 ? 0 : field.size() - point - 1;
    if (plain && digits < (1ULL << 53)) return static_cast<double>(digits) / kPowersOfTen[decimals];
  }
  double number = 0.0;
  const char* end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data(), end, number);
  if (ec != std::errc() || ptr != end) throw std::invalid_argument("Format waktu subtitle tidak dikenal.");
  return number;
}

// The two shapes nearly every file uses, "01:02:03.456" and "02:03.456", read at fixed places;
// nothing for any other shape, which the general reading below takes.
std::optional<double> common_timestamp_seconds(std::string_view value) {
  auto d = [&](size_t k) { return static_cast<unsigned>(value[k] - '0'); };
  auto is_digit_at = [&](std::initializer_list<size_t> places) {
    for (size_t k : places)
      if (value[k] < '0' || value[k] > '9') return false;
    return true;
  };
  auto is_point = [](char c) { return c == '.' || c == ','; };
  if (value.size() == 12 && value[2] == ':' && value[5] == ':' && is_point(value[8]) &&
      is_digit_at({0, 1, 3, 4, 6, 7, 9, 10, 11})) {
    const double seconds = static_cast<double>((d(6) * 10 + d(7)) * 1000 + d(9) * 100 + d(10) * 10 + d(11)) / 1000.0;
    return static_cast<double>(d(0) * 10 + d(1)) * 3600 + static_cast<double>(d(3) * 10 + d(4)) * 60 + seconds;
  }
  if (value.size() == 9 && value[2] == ':' && is_point(value[5]) && is_digit_at({0, 1, 3, 4, 6, 7, 8})) {
    const double seconds = static_cast<double>((d(3) * 10 + d(4)) * 1000 + d(6) * 100 + d(7) * 10 + d(8)) / 1000.0;
    return static_cast<double>(d(0) * 10 + d(1)) * 60 + seconds;
  }
  return std::nullopt;
}

template <class Char>
double timestamp_seconds(View<Char> value) {
  if constexpr (std::is_same_v<Char, char>) {
    if (const auto seconds = common_timestamp_seconds(value)) return *seconds;
  }
  std::array<double, 4> fields{};
  size_t count = 0;
  char field[24];  // longer fields, never in a timing line, take the string below
  size_t length = 0;
  std::string long_field;
  auto put = [&](char c) {
    if (length < sizeof field) {
      field[length++] = c;
      return;
    }
    if (long_field.empty()) long_field.assign(field, length);
    long_field.push_back(c);
  };
  auto flush = [&] {
    if (length == 0 || count == fields.size()) throw std::invalid_argument("Format waktu subtitle tidak dikenal.");
    fields[count++] =
        decimal_number(long_field.empty() ? std::string_view(field, length) : std::string_view(long_field));
    length = 0;
    long_field.clear();
  };
  for (Char c : value) {
    if (c == Char(':')) {
      flush();
    } else if (c == Char(',') || c == Char('.')) {
      put('.');
    } else {
      const int value_of_digit = text::decimal_digit_value(code_point(c));
      if (value_of_digit < 0) throw std::invalid_argument("Format waktu subtitle tidak dikenal.");
      put(static_cast<char>('0' + value_of_digit));
    }
  }
  flush();
  if (count == 2) return fields[0] * 60 + fields[1];
  if (count == 3) return fields[0] * 3600 + fields[1] * 60 + fields[2];
  throw std::invalid_argument("Format waktu subtitle tidak dikenal.");
}

template <class Char>
bool blank(View<Char> line) {
  for (Char c : line)
    if (!space(c)) return false;
  return true;
}

// What the reader needs to know of a line's bytes, found in the one scan that finds its end.
struct LineFacts {
  bool ascii = true;
  bool blank = true;   // only meaningful when ascii
  bool arrow = false;  // "-->"; only meaningful when ascii
};

bool ascii_bytes(std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes.data() + i, 8);
    if (eight & 0x8080808080808080ULL) return false;
  }
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

// One line of the file: its bytes, and its code points when it is not pure ASCII.
class Line {
 public:
  void set(std::string_view bytes, const LineFacts& facts) {
    bytes_ = bytes;
    ascii_ = facts.ascii;
    if (ascii_) {
      blank_ = facts.blank;
      arrow_ = facts.arrow;
    } else {
      text::decode_utf8_into(bytes, decoded_);
      blank_ = serinota::blank<char32_t>(decoded_);
      arrow_ = has_arrow<char32_t>(decoded_);
    }
  }
  bool blank() const { return blank_; }
  bool has_timing() const {
    if (!arrow_) return false;  // most lines: no timing without "-->"
    return ascii_ ? find_timing<char>(bytes_).has_value() : find_timing<char32_t>(decoded_).has_value();
  }
  // The cue's start and end; nothing when the line holds no timing.
  std::optional<std::pair<double, double>> times() const {
    if (!arrow_) return std::nullopt;
    if (ascii_) {
      const auto timing = find_timing<char>(bytes_);
      if (!timing) return std::nullopt;
      return std::pair{timestamp_seconds<char>(timing->start), timestamp_seconds<char>(timing->end)};
    }
    const auto timing = find_timing<char32_t>(decoded_);
    if (!timing) return std::nullopt;
    return std::pair{timestamp_seconds<char32_t>(timing->start), timestamp_seconds<char32_t>(timing->end)};
  }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
  bool ascii_ = true;
  bool blank_ = true;
  bool arrow_ = false;
  std::u32string decoded_;
};

// Lines of the content, ended by LF, CR LF or a lone CR; the last one may have no end.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : rest_(bytes) {}
  bool next(Line& line) {
    if (done_) return false;
    const char* const s = rest_.data();
    const size_t n = rest_.size();
    // The line's end with the library's vector search, then its facts in a plain loop.
    const void* lf = std::memchr(s, '\n', n);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - s) : n;
    if (const void* cr = std::memchr(s, '\r', end)) end = static_cast<size_t>(static_cast<const char*>(cr) - s);
    const std::string_view bytes(s, end);
    LineFacts facts;
    facts.ascii = ascii_bytes(bytes);
    facts.blank = serinota::blank<char>(bytes);  // stops at the first other character
    for (size_t at = bytes.find('>'); at != std::string_view::npos && !facts.arrow; at = bytes.find('>', at + 1))
      facts.arrow = at >= 2 && bytes[at - 1] == '-' && bytes[at - 2] == '-';
    if (end == n) {
      line.set(rest_, facts);
      done_ = true;
      return true;
    }
    line.set(rest_.substr(0, end), facts);
    const size_t skip = s[end] == '\r' && end + 1 < n && s[end + 1] == '\n' ? 2 : 1;
    rest_.remove_prefix(end + skip);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

std::string read_file_bytes(const std::filesystem::path& path) {
  files::File file = files::File::open(path, files::FileMode::read);
  std::string bytes;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  bytes.resize(ec ? 0 : static_cast<size_t>(size));
  // Straight into the string; a file that grew meanwhile is read on to its end.
  size_t filled = 0;
  for (size_t n; filled < bytes.size() && (n = file.read(bytes.data() + filled, bytes.size() - filled, ec)) > 0;)
    filled += n;
  bytes.resize(filled);
  char buffer[1 << 16];
  for (size_t n; !ec && (n = file.read(buffer, sizeof buffer, ec)) > 0;) bytes.append(buffer, n);
  if (ec) throw std::runtime_error("Gagal membaca file: '" + path_utf8(path) + "'");
  return bytes;
}

}  // namespace

namespace text {

std::vector<TranscriptSegment> parse_subtitle_text(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::vector<TranscriptSegment> segments;
  LineReader lines(bytes);
  Line line;
  auto advance = [&] { return lines.next(line); };
  std::string joined, cue_bytes;
  std::u32string cue;
  bool more = advance();
  while (more) {
    const auto times = line.times();
    more = advance();
    if (!times) continue;
    // The cue's text: the following lines up to a blank line or the next timing line, which
    // the outer loop then reads again.
    joined.clear();
    unsigned special = 0;
    for (; more && !line.blank() && !line.has_timing(); more = advance()) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(line.bytes());
      special |= special_characters(line.bytes());
    }
    // Most cues are ASCII: cleaned as bytes, they need no decoding and no encoding.
    cue_bytes = joined;
    if (clean_ascii_markup_in_place(cue_bytes, special)) {
      if (!cue_bytes.empty()) segments.push_back({times->first, times->second, std::move(cue_bytes)});
      continue;
    }
    // Lines end at ASCII bytes, which never stand inside a UTF-8 sequence: decoding the joined
    // bytes gives what decoding each line would.
    decode_utf8_into(joined, cue);
    clean_subtitle_markup_in_place(cue, special, /*report=*/false);
    if (!cue.empty()) segments.push_back({times->first, times->second, encode_utf8(cue)});
  }
  return segments;
}

}  // namespace text

std::vector<TranscriptSegment> parse_subtitle_file(const std::filesystem::path& path) {
  return text::parse_subtitle_text(read_file_bytes(path));
}

double subtitle_timestamp_to_seconds(std::string_view value) {
  const std::u32string decoded = text::decode_utf8(value);
  return timestamp_seconds<char32_t>(decoded);
}

}  // namespace serinota
