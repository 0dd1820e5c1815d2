// Code-point helpers shared by every text operation (and by the document writer).
// Text is handled as UTF-32 inside; lengths and positions are code points.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace serinota::text {

// Decodes UTF-8; each maximal invalid subsequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
// The same into `out`, whose buffer is reused.
void decode_utf8_into(std::string_view bytes, std::u32string& out);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::u32string_view text, std::string& out);

// The 29 whitespace characters of the text rules (not U+200B, not U+FEFF).
constexpr bool is_space(char32_t c) {
  if (c < 0x40) return (0x1F0003E00ULL >> c) & 1;  // U+0009–000D, U+001C–0020
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_letter_beyond_ascii(char32_t c);
bool is_word_beyond_ascii(char32_t c);

// General category L.
inline bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return is_letter_beyond_ascii(c);
}
// L, N or "_"; combining marks are not.
inline bool is_word(char32_t c) {
  if (c < 0x80) {
    constexpr unsigned long long kLow = 0x03FF000000000000ULL;   // 0-9
    constexpr unsigned long long kHigh = 0x07FFFFFE87FFFFFEULL;  // A-Z, _, a-z
    return c < 0x40 ? (kLow >> c) & 1 : (kHigh >> (c - 0x40)) & 1;
  }
  return is_word_beyond_ascii(c);
}
bool is_decimal_digit_beyond_ascii(char32_t c);
// General category Nd.
inline bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return is_decimal_digit_beyond_ascii(c);
}
int decimal_digit_value(char32_t c);  // -1 when not Nd

// A character of code-point text, or a byte of ASCII text, as a code point: scanners written
// once for both kinds of text call the helpers above through it.
template <class Char>
constexpr char32_t code_point(Char c) {
  return static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(c));
}

char32_t simple_lower_beyond_ascii(char32_t c);
char32_t simple_upper_beyond_ascii(char32_t c);
inline char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return simple_lower_beyond_ascii(c);
}
inline char32_t simple_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return simple_upper_beyond_ascii(c);
}
// Case-insensitive equality of two characters: equal simple lower or simple upper mappings.
inline bool equal_ignoring_case(char32_t a, char32_t b) {
  return a == b || simple_lower(a) == simple_lower(b) || simple_upper(a) == simple_upper(b);
}

// Full, locale-independent mappings (ß upper-cases to SS).
std::u32string to_lower(std::u32string_view text);
// Appends the lower-case form of `text` to `out`.
void append_lower(std::u32string_view text, std::u32string& out);
std::u32string to_upper(std::u32string_view text);
std::u32string nfkc(std::u32string_view text);

bool is_ascii(std::u32string_view text);

std::u32string_view trim(std::u32string_view text);
// Whitespace trimmed from both ends of UTF-8 text.
std::string trim_utf8(std::string_view text);
std::u32string_view trim_left(std::u32string_view text);
std::u32string_view trim_right(std::u32string_view text);
// Trims every character of `chars` at both ends.
std::u32string_view trim_chars(std::u32string_view text, std::u32string_view chars);
std::u32string_view trim_right_chars(std::u32string_view text, std::u32string_view chars);

// Every run of whitespace becomes one space; both ends trimmed.
std::u32string normalize_whitespace(std::u32string_view text);
void normalize_whitespace_in_place(std::u32string& text);
// The same on the bytes of ASCII text.
void normalize_whitespace_in_place(std::string& ascii);
// Words: maximal runs of non-whitespace.
std::vector<std::u32string_view> split_words(std::u32string_view text);
// The next word at or after `pos`, which moves past it; empty when no word is left.
inline std::u32string_view next_word(std::u32string_view text, size_t& pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && !is_space(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// Code-point offsets at which a user-perceived character (extended grapheme cluster) ends,
// in increasing order; the last one is the text's length.
std::vector<size_t> grapheme_ends(std::u32string_view text);

// Paragraphs of a text: cut at every blank or whitespace-only line ("\n\s*\n"),
// each trimmed, empty ones dropped.
std::vector<std::u32string> split_paragraphs(std::u32string_view text);

}  // namespace serinota::text
