// The transcript's text operations: whitespace and words, output names and language labels,
// markup, subtitle files, segment cleaning, readable text and SRT export.
//
// Text is UTF-8 std::string in and out; invalid UTF-8 reads as U+FFFD. Every length is counted
// in code points. The operations are pure and may run on any thread.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_file.h"  // files::Existing
#include "records.h"

namespace serinota {

// ---- Shared helpers ----

// Every run of whitespace (the 29 characters of the text rules) becomes one space; ends trimmed.
std::string normalize_whitespace(std::string_view value);
// Number of maximal runs of non-whitespace characters.
long long count_words(std::string_view value);
// Whitespace (the 29 characters of the text rules) trimmed from both ends, or from the end only.
std::string trim_whitespace(std::string_view value);
// Whitespace trimmed from the end only.
std::string trim_trailing_whitespace(std::string_view value);

// ---- Output names and language labels ----

// The name ending of the copy a failed run leaves of its transcript: "{safe_title}_cadangan.txt".
inline constexpr std::string_view RECOVERY_COPY_SUFFIX = "_cadangan.txt";
// A non-empty file-name stem that Windows accepts, at most `max_length` characters, and short
// enough that "{stem} (9999)_cadangan.txt" fits the file system's 255-byte name limit.
std::string safe_windows_filename(std::string_view value, int max_length = 150);
// `path` if nothing exists there, else "{stem} ({n}){suffix}" for the first free n below 10000.
// Throws std::runtime_error when every name is taken or a name cannot be checked.
std::filesystem::path unique_path(const std::filesystem::path& path);
// The same, where a free name also needs `usable` (which may reserve it for the caller) to say yes.
std::filesystem::path unique_path(const std::filesystem::path& path,
                                  const std::function<bool(const std::filesystem::path&)>& usable);
// Indonesian display name of a language code; unknown codes come back unchanged.
std::string human_language_name(std::string_view code);
// Lower case, cut before the first "-", then before the first "_".
std::string language_base(std::string_view code);

// ---- Markup removal ----

// Decodes HTML character references and removes inline timestamps, tags and override blocks.
std::string clean_subtitle_markup(std::string_view value);

// ---- Subtitle files ----

// Cues of an SRT or WebVTT file in file order. Throws std::runtime_error when the file
// cannot be read; undecodable bytes never fail.
std::vector<TranscriptSegment> parse_subtitle_file(const std::filesystem::path& path);
// "1:02:03,456" or "00:01.500" to seconds. Throws std::invalid_argument on other shapes.
double subtitle_timestamp_to_seconds(std::string_view value);

// ---- Segment cleaning ----

// Sound labels a bracketed or parenthesised marker is removed for (lower case).
extern const std::array<std::string_view, 13> NONSEMANTIC_MARKERS;

// Segments without markup, sound labels, rolling-caption repeats, stutters and fillers; segments
// with nothing meaningful left are dropped. Linear in the text.
std::vector<TranscriptSegment> clean_segments(const std::vector<TranscriptSegment>& segments);
// One text without markup, sound labels, music notes and leading bullets; whitespace normalised.
std::string clean_nonsemantic_text(std::string_view value);
// Rolling captions merged: repeats absorbed, a new segment's overlap with the last one cut.
std::vector<TranscriptSegment> deduplicate_rolling_captions(const std::vector<TranscriptSegment>& segments);
// Number of words (at most `max_words`) that end `left` and begin `right`, compared as comparable_text.
int longest_word_overlap(const std::vector<std::string>& left, const std::vector<std::string>& right,
                         int max_words = 20);
// Lower case, every run of non-word characters one space, none at the ends.
std::string comparable_text(std::string_view value);
// A word repeated up to three more times kept once; repeated ! ? . , kept once.
std::string normalize_repetitions(std::string_view value);
// Standalone fillers and leading discourse words removed; words joined by single spaces.
std::string remove_conservative_fillers(std::string_view value);
// Whether a text holds at least two letters and is more than one word of at most two characters.
bool meaningful_text(std::string_view value);

// ---- Readable text ----

// Repaired sentences in paragraphs of at most four sentences, joined by "\n\n".
std::string segments_to_readable_text(const std::vector<TranscriptSegment>& segments);
// `right` appended to `left`: joined at a trailing hyphen, else after exactly one space.
std::string merge_text_fragments(std::string_view left, std::string_view right);
// Whether the trimmed text ends with . ! ? … (optionally followed by a closing quote or bracket).
bool ends_sentence(std::string_view value);
// Sentences of a text, split after an end mark that an upper-case letter follows.
std::vector<std::string> split_and_repair_sentences(std::string_view value);
// A sentence with a capital first letter, an end mark, and no space before punctuation.
std::string repair_sentence(std::string_view value);

// ---- Subtitle export ----

// "HH:MM:SS,mmm", milliseconds rounded half to even, negatives as zero.
std::string seconds_to_srt(double value);
// Writes the SRT file (UTF-8 with a byte-order mark) complete or not at all. An existing file is
// replaced, or with Existing::keep left as it is (files::NameTakenError).
void write_srt(const std::vector<TranscriptSegment>& segments, const std::filesystem::path& output_path,
               files::Existing existing = files::Existing::replace);

}  // namespace serinota
