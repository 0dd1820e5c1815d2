#include <algorithm>
#include <array>
#include <utility>

#include "core.h"
#include "text/text_ops.h"
#include "base/unicode.h"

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

bool in_counted_letters(char32_t c) {
  return in_latin_letter_class(c) || (c >= 0x0600 && c <= 0x06FF);
}

}  // namespace

std::u32string clean_nonsemantic_text(std::u32string_view value) { return clean_nonsemantic_text(std::u32string(value)); }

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

namespace {

// comparable_text appended to `out`: lower case, every run of non-word characters one space,
// none at the ends.
void append_comparable(std::u32string_view value, std::u32string& out, std::u32string& scratch) {
  std::u32string_view lower = value;
  if (!is_ascii(value)) {
    scratch.clear();
    append_lower(value, scratch);
    lower = scratch;
  }
  const size_t start = out.size();
  bool gap = false;
  for (char32_t c : lower) {
    if (c >= U'A' && c <= U'Z') c += 32;
    if (!is_word(c)) {
      gap = true;
      continue;
    }
    if (gap && out.size() > start) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
}

// Comparable forms of a few words, in one buffer.
class ComparableWords {
 public:
  void clear() {
    chars_.clear();
    ends_.clear();
  }
  void add(std::u32string_view word) {
    append_comparable(word, chars_, scratch_);
    ends_.push_back(chars_.size());
  }
  size_t size() const { return ends_.size(); }
  void drop_front(size_t n) {
    const size_t cut = n == 0 ? 0 : ends_[n - 1];
    chars_.erase(0, cut);
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<long>(n));
    for (size_t& end : ends_) end -= cut;
  }
  // The forms joined by single spaces, empty ones left out: the comparable form of the words' text.
  void join_into(std::u32string& out) const {
    for (size_t k = 0; k < size(); ++k) {
      const std::u32string_view form = (*this)[k];
      if (form.empty()) continue;
      if (!out.empty()) out.push_back(U' ');
      out.append(form);
    }
  }
  std::u32string_view operator[](size_t k) const {
    const size_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::u32string_view(chars_).substr(begin, ends_[k] - begin);
  }

 private:
  std::u32string chars_, scratch_;
  std::vector<size_t> ends_;
};

// The last `count` words of a text (fewer when it has fewer), read from its end.
void add_last_words(std::u32string_view s, size_t count, ComparableWords& words) {
  std::array<std::u32string_view, 32> found;
  size_t n = 0;
  size_t end = s.size();
  while (n < count) {
    while (end > 0 && is_space(s[end - 1])) --end;
    if (end == 0) break;
    size_t start = end;
    while (start > 0 && !is_space(s[start - 1])) --start;
    found[n++] = s.substr(start, end - start);
    end = start;
  }
  words.clear();
  while (n > 0) words.add(found[--n]);
}

// The first `count` words of a text (fewer when it has fewer).
void add_first_words(std::u32string_view s, size_t count, ComparableWords& words) {
  words.clear();
  size_t pos = 0;
  for (std::u32string_view word; words.size() < count && !(word = next_word(s, pos)).empty();) words.add(word);
}

// longest_word_overlap on comparable forms.
int longest_overlap(const ComparableWords& tail, const ComparableWords& head, size_t max_words) {
  const size_t most = std::min({tail.size(), head.size(), max_words});
  for (size_t n = most; n >= 1; --n) {
    bool same = true;
    for (size_t k = 0; k < n && same; ++k) same = tail[tail.size() - n + k] == head[k];
    if (same) return static_cast<int>(n);
  }
  return 0;
}

// The text of `s` from its word `from` on, words joined by single spaces.
std::u32string words_from(std::u32string_view s, size_t from) {
  std::u32string out;
  size_t pos = 0;
  size_t index = 0;
  for (std::u32string_view word = next_word(s, pos); !word.empty(); word = next_word(s, pos)) {
    if (index++ < from) continue;
    if (!out.empty()) out.push_back(U' ');
    out.append(word);
  }
  return out;
}

struct Segment32 {
  double start;
  double end;
  std::u32string text;
};

// deduplicate_rolling_captions one segment at a time. Only the last merged segment can still
// change, so every earlier one is handed to `emit` as soon as a new one begins: a long
// transcript is never held whole in code points.
//
// The comparable forms of a segment's words are made once: lower-casing never looks across
// whitespace, so a text's comparable form is its words' forms joined by single spaces, and the
// words of a new segment are the tail of the kept one when it is kept.
class RollingCaptionMerger {
 public:
  template <class Emit>
  void push(Segment32&& current, Emit&& emit) {
    if (trim(current.text).empty()) return;
    const bool whole = read_head(current.text);
    if (!has_previous_) {
      take(std::move(current), whole);
      return;
    }
    const std::u32string& c = current_comparable_;
    const std::u32string& p = last_comparable_;
    if (c == p) {
      previous_.end = std::max(previous_.end, current.end);
    } else if (c.size() > p.size() && c.compare(0, p.size(), p) == 0) {
      previous_.end = current.end;
      previous_.text = std::move(current.text);
      last_comparable_.swap(current_comparable_);
      adopt_head_as_tail(whole);
    } else if (p.compare(0, c.size(), c) == 0) {
      previous_.end = std::max(previous_.end, current.end);
    } else {
      // Only the last words of the kept text and the first of the new one can overlap.
      if (!tail_valid_) add_last_words(previous_.text, kMaxOverlapWords, tail_);
      tail_valid_ = true;
      const int n = longest_overlap(tail_, head_, kMaxOverlapWords);
      bool cut_whole = whole;
      if (n >= 2) {
        if (static_cast<size_t>(n) == head_.size()) return;  // nothing new: dropped
        current.text = words_from(current.text, static_cast<size_t>(n));
        if (whole) {
          head_.drop_front(static_cast<size_t>(n));
          current_comparable_.clear();
          head_.join_into(current_comparable_);
        } else {
          cut_whole = read_head(current.text);
        }
      }
      emit(std::move(previous_));
      take(std::move(current), cut_whole);
    }
  }

  template <class Emit>
  void finish(Emit&& emit) {
    if (has_previous_) emit(std::move(previous_));
    has_previous_ = false;
  }

 private:
  static constexpr size_t kMaxOverlapWords = 20;

  // Reads the first words of `text` and its comparable form; true when they are all its words.
  bool read_head(std::u32string_view text) {
    add_first_words(text, kMaxOverlapWords + 1, head_);
    current_comparable_.clear();
    if (head_.size() <= kMaxOverlapWords) {
      head_.join_into(current_comparable_);
      return true;
    }
    append_comparable(text, current_comparable_, scratch_);
    return false;
  }

  void adopt_head_as_tail(bool whole) {
    if (whole) std::swap(tail_, head_);
    tail_valid_ = whole;
  }

  void take(Segment32&& current, bool whole) {
    previous_ = std::move(current);
    last_comparable_.swap(current_comparable_);
    has_previous_ = true;
    adopt_head_as_tail(whole);
  }

  Segment32 previous_{};
  bool has_previous_ = false;
  std::u32string last_comparable_, current_comparable_, scratch_;
  ComparableWords tail_, head_;
  bool tail_valid_ = false;
};

}  // namespace

std::u32string comparable_text(std::u32string_view value) {
  std::u32string out, scratch;
  append_comparable(value, out, scratch);
  return out;
}

int longest_word_overlap(const std::vector<std::u32string>& left, const std::vector<std::u32string>& right, int max_words) {
  if (max_words <= 0) return 0;
  const size_t most = std::min({left.size(), right.size(), static_cast<size_t>(max_words)});
  ComparableWords tail, head;
  for (size_t k = left.size() - most; k < left.size(); ++k) tail.add(left[k]);
  for (size_t k = 0; k < most; ++k) head.add(right[k]);
  return longest_overlap(tail, head, most);
}

std::u32string normalize_repetitions(std::u32string_view value) {
  std::u32string out;
  collapse_repeated_words(value, out);
  collapse_repeated_marks(out);
  return out;
}

namespace {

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
  if (!ascii) {
    n = 0;
    for (char32_t c : to_lower(word)) {
      if (!is_word(c)) continue;
      if (n == bare.size()) return false;
      bare[n++] = c;
    }
  }
  const std::u32string_view found(bare.data(), n);
  return std::find(kStandaloneFillers.begin(), kStandaloneFillers.end(), found) != kStandaloneFillers.end();
}

}  // namespace

std::u32string remove_conservative_fillers(std::u32string_view value) {
  std::u32string text;
  remove_conservative_fillers(value, text);
  return text;
}

void remove_conservative_fillers(std::u32string_view value, std::u32string& text) {
  text.clear();
  size_t pos = 0;
  for (std::u32string_view word = next_word(value, pos); !word.empty(); word = next_word(value, pos)) {
    if (is_standalone_filler(word)) continue;
    if (!text.empty()) text.push_back(U' ');
    text.append(word);
  }
  size_t offset = 0;
  while (const size_t cut = leading_discourse_word_length(std::u32string_view(text).substr(offset))) offset += cut;
  text.erase(0, offset);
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
    if (words >= 2 && letters >= 2) return true;  // nothing later can change the answer
  }
  if (letters < 2 || words == 0) return false;
  return !(words == 1 && first_word_length <= 2);
}

namespace {

// The second half of clean_segments on one merged segment, into `out`; empty when nothing
// meaningful stays. The buffers are the caller's, so that a long run reuses them.
void finish_segment_text(std::u32string_view merged, std::u32string& out, std::u32string& scratch) {
  collapse_repeated_words(merged, scratch);
  collapse_repeated_marks(scratch);
  // remove_conservative_fillers joins its words with single spaces: its result is already what
  // normalize_whitespace would make of it.
  remove_conservative_fillers(scratch, out);
  if (!out.empty() && !meaningful_text(out)) out.clear();
}

}  // namespace

}  // namespace text

std::vector<TranscriptSegment> clean_segments(const std::vector<TranscriptSegment>& segments) {
  std::vector<TranscriptSegment> result;
  result.reserve(segments.size());  // at most one out per segment in: no copies while growing
  text::RollingCaptionMerger merger;
  std::u32string finished, scratch;
  auto emit = [&](text::Segment32&& merged) {
    text::finish_segment_text(merged.text, finished, scratch);
    if (!finished.empty()) result.push_back({merged.start, merged.end, text::encode_utf8(finished)});
  };
  for (const TranscriptSegment& segment : segments) {
    std::u32string cleaned = text::clean_nonsemantic_text(text::decode_utf8(segment.text));
    if (!cleaned.empty()) merger.push({segment.start, segment.end, std::move(cleaned)}, emit);
  }
  merger.finish(emit);
  if (result.size() < result.capacity() / 2) result.shrink_to_fit();  // rolling captions merge a lot
  return result;
}

std::vector<TranscriptSegment> deduplicate_rolling_captions(const std::vector<TranscriptSegment>& segments) {
  std::vector<TranscriptSegment> result;
  text::RollingCaptionMerger merger;
  auto emit = [&result](text::Segment32&& merged) {
    result.push_back({merged.start, merged.end, text::encode_utf8(merged.text)});
  };
  for (const TranscriptSegment& segment : segments) merger.push({segment.start, segment.end, text::decode_utf8(segment.text)}, emit);
  merger.finish(emit);
  return result;
}

namespace {
std::vector<std::u32string> decode_all(const std::vector<std::string>& words) {
  std::vector<std::u32string> out;
  for (const auto& w : words) out.push_back(text::decode_utf8(w));
  return out;
}
}  // namespace

std::string clean_nonsemantic_text(std::string_view value) {
  return text::encode_utf8(text::clean_nonsemantic_text(text::decode_utf8(value)));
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
