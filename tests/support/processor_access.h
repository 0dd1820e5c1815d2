// The tests' door to a processor's steps, which the run itself keeps private.
#pragma once

#include <utility>

#include "processor.h"

namespace serinota {

struct ProcessorTestAccess {
  template <typename... Arguments>
  static auto transcribe_media(VideoTranscriptProcessor& processor, Arguments&&... arguments) {
    return processor._transcribe_media(std::forward<Arguments>(arguments)...);
  }
  static void progress(VideoTranscriptProcessor& processor, double value, const std::string& message) {
    processor._progress(processor.stage(), value, message);
  }
  static void log(VideoTranscriptProcessor& processor, const std::string& message) { processor._log(message); }
  static void check_cancelled(VideoTranscriptProcessor& processor) { processor._check_cancelled(); }
};

}  // namespace serinota
