#include <algorithm>
#include <array>

#include "core.h"
#include "text/text_ops.h"
#include "text/unicode.h"

namespace serinota {

const std::array<std::string_view, 13> NONSEMANTIC_MARKERS = {
    "suara bising", "tepuk tangan", "intro",   "music",    "musik",    "noise",       "outro",
    "hening",       "silence",      "tertawa", "applause", "laughter", "instrumental"};

namespace text {
namespace {

constexpr std::array<std::u32string_view, 8> kStandaloneFillers = {U"eh", U"em", U"hm", U"anu",
                                                                    U"eee", U"ehm", U"emm", U"hmm"};
constexpr std::array<std::u32string_view, 6> kLeadingDiscourseWords = {U"nah", U"jadi", U"oke",
                                                                        U"ok", U"baik", U"ya"};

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

bool word_at(std::u32string_view s, size_t i) { return i < s.size() && is_word(s[i]); }
bool boundary_at(std::u32string_view s, size_t i) { return (i > 0 && is_word(s[i - 1])) != word_at(s, i); }

// Back-reference rule: simple lower-case mappings equal, character by character.
bool same_ignoring_case(std::u32string_view a, std::u32string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (simple_lower(a[k]) != simple_lower(b[k])) return false;
  return true;
}

// "\b(\w{2,})(?:\s+\1){1,3}\b", case-insensitive, replaced by group 1.
std::u32string collapse_repeated_words(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // "\w" keeps its own meaning under case-insensitive matching: a character is a word
    // character by its own category (U+0345 is a mark, though its upper case is a letter).
    if (!boundary_at(s, i) || !is_word(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    // Group 1 must be the whole run: "\s+" has to follow it.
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
    if (match_end == 0) {
      out.append(word);
      i = run_end;
      continue;
    }
    out.append(word);
    i = match_end;
  }
  return out;
}

// "([!?.,])\1{1,}" replaced by group 1.
std::u32string collapse_repeated_marks(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t c = s[i];
    out.push_back(c);
    ++i;
    if (c == U'!' || c == U'?' || c == U'.' || c == U',')
      while (i < s.size() && s[i] == c) ++i;
  }
  return out;
}

bool in_latin_letter_class(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF);
}

// "[A-Za-zÀ-ÿ]" matched case-insensitively: some member shares the simple lower or upper mapping.
bool latin_letter_ignoring_case(char32_t c) {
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

std::u32string join_words(const std::vector<std::u32string_view>& words, size_t from = 0) {
  std::u32string out;
  for (size_t k = from; k < words.size(); ++k) {
    if (k > from) out.push_back(U' ');
    out.append(words[k]);
  }
  return out;
}

constexpr int kMaxOverlapWords = 20;

// The last `count` words of a text (fewer when it has fewer), in order, read from its end.
std::vector<std::u32string> last_words(std::u32string_view s, int count) {
  std::vector<std::u32string> words;
  size_t end = s.size();
  while (static_cast<int>(words.size()) < count) {
    while (end > 0 && is_space(s[end - 1])) --end;
    if (end == 0) break;
    size_t start = end;
    while (start > 0 && !is_space(s[start - 1])) --start;
    words.emplace_back(s.substr(start, end - start));
    end = start;
  }
  std::reverse(words.begin(), words.end());
  return words;
}

// The first `count` words of a text (fewer when it has fewer).
std::vector<std::u32string> first_words(std::u32string_view s, int count) {
  std::vector<std::u32string> words;
  size_t start = 0;
  while (static_cast<int>(words.size()) < count) {
    while (start < s.size() && is_space(s[start])) ++start;
    if (start == s.size()) break;
    size_t end = start;
    while (end < s.size() && !is_space(s[end])) ++end;
    words.emplace_back(s.substr(start, end - start));
    start = end;
  }
  return words;
}

bool in_counted_letters(char32_t c) {
  return in_latin_letter_class(c) || (c >= 0x0600 && c <= 0x06FF);
}

}  // namespace

std::u32string clean_nonsemantic_text(std::u32string_view value) {
  std::u32string t = nfkc(clean_subtitle_markup(value));
  t = replace_markers(t, U'[', U']');
  t = replace_markers(t, U'(', U')');
  t = replace_music_notes(t);
  return normalize_whitespace(strip_leading_bullets(t));
}

std::u32string comparable_text(std::u32string_view value) {
  const std::u32string lower = to_lower(value);
  std::u32string out;
  out.reserve(lower.size());
  for (char32_t c : lower) out.push_back(is_word(c) ? c : U' ');
  return normalize_whitespace(out);
}

int longest_word_overlap(const std::vector<std::u32string>& left, const std::vector<std::u32string>& right, int max_words) {
  const long most = std::min<long>({static_cast<long>(left.size()), static_cast<long>(right.size()), max_words});
  if (most <= 0) return 0;
  const auto count = static_cast<size_t>(most);
  std::vector<std::u32string> tail, head;
  for (size_t k = left.size() - count; k < left.size(); ++k) tail.push_back(comparable_text(left[k]));
  for (size_t k = 0; k < count; ++k) head.push_back(comparable_text(right[k]));
  for (size_t n = count; n >= 1; --n) {
    if (std::equal(tail.end() - static_cast<long>(n), tail.end(), head.begin())) return static_cast<int>(n);
  }
  return 0;
}

struct Segment32 {
  double start;
  double end;
  std::u32string text;
};

std::vector<Segment32> deduplicate_rolling_captions(std::vector<Segment32> segments) {
  std::vector<Segment32> out;
  std::u32string last_comparable;
  for (Segment32& current : segments) {
    if (trim(current.text).empty()) continue;
    std::u32string c = comparable_text(current.text);
    if (out.empty()) {
      out.push_back(std::move(current));
      last_comparable = std::move(c);
      continue;
    }
    Segment32& previous = out.back();
    const std::u32string& p = last_comparable;
    if (c == p) {
      previous.end = std::max(previous.end, current.end);
    } else if (c.size() > p.size() && c.compare(0, p.size(), p) == 0) {
      previous.end = current.end;
      previous.text = std::move(current.text);
      last_comparable = std::move(c);
    } else if (p.compare(0, c.size(), c) == 0) {
      previous.end = std::max(previous.end, current.end);
    } else {
      // Only the last words of the kept text and the first of the new one can overlap: a long
      // kept segment is never split whole again for every segment that follows it.
      const std::vector<std::u32string> left = last_words(previous.text, kMaxOverlapWords);
      const std::vector<std::u32string> right = first_words(current.text, kMaxOverlapWords + 1);
      const int n = longest_word_overlap(left, right, kMaxOverlapWords);
      if (n >= 2) {
        if (static_cast<size_t>(n) == right.size()) continue;  // nothing new: dropped
        const auto right_views = split_words(current.text);
        current.text = join_words(right_views, static_cast<size_t>(n));
        c = comparable_text(current.text);
      }
      out.push_back(std::move(current));
      last_comparable = std::move(c);
    }
  }
  return out;
}

std::u32string normalize_repetitions(std::u32string_view value) {
  return collapse_repeated_marks(collapse_repeated_words(value));
}

std::u32string remove_conservative_fillers(std::u32string_view value) {
  std::vector<std::u32string_view> kept;
  for (std::u32string_view word : split_words(value)) {
    std::u32string bare;
    for (char32_t c : to_lower(word))
      if (is_word(c)) bare.push_back(c);
    if (std::find(kStandaloneFillers.begin(), kStandaloneFillers.end(), bare) == kStandaloneFillers.end())
      kept.push_back(word);
  }
  std::u32string text = join_words(kept);
  size_t offset = 0;
  while (const size_t cut = leading_discourse_word_length(std::u32string_view(text).substr(offset))) offset += cut;
  return text.substr(offset);
}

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
  }
  if (letters < 2 || words == 0) return false;
  return !(words == 1 && first_word_length <= 2);
}

std::vector<Segment32> clean_segments(const std::vector<TranscriptSegment>& segments) {
  std::vector<Segment32> first;
  first.reserve(segments.size());
  for (const TranscriptSegment& segment : segments) {
    std::u32string cleaned = clean_nonsemantic_text(decode_utf8(segment.text));
    if (!cleaned.empty()) first.push_back({segment.start, segment.end, std::move(cleaned)});
  }
  std::vector<Segment32> result;
  for (Segment32& segment : deduplicate_rolling_captions(std::move(first))) {
    std::u32string t = normalize_whitespace(remove_conservative_fillers(normalize_repetitions(segment.text)));
    if (!t.empty() && meaningful_text(t)) result.push_back({segment.start, segment.end, std::move(t)});
  }
  return result;
}

}  // namespace text

namespace {
std::vector<text::Segment32> to_segment32(const std::vector<TranscriptSegment>& segments) {
  std::vector<text::Segment32> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back({s.start, s.end, text::decode_utf8(s.text)});
  return out;
}
std::vector<TranscriptSegment> to_segments(const std::vector<text::Segment32>& segments) {
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back({s.start, s.end, text::encode_utf8(s.text)});
  return out;
}
std::vector<std::u32string> decode_all(const std::vector<std::string>& words) {
  std::vector<std::u32string> out;
  for (const auto& w : words) out.push_back(text::decode_utf8(w));
  return out;
}
}  // namespace

std::vector<TranscriptSegment> clean_segments(const std::vector<TranscriptSegment>& segments) {
  return to_segments(text::clean_segments(segments));
}
std::string clean_nonsemantic_text(std::string_view value) {
  return text::encode_utf8(text::clean_nonsemantic_text(text::decode_utf8(value)));
}
std::vector<TranscriptSegment> deduplicate_rolling_captions(const std::vector<TranscriptSegment>& segments) {
  return to_segments(text::deduplicate_rolling_captions(to_segment32(segments)));
}
int longest_word_overlap(const std::vector<std::string>& left, const std::vector<std::string>& right, int max_words) {
  return text::longest_word_overlap(decode_all(left), decode_all(right), max_words);
}
std::string comparable_text(std::string_view value) {
  return text::encode_utf8(text::comparable_text(text::decode_utf8(value)));
}
std::string normalize_repetitions(std::string_view value) {
  return text::encode_utf8(text::normalize_repetitions(text::decode_utf8(value)));
}
std::string remove_conservative_fillers(std::string_view value) {
  return text::encode_utf8(text::remove_conservative_fillers(text::decode_utf8(value)));
}
bool meaningful_text(std::string_view value) { return text::meaningful_text(text::decode_utf8(value)); }

}  // namespace serinota
