#include <array>

#include "core.h"
#include "text/html_references.h"
#include "text/text_ops.h"
#include "base/unicode.h"

namespace serinota::text {
namespace {

// The steps work on code points, or on the bytes of pure ASCII text, where a byte is a character.
bool digit_at(std::u32string_view s, size_t i) { return is_decimal_digit(s[i]); }
bool digit_at(std::string_view s, size_t i) { return s[i] >= '0' && s[i] <= '9'; }

// WebVTT inline timestamp "<dd:dd:dd.ddd>" starting at i.
template <class Char>
bool inline_timestamp_at(std::basic_string_view<Char> s, size_t i) {
  static constexpr std::string_view shape = "<dd:dd:dd.ddd>";
  if (i + shape.size() > s.size()) return false;
  for (size_t k = 0; k < shape.size(); ++k)
    if (shape[k] == 'd' ? !digit_at(s, i + k) : s[i + k] != Char(shape[k])) return false;
  return true;
}

// Every step below only shortens the text, so it writes into the text's own buffer behind the
// position it reads.

template <class Char>
void remove_inline_timestamps(std::basic_string<Char>& s) {
  const std::basic_string_view<Char> view(s);
  size_t o = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == Char('<') && inline_timestamp_at(view, i)) {
      s[o++] = Char(' ');
      i += 14;
    } else {
      s[o++] = s[i++];
    }
  }
  s.resize(o);
}

// Moves s[from, from + count) to s[to...], to <= from; returns the new write position.
template <class Char>
size_t move_back(std::basic_string<Char>& s, size_t to, size_t from, size_t count) {
  std::char_traits<Char>::move(s.data() + to, s.data() + from, count);
  return to + count;
}

// Replaces every `open` [prefix] one-or-more-non-`close` `close` by a space. Linear: the
// closing character is searched once per match attempt and a miss ends the scan.
template <class Char>
void remove_delimited(std::basic_string<Char>& s, std::basic_string_view<Char> opener, Char close) {
  using View = std::basic_string_view<Char>;
  const View view(s);
  size_t o = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = view.find(opener, i);
    if (at == View::npos) break;
    const size_t body = at + opener.size();
    const size_t closing = view.find(close, body);
    if (closing == View::npos) break;
    if (closing == body) {  // nothing between: no match here
      o = move_back(s, o, i, at + 1 - i);
      i = at + 1;
      continue;
    }
    o = move_back(s, o, i, at - i);
    s[o++] = Char(' ');
    i = closing + 1;
  }
  if (i < s.size()) o = move_back(s, o, i, s.size() - i);
  s.resize(o);
}

// Replaces every "&nbsp;" by a space.
template <class Char>
void replace_nbsp(std::basic_string<Char>& s) {
  using View = std::basic_string_view<Char>;
  static constexpr Char what_chars[] = {Char('&'), Char('n'), Char('b'), Char('s'), Char('p'), Char(';')};
  const View what(what_chars, 6);
  const View view(s);
  size_t o = 0;
  size_t i = 0;
  for (size_t at = view.find(what); at != View::npos; at = view.find(what, i)) {
    o = move_back(s, o, i, at - i);
    s[o++] = Char(' ');
    i = at + what.size();
  }
  o = move_back(s, o, i, s.size() - i);
  s.resize(o);
}

// normalize_whitespace on ASCII bytes, in place.
void normalize_ascii_whitespace(std::string& s) {
  size_t o = 0;
  bool pending = false;
  for (char c : s) {
    if (is_space(static_cast<unsigned char>(c))) {
      pending = o != 0;
      continue;
    }
    if (pending) s[o++] = ' ';
    pending = false;
    s[o++] = c;
  }
  s.resize(o);
}

// The steps after reference decoding, on either kind of text.
template <class Char>
void remove_tags(std::basic_string<Char>& text, unsigned found) {
  static constexpr Char less[] = {Char('<')};
  static constexpr Char brace[] = {Char('{'), Char('\\')};
  if (found & kLessThan) {
    remove_inline_timestamps(text);
    remove_delimited(text, std::basic_string_view<Char>(less, 1), Char('>'));
  }
  if (found & kBrace) remove_delimited(text, std::basic_string_view<Char>(brace, 2), Char('}'));
  if (found & kAmpersand) replace_nbsp(text);
}

}  // namespace

// Per byte: the special character it is; a byte beyond ASCII counts as every character beyond it.
constexpr auto kSpecialBytes = [] {
  std::array<unsigned char, 256> flags{};
  for (unsigned b = 0x80; b < 256; ++b) flags[b] = kBeyondAscii | kMusicNote;
  flags['&'] = kAmpersand;
  flags['<'] = kLessThan;
  flags['{'] = kBrace;
  flags['['] = kBracket;
  flags['('] = kParenthesis;
  return flags;
}();

unsigned special_characters(std::u32string_view text) {
  unsigned found = 0;
  for (char32_t c : text) {
    if (c < 0x80) {
      found |= kSpecialBytes[c];
    } else {
      found |= kBeyondAscii;
      if (c == U'♪') found |= kMusicNote;
    }
  }
  return found;
}

unsigned special_characters(std::string_view bytes) {
  unsigned found = 0;
  for (char c : bytes) found |= kSpecialBytes[static_cast<unsigned char>(c)];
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
    remove_tags(text, found);
    found = report ? special_characters(text) : 0;
  }
  normalize_whitespace_in_place(text);
  return found;
}

bool clean_ascii_markup_in_place(std::string& text, unsigned found) {
  if (found & kBeyondAscii) return false;
  if (found & kAmpersand) {
    thread_local std::string decoded;
    unsigned produced = 0;
    if (!decode_html_references_ascii(text, decoded, &produced)) return false;
    text.swap(decoded);
    found |= produced;
  }
  remove_tags(text, found);
  normalize_ascii_whitespace(text);
  return true;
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
