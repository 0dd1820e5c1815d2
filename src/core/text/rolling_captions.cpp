// Rolling captions: a caption that repeats the one before it and adds a few words becomes one
// segment with the words once.
#include <functional>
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

// merge_rolling_captions one segment at a time.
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
    if (previous_.speaker != current.speaker) {  // another voice never continues a caption
      emit(std::move(previous_));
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

int longest_word_overlap(const std::vector<std::u32string>& left, const std::vector<std::u32string>& right,
                         int max_words) {
  if (max_words <= 0) return 0;
  const size_t most = std::min({left.size(), right.size(), static_cast<size_t>(max_words)});
  ComparableWords tail, head;
  for (size_t k = left.size() - most; k < left.size(); ++k) tail.add(left[k]);
  for (size_t k = 0; k < most; ++k) head.add(right[k]);
  return longest_overlap(tail, head, most);
}

void merge_rolling_captions(const std::vector<TranscriptSegment>& segments,
                            const std::function<std::u32string(std::string_view)>& prepare,
                            const std::function<void(Segment32&&)>& emit) {
  RollingCaptionMerger merger;
  for (const TranscriptSegment& segment : segments) {
    std::u32string text = prepare(segment.text);
    if (!text.empty()) merger.push({segment.start, segment.end, std::move(text), segment.speaker}, emit);
  }
  merger.finish(emit);
}

}  // namespace text

std::vector<TranscriptSegment> deduplicate_rolling_captions(const std::vector<TranscriptSegment>& segments) {
  std::vector<TranscriptSegment> result;
  text::merge_rolling_captions(
      segments, [](std::string_view value) { return text::decode_utf8(value); },
      [&result](text::Segment32&& merged) {
        result.push_back({merged.start, merged.end, text::encode_utf8(merged.text), merged.speaker});
      });
  return result;
}

namespace {
std::vector<std::u32string> decode_all(const std::vector<std::string>& words) {
  std::vector<std::u32string> out;
  for (const auto& w : words) out.push_back(text::decode_utf8(w));
  return out;
}
}  // namespace

int longest_word_overlap(const std::vector<std::string>& left, const std::vector<std::string>& right, int max_words) {
  return text::longest_word_overlap(decode_all(left), decode_all(right), max_words);
}
std::string comparable_text(std::string_view value) {
  return text::encode_utf8(text::comparable_text(text::decode_utf8(value)));
}

}  // namespace serinota
