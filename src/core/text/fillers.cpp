// Fillers ("eh", "hmm", …), leading discourse words ("nah", "jadi", …) and whether what is left
// still says something.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "text_operations.h"
#include "text/text_ops.h"
#include "base/unicode.h"

namespace serinota {
namespace text {
namespace {

// Entries must be lower-case word characters, at most four long, because is_standalone_filler
// compares them with a lower-cased buffer of four.
constexpr std::array<std::u32string_view, 8> kStandaloneFillers = {U"eh",  U"em",  U"hm",  U"anu",
                                                                   U"eee", U"ehm", U"emm", U"hmm"};
// The order is free: on "oke siap" the entry "ok" would fail at the "e" and the search would go
// on.
constexpr std::array<std::u32string_view, 6> kLeadingDiscourseWords = {U"nah", U"jadi", U"oke", U"ok", U"baik", U"ya"};

bool in_latin_letter_class(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF);
}

// "[A-Za-zÀ-ÿ]" matched case-insensitively: some member shares the simple lower or upper mapping.
bool latin_letter_ignoring_case(char32_t c) {
  // Built once, on first use. Comparing mappings also admits characters outside the class, such as
  // U+017F, whose upper case is "S".
  struct Mappings {
    std::u32string lower, upper;
    Mappings() {
      for (char32_t m = 0; m <= 0xFF; ++m) {
        if (!in_latin_letter_class(m)) continue;
        lower.push_back(simple_lower(m));
        upper.push_back(simple_upper(m));
      }
    }
  };
  static const Mappings mappings;
  return mappings.lower.find(simple_lower(c)) != std::u32string::npos ||
         mappings.upper.find(simple_upper(c)) != std::u32string::npos;
}

// Length of "^(?:nah|jadi|oke|ok|baik|ya)\s*[,.:;-]?\s+" when followed by a letter, else 0.
size_t leading_discourse_word_length(std::u32string_view s) {
  static constexpr std::u32string_view marks = U",.:;-";
  for (std::u32string_view word : kLeadingDiscourseWords) {
    if (s.size() < word.size()) continue;
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k) same = equal_ignoring_case(s[k], word[k]);
    if (!same) continue;
    // p is the end of the word, q the first non-space after it. "jadi, kita" gives p = q = 4 and
    // returns 6; "jadi kita" gives q = 5 and returns 5. "ok,siap" returns 0, since a mark needs a
    // space after it.
    size_t p = word.size();
    size_t q = p;
    while (q < s.size() && is_space(s[q])) ++q;
    if (q < s.size() && marks.find(s[q]) != std::u32string_view::npos) {
      size_t r = q + 1;
      while (r < s.size() && is_space(s[r])) ++r;
      if (r > q + 1 && r < s.size() && latin_letter_ignoring_case(s[r])) return r;
    } else if (q > p && q < s.size() && latin_letter_ignoring_case(s[q])) {
      return q;  // "\s*" gives its run back to "\s+"
    }
  }
  return 0;
}

// Text wholly outside these two ranges collects no letters, so meaningful_text rejects it.
bool in_counted_letters(char32_t c) { return in_latin_letter_class(c) || (c >= 0x0600 && c <= 0x06FF); }

// Whether a word, stripped to its word characters and lower-cased, is a standalone filler.
bool is_standalone_filler(std::u32string_view word) {
  std::array<char32_t, 4> bare{};
  size_t n = 0;
  bool ascii = true;
  for (char32_t c : word) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    if (!is_word(c)) continue;
    if (n == bare.size()) return false;  // longer than any filler
    bare[n++] = c >= U'A' && c <= U'Z' ? c + 32 : c;
  }
  // Starts again on the whole word, since the first loop stopped partway and handles only ASCII
  // case.
  if (!ascii) {
    n = 0;
    for (char32_t c : to_lower(word)) {
      if (!is_word(c)) continue;
      if (n == bare.size()) return false;
      bare[n++] = c;
    }
  }
  // A word without word characters, such as "-", leaves this empty, matches no filler and is kept.
  const std::u32string_view found(bare.data(), n);
  return std::find(kStandaloneFillers.begin(), kStandaloneFillers.end(), found) != kStandaloneFillers.end();
}

}  // namespace

std::u32string remove_conservative_fillers(std::u32string_view value) {
  std::u32string text;
  remove_conservative_fillers(value, text);
  return text;
}

// Fillers go first, so that a discourse word behind one reaches the start: "eh, jadi kita" becomes
// "jadi kita", then "kita". `value` must not view `text`, which is cleared before the reading
// starts.
void remove_conservative_fillers(std::u32string_view value, std::u32string& text) {
  text.clear();
  size_t pos = 0;
  for (std::u32string_view word = next_word(value, pos); !word.empty(); word = next_word(value, pos)) {
    if (is_standalone_filler(word)) continue;
    if (!text.empty()) text.push_back(U' ');
    text.append(word);
  }
  // Stacked words are cut in turn: "nah, jadi kita" moves the offset to 5, then 10. Each cut stops
  // before a letter, so this step never empties the text; "oke ya" keeps "ya".
  size_t offset = 0;
  while (const size_t cut = leading_discourse_word_length(std::u32string_view(text).substr(offset))) offset += cut;
  text.erase(0, offset);
}

// A single word needs three word characters: "ok" fails and "oke" passes, while "a b" passes as
// two words with two letters.
bool meaningful_text(std::u32string_view value) {
  int letters = 0;
  int words = 0;
  size_t first_word_length = 0;
  bool in_word = false;
  for (char32_t c : value) {
    if (in_counted_letters(c)) ++letters;
    const bool word = is_word(c);
    if (word && !in_word) ++words;
    if (word && words == 1) ++first_word_length;
    in_word = word;
    if (words >= 2 && letters >= 2) return true;  // nothing later can change the answer
  }
  // The counted ranges include punctuation such as U+061F, so there can be letters without a word.
  if (letters < 2 || words == 0) return false;
  return !(words == 1 && first_word_length <= 2);
}

}  // namespace text

std::string remove_conservative_fillers(std::string_view value) {
  return text::encode_utf8(text::remove_conservative_fillers(text::decode_utf8(value)));
}
// Decoding comes first because lengths count code points: "é" is one letter, not two bytes.
bool meaningful_text(std::string_view value) { return text::meaningful_text(text::decode_utf8(value)); }

}  // namespace serinota
