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

// Every step below only shortens the text, so it writes into the text's own buffer behind the
// position it reads.

void remove_inline_timestamps(std::u32string& s) {
  size_t o = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == U'<' && inline_timestamp_at(s, i)) {
      s[o++] = U' ';
      i += 14;
    } else {
      s[o++] = s[i++];
    }
  }
  s.resize(o);
}

// Moves s[from, from + count) to s[to...], to <= from; returns the new write position.
size_t move_back(std::u32string& s, size_t to, size_t from, size_t count) {
  std::char_traits<char32_t>::move(s.data() + to, s.data() + from, count);
  return to + count;
}

// Replaces every `open` [prefix] one-or-more-non-`close` `close` by a space. Linear: the
// closing character is searched once per match attempt and a miss ends the scan.
void remove_delimited(std::u32string& s, std::u32string_view opener, char32_t close) {
  const std::u32string_view view(s);
  size_t o = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = view.find(opener, i);
    if (at == std::u32string_view::npos) break;
    const size_t body = at + opener.size();
    const size_t closing = view.find(close, body);
    if (closing == std::u32string_view::npos) break;
    if (closing == body) {  // nothing between: no match here
      o = move_back(s, o, i, at + 1 - i);
      i = at + 1;
      continue;
    }
    o = move_back(s, o, i, at - i);
    s[o++] = U' ';
    i = closing + 1;
  }
  if (i < s.size()) o = move_back(s, o, i, s.size() - i);
  s.resize(o);
}

// Replaces every "&nbsp;" by a space.
void replace_nbsp(std::u32string& s) {
  static constexpr std::u32string_view what = U"&nbsp;";
  const std::u32string_view view(s);
  size_t o = 0;
  size_t i = 0;
  for (size_t at = view.find(what); at != std::u32string_view::npos; at = view.find(what, i)) {
    o = move_back(s, o, i, at - i);
    s[o++] = U' ';
    i = at + what.size();
  }
  o = move_back(s, o, i, s.size() - i);
  s.resize(o);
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

unsigned clean_subtitle_markup_in_place(std::u32string& text, unsigned found, bool report) {
  // Each step only matters when its opening character is there; most cues have none.
  if (found & (kAmpersand | kLessThan | kBrace)) {
    if (found & kAmpersand) {
      thread_local std::u32string decoded;
      unsigned produced = 0;
      decode_html_references(text, decoded, &produced);
      text.swap(decoded);
      found |= produced;  // "&lt;" may have made a tag
    }
    if (found & kLessThan) {
      remove_inline_timestamps(text);
      remove_delimited(text, U"<", U'>');
    }
    if (found & kBrace) remove_delimited(text, U"{\\", U'}');
    if (found & kAmpersand) replace_nbsp(text);
    found = report ? special_characters(text) : 0;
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
