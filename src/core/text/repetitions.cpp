// Stutters: a word said two to four times in a row, and repeated punctuation.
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

bool word_at(std::u32string_view s, size_t i) { return i < s.size() && is_word(s[i]); }
bool boundary_at(std::u32string_view s, size_t i) { return (i > 0 && is_word(s[i - 1])) != word_at(s, i); }

// Back-reference rule: simple lower-case mappings equal, character by character.
bool same_ignoring_case(std::u32string_view a, std::u32string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (simple_lower(a[k]) != simple_lower(b[k])) return false;
  return true;
}

}  // namespace

// "\b(\w{2,})(?:\s+\1){1,3}\b", case-insensitive, replaced by group 1.
void collapse_repeated_words(std::u32string_view s, std::u32string& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    // "\w" keeps its own meaning under case-insensitive matching: a character is a word
    // character by its own category (U+0345 is a mark, though its upper case is a letter).
    if (!is_word(s[i])) {
      size_t j = i + 1;
      while (j < s.size() && !is_word(s[j])) ++j;
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    // Whole runs are consumed, so a word character here starts a run: "\b" holds before it,
    // and group 1 must be the whole run, since "\s+" has to follow it.
    size_t run_end = i;
    while (run_end < s.size() && is_word(s[run_end])) ++run_end;
    const std::u32string_view word = s.substr(i, run_end - i);
    size_t match_end = 0;
    if (word.size() >= 2) {
      std::array<size_t, 3> copy_ends{};
      size_t copies = 0;
      size_t pos = run_end;
      while (copies < 3) {
        size_t next = pos;
        while (next < s.size() && is_space(s[next])) ++next;
        if (next == pos || !same_ignoring_case(s.substr(next, word.size()), word)) break;
        pos = next + word.size();
        copy_ends[copies++] = pos;
      }
      // Greedy repetition gives copies back until the closing "\b" holds.
      for (size_t k = copies; k > 0 && match_end == 0; --k)
        if (boundary_at(s, copy_ends[k - 1])) match_end = copy_ends[k - 1];
    }
    out.append(word);
    i = match_end == 0 ? run_end : match_end;
  }
}

// "([!?.,])\1{1,}" replaced by group 1, in the text's own buffer.
void collapse_repeated_marks(std::u32string& s) {
  size_t o = 0;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = s[i++];
    s[o++] = c;
    if (c == U'!' || c == U'?' || c == U'.' || c == U',')
      while (i < s.size() && s[i] == c) ++i;
  }
  s.resize(o);
}

std::u32string normalize_repetitions(std::u32string_view value) {
  std::u32string out;
  collapse_repeated_words(value, out);
  collapse_repeated_marks(out);
  return out;
}

}  // namespace text

std::string normalize_repetitions(std::string_view value) {
  return text::encode_utf8(text::normalize_repetitions(text::decode_utf8(value)));
}

}  // namespace serinota
