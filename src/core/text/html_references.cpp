#include "text/html_references.h"
#include "text/text_ops.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace serinota::text {
namespace {

struct NamedReference {
  const char* name;
  const char32_t* value;
};

constexpr NamedReference kNamedReferences[] = {
#include "html_entities.inc"
};

// Names are compared as code-point sequences with their length: U+0000 is a name character
// like any other, never the end of a name.
std::optional<std::u32string_view> lookup(std::u32string_view name) {
  char ascii[40];
  if (name.size() >= sizeof ascii) return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] >= 0x80) return std::nullopt;
    ascii[i] = static_cast<char>(name[i]);
  }
  const std::string_view key(ascii, name.size());
  if (key.empty()) return std::nullopt;
  // The references subtitles nearly always use, before any search.
  static constexpr std::pair<std::string_view, std::u32string_view> kCommon[] = {
      {"amp;", U"&"}, {"lt;", U"<"}, {"gt;", U">"}, {"quot;", U"\""}, {"nbsp;", U"\u00A0"}};
  for (const auto& [common, value] : kCommon)
    if (key == common) return value;
  // The names that share the key's first character, found once for the whole table.
  struct Index {
    std::array<std::string_view, std::size(kNamedReferences)> names;
    std::array<std::pair<size_t, size_t>, 128> by_first{};
  };
  static const Index index = [] {
    Index built;
    for (size_t k = 0; k < std::size(kNamedReferences); ++k) {
      built.names[k] = kNamedReferences[k].name;
      auto& range = built.by_first[static_cast<unsigned char>(built.names[k][0]) & 0x7F];
      if (range.second == 0) range.first = k;
      range.second = k + 1;
    }
    return built;
  }();
  const auto [first, last] = index.by_first[static_cast<unsigned char>(key[0])];
  const auto begin = index.names.begin() + static_cast<long>(first);
  const auto end = index.names.begin() + static_cast<long>(last);
  const auto it = std::lower_bound(begin, end, key);
  if (it == end || *it != key) return std::nullopt;
  return std::u32string_view(kNamedReferences[static_cast<size_t>(it - index.names.begin())].value);
}

// Windows-1252 for the C1 range, as the HTML standard replaces those numeric references.
constexpr std::array<char32_t, 32> kC1Replacements = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Appends the character of a numeric reference; some values give nothing.
void append_numeric(std::u32string& out, unsigned long long value) {
  if (value == 0) { out.push_back(0xFFFD); return; }
  if (value == 0x0D) { out.push_back(0x0D); return; }
  if (value >= 0x80 && value <= 0x9F) { out.push_back(kC1Replacements[value - 0x80]); return; }
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) { out.push_back(0xFFFD); return; }
  const auto c = static_cast<char32_t>(value);
  const bool dropped = (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
                       (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
  if (!dropped) out.push_back(c);
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_name_char(char32_t c) {
  return c != '\t' && c != '\n' && c != '\f' && c != ' ' && c != '<' && c != '&' && c != '#' && c != ';';
}

constexpr unsigned long long kSaturated = 0x110000;  // anything above the last code point

}  // namespace

std::u32string decode_html_references(std::u32string_view text) {
  std::u32string out;
  decode_html_references(text, out);
  return out;
}

void decode_html_references(std::u32string_view text, std::u32string& out, unsigned* produced) {
  out.clear();
  // The special characters of what references turned into: the rest was there before.
  auto note = [&](size_t from) {
    if (produced) *produced |= special_characters(std::u32string_view(out).substr(from));
  };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t amp = text.find(U'&', i);
    if (amp == std::u32string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t p = amp + 1;

    if (p < n && text[p] == U'#') {
      const bool hex = p + 1 < n && (text[p + 1] == U'x' || text[p + 1] == U'X') && p + 2 < n && hex_value(text[p + 2]) >= 0;
      const size_t digits_start = hex ? p + 2 : p + 1;
      size_t q = digits_start;
      unsigned long long value = 0;
      const int base = hex ? 16 : 10;
      while (q < n && (hex ? hex_value(text[q]) >= 0 : (text[q] >= '0' && text[q] <= '9'))) {
        value = std::min(kSaturated, value * base + static_cast<unsigned>(hex_value(text[q])));
        ++q;
      }
      if (q == digits_start) {  // "&#" without digits is no reference
        out.push_back(U'&');
        i = p;
        continue;
      }
      if (q < n && text[q] == U';') ++q;
      const size_t from = out.size();
      append_numeric(out, value);
      note(from);
      i = q;
      continue;
    }

    size_t q = p;
    while (q < n && q - p < 32 && is_name_char(text[q])) ++q;
    if (q == p) {
      out.push_back(U'&');
      i = p;
      continue;
    }
    const bool semicolon = q < n && text[q] == U';';
    const size_t end = semicolon ? q + 1 : q;
    const std::u32string_view with_mark = text.substr(p, end - p);
    if (auto value = lookup(with_mark)) {
      const size_t from = out.size();
      out.append(*value);
      note(from);
      i = end;
      continue;
    }
    // The longest leading part that is a legacy name (valid without ";"), at least two characters.
    bool decoded = false;
    for (size_t len = with_mark.size() - 1; len >= 2; --len) {
      if (auto value = lookup(with_mark.substr(0, len))) {
        const size_t from = out.size();
        out.append(*value);
        note(from);
        out.append(with_mark.substr(len));
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      out.push_back(U'&');
      out.append(with_mark);
    }
    i = end;
  }
}

}  // namespace serinota::text
