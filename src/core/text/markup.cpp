#include <array>

#include "text_operations.h"
#include "text/html_references.h"
#include "text/text_ops.h"
#include "base/unicode.h"

namespace serinota::text {
namespace {

// The steps work on code points, or on the bytes of pure ASCII text, where a byte is a character.

// WebVTT inline timestamp "<dd:dd:dd.ddd>" starting at i.
template <class Char>
bool inline_timestamp_at(std::basic_string_view<Char> s, size_t i) {
  static constexpr std::string_view shape = "<dd:dd:dd.ddd>";
  if (i + shape.size() > s.size()) return false;
  for (size_t k = 0; k < shape.size(); ++k)
    if (shape[k] == 'd' ? !is_decimal_digit(code_point(s[i + k])) : s[i + k] != Char(shape[k])) return false;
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

namespace {

bool decode_references(std::u32string_view text, std::u32string& out, unsigned* produced) {
  decode_html_references(text, out, produced);
  return true;
}
bool decode_references(std::string_view text, std::string& out, unsigned* produced) {
  return decode_html_references_ascii(text, out, produced);
}

// The markup steps on code points or on ASCII bytes; false when ASCII bytes cannot hold what a
// reference stands for. `found` gains what the references made.
template <class Char>
bool clean_markup(std::basic_string<Char>& text, unsigned& found) {
  // Each step only matters when its opening character is there; most cues have none.
  if (found & kAmpersand) {
    thread_local std::basic_string<Char> decoded;
    unsigned produced = 0;
    if (!decode_references(text, decoded, &produced)) return false;
    text.swap(decoded);
    found |= produced;  // "&lt;" may have made a tag
  }
  remove_tags(text, found);
  normalize_whitespace_in_place(text);
  return true;
}

}  // namespace

unsigned clean_subtitle_markup_in_place(std::u32string& text, unsigned found, bool report) {
  const bool marked = found & (kAmpersand | kLessThan | kBrace);
  clean_markup(text, found);
  if (!marked) return found;  // nothing was removed: the characters are as they were
  return report ? special_characters(text) : 0;
}

bool clean_ascii_markup_in_place(std::string& text, unsigned found) {
  return !(found & kBeyondAscii) && clean_markup(text, found);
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
