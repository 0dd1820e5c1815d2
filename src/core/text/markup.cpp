#include <array>

#include "core.h"
#include "text/html_references.h"
#include "text/text_ops.h"
#include "text/unicode.h"

namespace serinota::text {
namespace {

// WebVTT inline timestamp "<dd:dd:dd.ddd>" starting at i.
bool inline_timestamp_at(std::u32string_view s, size_t i) {
  static constexpr std::u32string_view shape = U"<dd:dd:dd.ddd>";
  if (i + shape.size() > s.size()) return false;
  for (size_t k = 0; k < shape.size(); ++k) {
    const char32_t c = s[i + k];
    if (shape[k] == U'd' ? !is_decimal_digit(c) : c != shape[k]) return false;
  }
  return true;
}

std::u32string remove_inline_timestamps(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == U'<' && inline_timestamp_at(s, i)) {
      out.push_back(U' ');
      i += 14;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Replaces every `open` [prefix] one-or-more-non-`close` `close` by a space. Linear: the
// closing character is searched once per match attempt and a miss ends the scan.
std::u32string remove_delimited(std::u32string_view s, std::u32string_view opener, char32_t close) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = s.find(opener, i);
    if (at == std::u32string_view::npos) break;
    const size_t body = at + opener.size();
    const size_t closing = s.find(close, body);
    if (closing == std::u32string_view::npos) break;
    if (closing == body) {  // nothing between: no match here
      out.append(s.substr(i, at + 1 - i));
      i = at + 1;
      continue;
    }
    out.append(s.substr(i, at - i));
    out.push_back(U' ');
    i = closing + 1;
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

std::u32string replace_all(std::u32string_view s, std::u32string_view what, std::u32string_view with) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t at = s.find(what); at != std::u32string_view::npos; at = s.find(what, i)) {
    out.append(s.substr(i, at - i));
    out.append(with);
    i = at + what.size();
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace

unsigned special_characters(std::u32string_view text) {
  static constexpr auto kAscii = [] {
    std::array<unsigned char, 128> flags{};
    flags['&'] = kAmpersand;
    flags['<'] = kLessThan;
    flags['{'] = kBrace;
    flags['['] = kBracket;
    flags['('] = kParenthesis;
    return flags;
  }();
  unsigned found = 0;
  for (char32_t c : text) {
    if (c < 0x80) {
      found |= kAscii[c];
    } else {
      found |= kBeyondAscii;
      if (c == U'♪') found |= kMusicNote;
    }
  }
  return found;
}

unsigned clean_subtitle_markup_in_place(std::u32string& text, unsigned found) {
  // Each step only matters when its opening character is there; most cues have none.
  if (found & (kAmpersand | kLessThan | kBrace)) {
    if (found & kAmpersand) {
      text = decode_html_references(text);
      found = special_characters(text);  // "&lt;" may have made a tag
    }
    if (found & kLessThan) {
      text = remove_inline_timestamps(text);
      text = remove_delimited(text, U"<", U'>');
    }
    if (found & kBrace) text = remove_delimited(text, U"{\\", U'}');
    if (found & kAmpersand) text = replace_all(text, U"&nbsp;", U" ");
    found = special_characters(text);
  }
  normalize_whitespace_in_place(text);
  return found;
}

std::u32string clean_subtitle_markup(std::u32string_view value) {
  std::u32string text(value);
  clean_subtitle_markup_in_place(text, special_characters(text));
  return text;
}

}  // namespace serinota::text

namespace serinota {

std::string clean_subtitle_markup(std::string_view value) {
  return text::encode_utf8(text::clean_subtitle_markup(text::decode_utf8(value)));
}

}  // namespace serinota
