/*
 * Converts between UTF-8 bytes and UTF-32 text, and builds case mapping, compatibility
 * normalization, trimming, whitespace cleanup and splitting on top of that. Bytes enter through
 * decode_utf8_into, where malformed input turns into U+FFFD, and leave through append_utf8, so the
 * steps between them work on whole code points. Case mapping and NFKC handle pure ASCII directly
 * and send other text through to_icu and from_icu, which cross to ICU's UTF-16 and back. The
 * functions keep no state between calls. The trim functions on UTF-32 return views into the
 * caller's text, which must outlive them.
 */
#include "base/unicode.h"
#include "base/utf8_path.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <memory>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace serinota::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ICU replaces surrogates and values beyond U+10FFFF with U+FFFD here, each by one character, so
// the code point count survives the crossing.
icu::UnicodeString to_icu(std::u32string_view text) {
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                       static_cast<int32_t>(text.size()));
}

// The output is sized by code points, not UTF-16 units, so toUTF32 fills it exactly. That leaves
// no room for a terminator, which ICU reports as a mere warning in status.
std::u32string from_icu(const icu::UnicodeString& text) {
  std::u32string out(static_cast<size_t>(text.countChar32()), U'\0');
  UErrorCode status = U_ZERO_ERROR;
  text.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
  return out;
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  decode_utf8_into(bytes, out);
  return out;
}

// Replaces whatever out held; it does not append. Each round of the loop writes one code point for
// at least one byte read, so the buffer sized up front cannot overflow, and the last resize cuts
// it to what was written.
void decode_utf8_into(std::string_view bytes, std::u32string& out) {
  out.resize(bytes.size());  // never more code points than bytes
  char32_t* o = out.data();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most transcripts are mostly ASCII.
    if (i + 8 <= n) {
      std::uint64_t eight;
      std::memcpy(&eight, s + i, 8);
      // The mask picks the top bit of each byte, so zero means eight ASCII bytes, whatever the
      // machine's byte order. One other byte sends this position to the careful path below, and
      // the fast path is tried again after it.
      if ((eight & 0x8080808080808080ULL) == 0) {
        for (int k = 0; k < 8; ++k) o[k] = s[i + k];
        o += 8;
        i += 8;
        continue;
      }
    }
    const unsigned char b = s[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    // Number of continuation bytes and the allowed range of the first one (Unicode table 3-7).
    int need = 0;
    // Narrowing the range of the first continuation byte rejects overlong forms (after E0 and F0),
    // surrogates (after ED) and values beyond U+10FFFF (after F4), so the finished value needs no
    // check. For example ED A0 80 fails at A0, and its three bytes give three U+FFFD.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (in(b, 0xC2, 0xDF)) {
      need = 1;
      cp = b & 0x1F;
    } else if (b == 0xE0) {
      need = 2;
      lo = 0xA0;
      cp = b & 0x0F;
    } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
      need = 2;
      cp = b & 0x0F;
    } else if (b == 0xED) {
      need = 2;
      hi = 0x9F;
      cp = b & 0x0F;
    } else if (b == 0xF0) {
      need = 3;
      lo = 0x90;
      cp = b & 0x07;
    } else if (in(b, 0xF1, 0xF3)) {
      need = 3;
      cp = b & 0x07;
    } else if (b == 0xF4) {
      need = 3;
      hi = 0x8F;
      cp = b & 0x07;
    } else {
      *o++ = kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      const unsigned char lower = k == 0 ? lo : 0x80;
      const unsigned char upper = k == 0 ? hi : 0xBF;
      if (j >= n || !in(s[j], lower, upper)) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 after the
      // second byte and 0x20AC, the euro sign, after the third.
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    *o++ = ok ? cp : kReplacement;  // a cut sequence is one maximal subpart
    // The byte that broke a sequence is not consumed, since it may start a character of its own:
    // E2 82 41 gives U+FFFD and then "A".
    i = j;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace serinota::text

namespace serinota {

// Valid names come back unchanged. Where bytes were replaced, the result no longer names the file,
// so it must not be used to open one.
std::string path_for_display(const std::filesystem::path& path) {
  return text::encode_utf8(text::decode_utf8(path_utf8(path)));
}

}  // namespace serinota

namespace serinota::text {

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  append_utf8(text, out);
  return out;
}

// Adds to the end of out and keeps what is there.
void append_utf8(std::u32string_view text, std::string& out) {
  // Sized exactly first, then written through a pointer: far cheaper than a push per byte, and
  // the string holds no more than it needs.
  size_t bytes = 0;
  // A surrogate is counted as three bytes, which is also the length of the U+FFFD written in its
  // place. The sum equals the number of code points exactly when each of them is ASCII, and the
  // shortcut below relies on that.
  for (char32_t c : text) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  const size_t at = out.size();
  out.resize(at + bytes);
  auto* o = reinterpret_cast<unsigned char*>(out.data() + at);
  if (bytes == text.size()) {  // all ASCII: a plain narrowing copy, which the compiler vectorises
    for (size_t k = 0; k < bytes; ++k) o[k] = static_cast<unsigned char>(text[k]);
    return;
  }
  for (char32_t c : text) {
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
      continue;
    }
    // Surrogates and values beyond U+10FFFF become U+FFFD; a value beyond was sized at four
    // bytes and writes three, which the final resize trims.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(reinterpret_cast<char*>(o) - out.data()));
}

// U_GET_GC_MASK gives a single bit for the character's general category, so one AND tests all the
// letter categories together.
bool is_letter_beyond_ascii(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

// The number mask covers more than decimal digits: a superscript two counts as part of a word
// here, yet is_decimal_digit_beyond_ascii refuses it.
bool is_word_beyond_ascii(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_decimal_digit_beyond_ascii(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

// Returns 0 to 9, or -1 for anything that is not a decimal digit. Digits of other scripts count
// too: U+0663, the Arabic-Indic three, gives 3.
int decimal_digit_value(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
  if (!is_decimal_digit(c)) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

// Simple mappings turn one code point into exactly one, so positions in a text stay valid. The
// full mappings in append_lower and to_upper may change the length.
char32_t simple_lower_beyond_ascii(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t simple_upper_beyond_ascii(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }

// Gathers the bits of all characters and tests once at the end, with no early exit. An empty text
// counts as ASCII.
bool is_ascii(std::u32string_view text) {
  char32_t any = 0;
  for (char32_t c : text) any |= c;
  return any < 0x80;
}

std::u32string to_lower(std::u32string_view text) {
  std::u32string out;
  append_lower(text, out);
  return out;
}

// Appends to out. Beyond ASCII the result can be longer than the input: U+0130 becomes "i" and a
// combining dot, so positions in the two texts need not match.
void append_lower(std::u32string_view text, std::u32string& out) {
  if (is_ascii(text)) {  // most transcripts: skip the round trip through ICU
    const size_t at = out.size();
    out.append(text);
    for (size_t i = at; i < out.size(); ++i)
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] += 32;
    return;
  }
  icu::UnicodeString s = to_icu(text);
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i.
  s.toLower(icu::Locale::getRoot());
  out.append(from_icu(s));
}

// Uses full mappings beyond ASCII, so the length may change: "ß" becomes "SS".
std::u32string to_upper(std::u32string_view text) {
  if (is_ascii(text)) {
    std::u32string out(text);
    for (char32_t& c : out)
      if (c >= 'a' && c <= 'z') c -= 32;
    return out;
  }
  icu::UnicodeString s = to_icu(text);
  s.toUpper(icu::Locale::getRoot());
  return from_icu(s);
}

// Folds compatibility forms into plain ones, for example the single ligature U+FB01 into "fi".
// ASCII is already in this form and returns before ICU is asked for its data. Throws when ICU
// cannot supply the normalizer or the normalization fails.
std::u32string nfkc(std::u32string_view text) {
  if (is_ascii(text)) return std::u32string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFKC tidak tersedia");
  const icu::UnicodeString source = to_icu(text);
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::u32string(text);
  // A failure in the check above is not final. ICU calls return at once when handed a failed
  // status, so it must be cleared before the real attempt.
  status = U_ZERO_ERROR;
  icu::UnicodeString result = normalizer->normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFKC gagal");
  return from_icu(result);
}

std::u32string_view trim_left(std::u32string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  return text.substr(i);
}

std::u32string_view trim_right(std::u32string_view text) {
  size_t n = text.size();
  while (n > 0 && is_space(text[n - 1])) --n;
  return text.substr(0, n);
}

std::u32string_view trim(std::u32string_view text) { return trim_right(trim_left(text)); }

// The decoded text is a temporary that lives until the end of this expression, so the view from
// trim is still valid while encode_utf8 copies it. Malformed bytes come back as U+FFFD.
std::string trim_utf8(std::string_view text) { return encode_utf8(trim(decode_utf8(text))); }

// chars is a set of single code points, not a suffix; with an empty set nothing is cut.
std::u32string_view trim_right_chars(std::u32string_view text, std::u32string_view chars) {
  size_t n = text.size();
  while (n > 0 && chars.find(text[n - 1]) != std::u32string_view::npos) --n;
  return text.substr(0, n);
}

std::u32string_view trim_chars(std::u32string_view text, std::u32string_view chars) {
  size_t i = 0;
  while (i < text.size() && chars.find(text[i]) != std::u32string_view::npos) ++i;
  return trim_right_chars(text.substr(i), chars);
}

std::u32string normalize_whitespace(std::u32string_view text) {
  std::u32string out(text);
  normalize_whitespace_in_place(out);
  return out;
}

namespace {

// Turns each run of whitespace into one space and drops it at both ends. It serves both string
// types; in the std::string form each byte is taken as a character, so that text must be ASCII.
template <class String>
void normalize_in_place(String& text) {
  auto* const begin = text.data();
  const size_t n = text.size();
  // Most texts are already normal: read past the normal prefix without writing anything.
  size_t start = 0;
  while (start < n) {
    const char32_t c = code_point(begin[start]);
    if (!is_space(c)) {
      ++start;
    } else if (c == U' ' && start > 0 && start + 1 < n && !is_space(code_point(begin[start + 1]))) {
      // A lone space between two other characters is already right, so both it and the character
      // after it are passed. A tab, a double space, or a space at either end stops the scan.
      start += 2;
    } else {
      break;
    }
  }
  if (start == n) return;
  // The write position never passes the read position, so one buffer does.
  auto* o = begin + start;
  bool pending_space = false;
  for (auto* i = begin + start; i != begin + n; ++i) {
    const auto c = *i;
    if (is_space(code_point(c))) {
      // The space is held back until another character follows, so trailing whitespace is never
      // written, and leading whitespace is dropped because nothing precedes it. In "a  b" the scan
      // stops at index 1, and both spaces merge into the one written before "b".
      pending_space = o != begin;
      continue;
    }
    if (pending_space) *o++ = ' ';
    pending_space = false;
    *o++ = c;
  }
  text.resize(static_cast<size_t>(o - begin));
}

}  // namespace

void normalize_whitespace_in_place(std::u32string& text) { normalize_in_place(text); }
void normalize_whitespace_in_place(std::string& ascii) { normalize_in_place(ascii); }

std::vector<std::u32string_view> split_words(std::u32string_view text) {
  std::vector<std::u32string_view> words;
  size_t pos = 0;
  for (std::u32string_view word = next_word(text, pos); !word.empty(); word = next_word(text, pos))
    words.push_back(word);
  return words;
}

// Splits at blank lines, including lines that hold nothing but whitespace. Pieces are trimmed and
// empty ones dropped; a single line feed stays inside its paragraph. "a\n \n b" matches from index
// 1 to the line feed at 3 and yields "a" and "b".
std::vector<std::u32string> split_paragraphs(std::u32string_view text) {
  std::vector<std::u32string> paragraphs;
  auto keep = [&](std::u32string_view piece) {
    piece = trim(piece);
    if (!piece.empty()) paragraphs.emplace_back(piece);
  };
  size_t piece_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != U'\n') {
      ++i;
      continue;
    }
    // "\n\s*\n": the whitespace run may give back characters, so the match ends at
    // the last line feed of the run that follows.
    size_t run_end = i + 1;
    size_t last_newline = std::u32string_view::npos;
    while (run_end < text.size() && is_space(text[run_end])) {
      if (text[run_end] == U'\n') last_newline = run_end;
      ++run_end;
    }
    if (last_newline == std::u32string_view::npos) {
      // The run just scanned holds no further line feed, so no break can start inside it and it
      // can be skipped whole.
      i = run_end;
      continue;
    }
    keep(text.substr(piece_start, i - piece_start));
    piece_start = last_newline + 1;
    i = last_newline + 1;
  }
  keep(text.substr(piece_start));
  return paragraphs;
}

// Returns the end of each user-perceived character, counted in code points of text. "e", U+0301
// and "a" give 2 and 3. The ends rise, and the last one equals the length of text; an empty text
// gives none.
std::vector<size_t> grapheme_ends(std::u32string_view text) {
  std::vector<size_t> ends;
  const icu::UnicodeString s = to_icu(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {  // no break data: every code point stands alone
    for (size_t i = 1; i <= text.size(); ++i) ends.push_back(i);
    return ends;
  }
  breaks->setText(s);
  int32_t previous = 0;
  size_t code_points = 0;
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
    // ICU reports boundaries in UTF-16 units, where a character beyond U+FFFF takes two. Counting
    // the code points of each segment converts them to positions in the caller's text.
    code_points += static_cast<size_t>(s.countChar32(previous, end - previous));
    previous = end;
    ends.push_back(code_points);
  }
  return ends;
}

}  // namespace serinota::text
