// Code-point forms of the text operations, so that a pipeline converts UTF-8 once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace serinota::text {

std::u32string clean_subtitle_markup(std::u32string_view value);

// Which characters that start a cleaning step a text holds, so that a step whose opening
// character is absent is skipped without another scan.
enum SpecialCharacter : unsigned {
  kAmpersand = 1,
  kLessThan = 2,
  kBrace = 4,
  kBracket = 8,
  kParenthesis = 16,
  kMusicNote = 32,
  kBeyondAscii = 64,
};
unsigned special_characters(std::u32string_view text);
// The same of UTF-8 bytes; a byte beyond ASCII counts as every character beyond it, which only
// costs a step that then changes nothing.
unsigned special_characters(std::string_view bytes);
// clean_subtitle_markup on `text` itself, given its special characters; returns those of the
// result when `report` is set.
unsigned clean_subtitle_markup_in_place(std::u32string& text, unsigned found, bool report = true);
// clean_subtitle_markup on the bytes of pure ASCII text, which then need no decoding; false,
// with `text` unusable, when the text is not ASCII or a reference stands for a character beyond it.
bool clean_ascii_markup_in_place(std::string& text, unsigned found);
std::u32string clean_nonsemantic_text(std::u32string_view value);
std::u32string clean_nonsemantic_text(std::u32string&& value);
std::u32string comparable_text(std::u32string_view value);
int longest_word_overlap(const std::vector<std::u32string>& left, const std::vector<std::u32string>& right,
                         int max_words);
std::u32string normalize_repetitions(std::u32string_view value);
// normalize_repetitions' two steps: repeated words into `out`, then repeated marks in place.
void collapse_repeated_words(std::u32string_view s, std::u32string& out);
void collapse_repeated_marks(std::u32string& s);
std::u32string remove_conservative_fillers(std::u32string_view value);
void remove_conservative_fillers(std::u32string_view value, std::u32string& out);
bool meaningful_text(std::u32string_view value);
std::u32string merge_text_fragments(std::u32string_view left, std::u32string_view right);
bool ends_sentence(std::u32string_view value);
std::vector<std::u32string> split_and_repair_sentences(std::u32string_view value);
std::u32string repair_sentence(std::u32string_view value);

// A segment while the cleaning works on its code points.
struct Segment32 {
  double start;
  double end;
  std::u32string text;
  int speaker = TranscriptSegment::kNoSpeaker;
};
// Each segment's text through `prepare`, rolling captions merged. Only the last merged segment
// can still change, so every earlier one goes to `emit` as soon as a new one begins: a long
// transcript is never held whole in code points.
void merge_rolling_captions(const std::vector<TranscriptSegment>& segments,
                            const std::function<std::u32string(std::string_view)>& prepare,
                            const std::function<void(Segment32&&)>& emit);

// The cues of a subtitle file's bytes (what parse_subtitle_file reads).
std::vector<TranscriptSegment> parse_subtitle_text(std::string_view bytes);

}  // namespace serinota::text
