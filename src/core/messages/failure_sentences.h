// The failures users meet most, told in one plain Indonesian sentence before the original text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <system_error>

#include "records.h"
#include "system_reason.h"

namespace serinota {

// What the AI client knows of a failed request.
struct ServiceFailure {
  long status = 0;             // HTTP status, 0 when no answer came
  bool no_connection = false;  // the service could not be reached (refused, name not found)
  bool timed_out = false;
  std::string_view original;  // the client's or the service's own text
};

// The extractor a failed run used, for the hint that it may be out of date.
struct ExtractorInUse {
  std::string version;          // yt-dlp's
  std::optional<int> age_days;  // since that version's release
};
// From this age on, any failure of the extractor may come from the sites having moved on.
inline constexpr int kExtractorOldDays = 60;

// "{sentence}\n\n{original}" for the common failures of the extractor (no connection, HTTP 403,
// 404 or 410, unsupported link, private or login-only, region or age restriction, a live stream
// not yet begun); the original unchanged otherwise. When yt-dlp's words are those of an out-of-date
// or incomplete extractor (formats missing, a page it cannot read, a YouTube challenge unsolved,
// no JavaScript runtime), or `in_use` is old, a sentence saying so and how to update follows;
// never after a failure to reach the site at all.
// `advice` says how to update (ProcessOptions::extractor_update_advice).
std::string explain_extractor_failure(std::string_view original,
                                      const std::optional<ExtractorInUse>& in_use = std::nullopt,
                                      std::string_view advice = kWindowExtractorAdvice);

// The same for the AI service: no connection, time-out, key refused, model not found, quota or
// rate limit.
std::string explain_service_failure(const ServiceFailure& failure);

// The user's extractor update cannot be used (`damage` says why): the installation's runs, and
// how to undo the update, in the window and in the batch program.
std::string damaged_overlay_sentence(std::string_view damage);

// The two parts of a text that the explanations above made: the sentence and, after a blank
// line, the original words (empty when the text has none).
std::pair<std::string, std::string> explanation_parts(std::string_view text);

// Two sentences of one message, with a full stop between them where the first has none.
std::string join_sentences(std::string_view first, std::string_view second);

}  // namespace serinota
