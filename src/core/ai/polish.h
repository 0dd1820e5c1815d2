// AI polishing of the finished transcript through the OpenAI Responses API.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace serinota {

inline constexpr int kChunkBudget = 6500;

// The invalid-value error of a missing key.
class InvalidValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Chunks of whole paragraphs (or sentences of an over-long paragraph) under `max_chars`
// code points, joined by "\n\n". Never empty.
std::vector<std::string> chunk_paragraphs(std::string_view text, int max_chars);

// Sends each chunk, in order, with the fixed editing instructions and joins the answers. With
// `speaker_labels`, the instructions ask to keep the labels that open the turns' paragraphs, and
// an answer whose labels are not the chunk's (lost, changed, moved) is not used.
// Throws InvalidValueError for an empty key, CancelledError when the flag is set before a
// chunk, and std::runtime_error with the service's message on any request failure.
// The base address comes from OPENAI_BASE_URL, else the public endpoint.
std::string polish_with_openai(std::string_view text, std::string_view api_key, std::string_view model,
                               const CancelFlagPtr& cancel_event, const LogCallback& log_callback,
                               const ProgressCallback& progress_callback, bool speaker_labels = false);

// The speaker labels that open the paragraphs of `text`, in order ("Pembicara 1: ", …).
std::vector<std::string> speaker_labels_of(std::string_view text);

}  // namespace serinota
