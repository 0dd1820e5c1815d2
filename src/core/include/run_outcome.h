// How a run went, in one typed form for every front end: the stage it reached, and how it ended
// (its result, or the user's sentence with the error's kind and details). The progress callback
// keeps the fraction and the text; the stage travels beside them, never read back from the text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "processor.h"
#include "records.h"
#include "run_stage.h"

namespace serinota {

struct RunOutcome {
  enum class Kind { done, failed, cancelled };
  Kind kind = Kind::failed;
  std::optional<ProcessResult> result;  // done
  TranscriptRoad road = TranscriptRoad::none;
  RunStage stage = RunStage::starting;  // the last the run reached
  std::string status_text;              // the last progress text, as the user saw it
  // Failed or cancelled: the user's sentence (the error's message, the engine's words after a
  // blank line where it has them), the error's kind, the details apart.
  std::string message;
  std::string sentence;  // the message's first paragraph: the sentence alone
  std::string error_kind;
  std::string details;
  bool details_apart = false;  // the error carried them beside its message, not only inside it
  bool unknown_error = false;  // what was thrown was no exception: it has no words of its own
  std::optional<std::filesystem::path> recovery_copy;
};

// Runs `options` through `processor` and tells how it ended. Never throws for the run's own
// failures.
RunOutcome run_with_outcome(VideoTranscriptProcessor& processor, const ProcessOptions& options);

}  // namespace serinota
