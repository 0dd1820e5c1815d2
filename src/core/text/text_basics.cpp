/*
 * Converts UTF-8 strings to code points for the whitespace rules of the text library, so that
 * every Unicode space counts, and returns plain UTF-8 or a count.
 */
#include "text_operations.h"
#include "base/unicode.h"

namespace serinota {

std::string normalize_whitespace(std::string_view value) {
  return text::encode_utf8(text::normalize_whitespace(text::decode_utf8(value)));
}

std::string trim_whitespace(std::string_view value) { return text::trim_utf8(value); }

std::string trim_trailing_whitespace(std::string_view value) {
  return text::encode_utf8(text::trim_right(text::decode_utf8(value)));
}

long long count_words(std::string_view value) {
  const std::u32string decoded = text::decode_utf8(value);
  long long words = 0;
  bool in_word = false;
  // A word counts at its first character: " a  bc" gives 2, an empty text 0.
  for (char32_t c : decoded) {
    const bool space = text::is_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

}  // namespace serinota
