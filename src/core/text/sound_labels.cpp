// Sound labels ("[musik]", "(tepuk tangan)", "♪"), leading bullets: the text without its
// non-speech parts.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "text_operations.h"
#include "text/text_ops.h"
#include "base/unicode.h"

namespace serinota {

const std::array<std::string_view, 13> NONSEMANTIC_MARKERS = {
    "suara bising", "tepuk tangan", "intro",   "music",    "musik",    "noise",       "outro",
    "hening",       "silence",      "tertawa", "applause", "laughter", "instrumental"};

namespace text {
namespace {

bool is_marker(std::u32string_view label) {
  const std::string utf8 = encode_utf8(label);
  return std::find(NONSEMANTIC_MARKERS.begin(), NONSEMANTIC_MARKERS.end(), utf8) != NONSEMANTIC_MARKERS.end();
}

// The replacement of one bracketed match: a space for a sound label, else the match itself.
std::u32string_view remove_marker(std::u32string_view match, std::u32string_view inner) {
  const std::u32string label = to_lower(normalize_whitespace(inner));
  return is_marker(trim_chars(label, U" .!?")) ? std::u32string_view(U" ") : match;
}

// "\[([^\]]{1,50})\]" (or with parentheses), each match replaced by remove_marker.
std::u32string replace_markers(std::u32string_view s, char32_t open, char32_t close) {
  std::u32string out;
  out.reserve(s.size());
  size_t copied = 0;
  size_t closing = 0;  // cached position of the next closing character at or after the opener
  for (size_t i = s.find(open); i != std::u32string_view::npos; i = s.find(open, i)) {
    if (closing <= i) closing = s.find(close, i + 1);
    if (closing == std::u32string_view::npos) break;
    const size_t inner_length = closing - i - 1;
    if (inner_length < 1 || inner_length > 50) {
      ++i;
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out.append(remove_marker(s.substr(i, closing - i + 1), s.substr(i + 1, inner_length)));
    copied = i = closing + 1;
  }
  out.append(s.substr(copied));
  return out;
}

std::u32string replace_music_notes(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == U'♪') {
      while (i < s.size() && s[i] == U'♪') ++i;
      out.push_back(U' ');
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// "^[\-–—•·]+\s*"
std::u32string_view strip_leading_bullets(std::u32string_view s) {
  static constexpr std::u32string_view bullets = U"-–—•·";
  size_t i = 0;
  while (i < s.size() && bullets.find(s[i]) != std::u32string_view::npos) ++i;
  if (i == 0) return s;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

std::u32string clean_nonsemantic_text(std::u32string_view value) {
  return clean_nonsemantic_text(std::u32string(value));
}

std::u32string clean_nonsemantic_text(std::u32string&& value) {
  std::u32string t = std::move(value);
  unsigned found = clean_subtitle_markup_in_place(t, special_characters(t));
  // The markup step leaves the whitespace normalised, so only a change needs it done again.
  bool changed = false;
  if (found & kBeyondAscii) {
    t = nfkc(t);
    found = special_characters(t);  // compatibility forms may become brackets
    changed = true;
  }
  if (found & kBracket) {
    t = replace_markers(t, U'[', U']');
    changed = true;
  }
  if (found & kParenthesis) {
    t = replace_markers(t, U'(', U')');
    changed = true;
  }
  if (found & kMusicNote) {
    t = replace_music_notes(t);
    changed = true;
  }
  if (const size_t bullets = t.size() - strip_leading_bullets(t).size(); bullets > 0) {
    t.erase(0, bullets);
    changed = true;
  }
  if (changed) normalize_whitespace_in_place(t);
  return t;
}

}  // namespace text

std::string clean_nonsemantic_text(std::string_view value) {
  return text::encode_utf8(text::clean_nonsemantic_text(text::decode_utf8(value)));
}

}  // namespace serinota
