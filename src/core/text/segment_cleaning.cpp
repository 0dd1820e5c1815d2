// The cleaning of a transcript's segments, step after step: sound labels, rolling captions,
// stutters, fillers, and segments that say nothing.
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
  std::u32string finished, scratch;
  text::merge_rolling_captions(
      segments, [](std::string_view value) { return text::clean_nonsemantic_text(text::decode_utf8(value)); },
      [&](text::Segment32&& merged) {
        text::finish_segment_text(merged.text, finished, scratch);
        if (!finished.empty())
          result.push_back({merged.start, merged.end, text::encode_utf8(finished), merged.speaker});
      });
  if (result.size() < result.capacity() / 2) result.shrink_to_fit();  // rolling captions merge a lot
  return result;
}

}  // namespace serinota
