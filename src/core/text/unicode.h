// Code-point helpers shared by every text operation (and by the document writer).
// Text is handled as UTF-32 inside; lengths and positions are code points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace serinota::text {

// Decodes UTF-8; each maximal invalid subsequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// The 29 whitespace characters of the text rules (not U+200B, not U+FEFF).
constexpr bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_letter(char32_t c);          // general category L
bool is_word(char32_t c);            // L, N or "_"; combining marks are not
bool is_decimal_digit(char32_t c);   // general category Nd
int decimal_digit_value(char32_t c); // -1 when not Nd

char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);
// Case-insensitive equality of two characters: equal simple lower or simple upper mappings.
inline bool equal_ignoring_case(char32_t a, char32_t b) {
  return a == b || simple_lower(a) == simple_lower(b) || simple_upper(a) == simple_upper(b);
}

// Full, locale-independent mappings (ß upper-cases to SS).
std::u32string to_lower(std::u32string_view text);
std::u32string to_upper(std::u32string_view text);
std::u32string nfkc(std::u32string_view text);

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
// Words: maximal runs of non-whitespace.
std::vector<std::u32string_view> split_words(std::u32string_view text);

// Code-point offsets at which a user-perceived character (extended grapheme cluster) ends,
// in increasing order; the last one is the text's length.
std::vector<size_t> grapheme_ends(std::u32string_view text);

// Paragraphs of a text: cut at every blank or whitespace-only line ("\n\s*\n"),
// each trimmed, empty ones dropped.
std::vector<std::u32string> split_paragraphs(std::u32string_view text);

}  // namespace serinota::text
