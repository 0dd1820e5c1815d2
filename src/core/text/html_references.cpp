#include "text/html_references.h"
#include "base/unicode.h"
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
template <class Char>
std::optional<std::u32string_view> lookup(std::basic_string_view<Char> name) {
  char ascii[40];
  if (name.size() >= sizeof ascii) return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    const char32_t c = code_point(name[i]);
    if (c >= 0x80) return std::nullopt;
    ascii[i] = static_cast<char>(c);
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
constexpr std::array<char32_t, 32> kC1Replacements = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Appends a reference's value; false when bytes cannot hold it (only ASCII goes into bytes).
bool append_value(std::u32string& out, std::u32string_view value) {
  out.append(value);
  return true;
}
bool append_value(std::string& out, std::u32string_view value) {
  for (char32_t c : value)
    if (c >= 0x80) return false;
  for (char32_t c : value) out.push_back(static_cast<char>(c));
  return true;
}

// The character of a numeric reference; some values give nothing.
std::u32string_view numeric_value(unsigned long long value, char32_t& storage) {
  if (value == 0)
    storage = 0xFFFD;
  else if (value == 0x0D)
    storage = 0x0D;
  else if (value >= 0x80 && value <= 0x9F)
    storage = kC1Replacements[value - 0x80];
  else if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
    storage = 0xFFFD;
  else {
    const auto c = static_cast<char32_t>(value);
    const bool dropped = (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
                         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
    if (dropped) return {};
    storage = c;
  }
  return std::u32string_view(&storage, 1);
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

// decode_html_references on code points, or on ASCII bytes; false when a reference's value
// is not ASCII and `out` is bytes.
template <class Char>
bool decode_references(std::basic_string_view<Char> text, std::basic_string<Char>& out, unsigned* produced) {
  using View = std::basic_string_view<Char>;
  out.clear();
  // The special characters of what references turned into: the rest was there before.
  auto note = [&](size_t from) {
    if (produced) *produced |= special_characters(View(out).substr(from));
  };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t amp = text.find(Char('&'), i);
    if (amp == View::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t p = amp + 1;

    if (p < n && text[p] == Char('#')) {
      const bool hex = p + 1 < n && (text[p + 1] == Char('x') || text[p + 1] == Char('X')) && p + 2 < n &&
                       hex_value(code_point(text[p + 2])) >= 0;
      const size_t digits_start = hex ? p + 2 : p + 1;
      size_t q = digits_start;
      unsigned long long value = 0;
      const int base = hex ? 16 : 10;
      while (q < n && (hex ? hex_value(code_point(text[q])) >= 0 : (text[q] >= Char('0') && text[q] <= Char('9')))) {
        value = std::min(kSaturated, value * base + static_cast<unsigned>(hex_value(code_point(text[q]))));
        ++q;
      }
      if (q == digits_start) {  // "&#" without digits is no reference
        out.push_back(Char('&'));
        i = p;
        continue;
      }
      if (q < n && text[q] == Char(';')) ++q;
      const size_t from = out.size();
      char32_t storage = 0;
      if (!append_value(out, numeric_value(value, storage))) return false;
      note(from);
      i = q;
      continue;
    }

    size_t q = p;
    while (q < n && q - p < 32 && is_name_char(code_point(text[q]))) ++q;
    if (q == p) {
      out.push_back(Char('&'));
      i = p;
      continue;
    }
    const bool semicolon = q < n && text[q] == Char(';');
    const size_t end = semicolon ? q + 1 : q;
    const View with_mark = text.substr(p, end - p);
    if (auto value = lookup(with_mark)) {
      const size_t from = out.size();
      if (!append_value(out, *value)) return false;
      note(from);
      i = end;
      continue;
    }
    // The longest leading part that is a legacy name (valid without ";"), at least two characters.
    bool decoded = false;
    for (size_t len = with_mark.size() - 1; len >= 2; --len) {
      if (auto value = lookup(with_mark.substr(0, len))) {
        const size_t from = out.size();
        if (!append_value(out, *value)) return false;
        note(from);
        out.append(with_mark.substr(len));
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      out.push_back(Char('&'));
      out.append(with_mark);
    }
    i = end;
  }
  return true;
}

}  // namespace

void decode_html_references(std::u32string_view text, std::u32string& out, unsigned* produced) {
  decode_references(text, out, produced);
}

bool decode_html_references_ascii(std::string_view text, std::string& out, unsigned* produced) {
  return decode_references(text, out, produced);
}

}  // namespace serinota::text
