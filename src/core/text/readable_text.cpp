#include <optional>

#include "text_operations.h"
#include "document_writer.h"
#include "text/text_ops.h"
#include "base/unicode.h"

namespace serinota {
namespace text {
namespace {

// A pause this long between two segments ends a sentence, whatever its last character.
constexpr double kSentencePauseSeconds = 1.1;

bool is_sentence_mark(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'…'; }
bool is_closing(char32_t c) { return c == U'"' || c == U'\'' || c == U'”' || c == U'’' || c == U')'; }
bool is_opening(char32_t c) { return c == U'"' || c == U'\'' || c == U'“' || c == U'‘' || c == U'('; }
bool is_arabic(char32_t c) { return c >= 0x0600 && c <= 0x06FF; }
bool is_punctuation_mark(char32_t c) {
  return c == U',' || c == U'.' || c == U';' || c == U':' || c == U'!' || c == U'?';
}

// "[.!?…][\"'”’)]?$" on text without trailing whitespace.
bool matches_sentence_end(std::u32string_view s) {
  if (s.empty()) return false;
  if (is_sentence_mark(s.back())) return true;
  return s.size() >= 2 && is_closing(s.back()) && is_sentence_mark(s[s.size() - 2]);
}

// Where "(?<=[.!?…])\s+(?=[\"'“‘(]*[A-ZÀ-Ý\u0600-\u06FF])" may split a single-spaced text.
bool splits_after(std::u32string_view s, size_t space) {
  if (space == 0 || !is_sentence_mark(s[space - 1])) return false;
  size_t k = space + 1;
  while (k < s.size() && is_opening(s[k])) ++k;
  if (k >= s.size()) return false;
  const char32_t c = s[k];
  return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDD) || is_arabic(c);
}

bool is_spacing_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF) || is_arabic(c);
}

// merge_text_fragments, appending to the buffer in place so a long run stays linear.
void merge_into(std::u32string& buffer, std::u32string_view fragment) {
  if (fragment.empty()) return;
  if (buffer.empty()) {
    buffer.assign(fragment);
    return;
  }
  if (buffer.back() == U'-' || buffer.back() == U'–') {
    buffer.pop_back();
    buffer.append(fragment);
    return;
  }
  while (!buffer.empty() && is_space(buffer.back())) buffer.pop_back();
  buffer.push_back(U' ');
  buffer.append(trim_left(fragment));
}

}  // namespace

std::u32string merge_text_fragments(std::u32string_view left, std::u32string_view right) {
  if (left.empty()) return std::u32string(right);
  std::u32string out(left);
  merge_into(out, right);
  return out;
}

bool ends_sentence(std::u32string_view value) { return matches_sentence_end(trim(value)); }

namespace {

// split_and_repair_sentences on text that is already whitespace-normalised: hands each piece to
// `take` as a view into `s`.
template <class Take>
void split_normalized(std::u32string_view s, Take&& take) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != U' ' || !splits_after(s, i)) continue;
    if (!trim(s.substr(start, i - start)).empty()) take(s.substr(start, i - start));
    start = i + 1;
  }
  if (!trim(s.substr(start)).empty()) take(s.substr(start));
}

// repair_sentence on whitespace-normalised text, in one pass. The stop that step 4 may add never
// meets either spacing rule (the core ends in no whitespace, and a stop is no letter), and the
// rules never touch the first character, so both can be done on the core alone.
std::u32string repair_normalized(std::u32string_view normalized) {
  const std::u32string_view core = trim_chars(normalized, U" ,;:-");
  if (core.empty()) return {};
  // "\s+([,.;:!?])" -> "\1", then "([,.;:!?])(?=[A-Za-zÀ-ÿ\u0600-\u06FF])" -> "\1 ". A mark is
  // followed by a letter after the first rule exactly when it was before, since the first rule
  // only removes whitespace that stands before a mark.
  std::u32string out;
  out.reserve(core.size() + 8);
  size_t copied = 0;
  for (size_t i = 0; i < core.size();) {
    const char32_t c = core[i];
    if (is_space(c)) {
      size_t j = i + 1;
      while (j < core.size() && is_space(core[j])) ++j;
      if (j < core.size() && is_punctuation_mark(core[j])) {
        out.append(core.substr(copied, i - copied));
        copied = j;
      }
      i = j;
      continue;
    }
    if (is_punctuation_mark(c) && i + 1 < core.size() && is_spacing_letter(core[i + 1])) {
      out.append(core.substr(copied, i + 1 - copied));
      out.push_back(U' ');
      copied = i + 1;
    }
    ++i;
  }
  out.append(core.substr(copied));

  const char32_t first = core.front();
  if (first >= U'a' && first <= U'z') {
    out[0] = first - 32;
  } else if (first >= 0x80 && is_letter(first)) {
    out.replace(0, 1, to_upper(core.substr(0, 1)));  // may be several characters: ß gives SS
  }
  if (!matches_sentence_end(core)) out.push_back(U'.');
  return out;
}

}  // namespace

std::vector<std::u32string> split_and_repair_sentences(std::u32string_view value) {
  const std::u32string s = normalize_whitespace(value);
  std::vector<std::u32string> pieces;
  split_normalized(s, [&pieces](std::u32string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::u32string repair_sentence(std::u32string_view value) { return repair_normalized(normalize_whitespace(value)); }

namespace {

// Sentences grouped into paragraphs of at most four sentences or about 700 characters,
// written as UTF-8 as they come, so that no list of all sentences is ever held. A speaker's turn
// starts a paragraph of its own, which begins with the speaker's label.
class ParagraphWriter {
 public:
  explicit ParagraphWriter(size_t expected_bytes) { result_.reserve(expected_bytes); }
  void start_turn(int speaker) {
    label_.clear();
    // A turn between them that said nothing meaningful left no paragraph: the speaker goes on.
    if (speaker == written_speaker_) return;
    pending_speaker_ = speaker;
    label_ = speaker_name(speaker) + ": ";
  }
  void add(std::u32string_view sentence) {
    const std::u32string repaired = repair_normalized(sentence);
    if (repaired.empty() || !meaningful_text(repaired)) return;
    if (!label_.empty()) {
      group_size_ = 0;
      count_ = 0;
      written_speaker_ = pending_speaker_;
    }
    if (group_size_ == 0 && !result_.empty()) result_.append("\n\n");
    if (group_size_ > 0) result_.push_back(' ');
    result_.append(label_);
    label_.clear();
    append_utf8(repaired, result_);
    ++group_size_;
    count_ += repaired.size() + 1;
    if (group_size_ == kSentencesPerParagraph || count_ >= kParagraphCharacters) {
      group_size_ = 0;
      count_ = 0;
    }
  }
  std::string take() { return std::move(result_); }

 private:
  static constexpr int kSentencesPerParagraph = 4;
  static constexpr size_t kParagraphCharacters = 700;

  std::string result_;
  int group_size_ = 0;
  size_t count_ = 0;
  std::string label_;  // to begin the next sentence written, which opens a paragraph
  int pending_speaker_ = TranscriptSegment::kNoSpeaker;
  int written_speaker_ = TranscriptSegment::kNoSpeaker;
};

std::string readable_text_utf8(const std::vector<TranscriptSegment>& segments) {
  // The text is about as long as its segments together: room for it once, not by doubling.
  size_t expected = 0;
  for (const TranscriptSegment& segment : segments) expected += segment.text.size() + 2;
  ParagraphWriter paragraphs(expected);
  std::u32string buffer, decoded;
  auto flush = [&] {
    normalize_whitespace_in_place(buffer);
    split_normalized(buffer, [&paragraphs](std::u32string_view sentence) { paragraphs.add(sentence); });
  };
  std::optional<double> previous_end;
  int speaker = TranscriptSegment::kNoSpeaker;
  for (const TranscriptSegment& segment : segments) {
    decode_utf8_into(segment.text, decoded);
    const std::u32string_view fragment = trim(decoded);
    if (fragment.empty()) continue;
    if (segment.speaker != speaker) {  // never one sentence of two voices
      if (!buffer.empty()) flush();
      buffer.clear();
      speaker = segment.speaker;
      if (speaker != TranscriptSegment::kNoSpeaker) paragraphs.start_turn(speaker);
    }
    const double pause = previous_end ? segment.start - *previous_end : 0.0;
    if (!buffer.empty()) {
      if (pause >= kSentencePauseSeconds || ends_sentence(buffer)) {
        flush();
        buffer.assign(fragment);
      } else {
        merge_into(buffer, fragment);
      }
    } else {
      buffer.assign(fragment);
    }
    previous_end = segment.end;
  }
  if (!buffer.empty()) flush();
  return paragraphs.take();
}

}  // namespace

}  // namespace text

std::string segments_to_readable_text(const std::vector<TranscriptSegment>& segments) {
  return text::readable_text_utf8(segments);
}
std::string merge_text_fragments(std::string_view left, std::string_view right) {
  return text::encode_utf8(text::merge_text_fragments(text::decode_utf8(left), text::decode_utf8(right)));
}
bool ends_sentence(std::string_view value) { return text::ends_sentence(text::decode_utf8(value)); }
std::vector<std::string> split_and_repair_sentences(std::string_view value) {
  std::vector<std::string> out;
  for (const auto& s : text::split_and_repair_sentences(text::decode_utf8(value))) out.push_back(text::encode_utf8(s));
  return out;
}
std::string repair_sentence(std::string_view value) {
  return text::encode_utf8(text::repair_sentence(text::decode_utf8(value)));
}

}  // namespace serinota
