// Who speaks each segment of a transcript, told from the voices in its audio.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records.h"

namespace serinota {

struct SpeakerLabels {
  std::vector<int> labels;  // one a segment: 0, 1, … by first appearance
  int count = 0;
};

// The voice model cannot be used (missing, damaged, not the one this program knows).
class VoiceModelError : public DetailedError {
 public:
  using DetailedError::DetailedError;
};

class SpeakerLabeler {
 public:
  virtual ~SpeakerLabeler() = default;
  // From now on the labelling stops as soon as `cancelled` says so (asked at least every 100 ms)
  // and label() throws CancelledError.
  virtual void set_cancel_check(std::function<bool()> cancelled) = 0;
  // A speaker for each of `segments`, from audio track `audio_track` (from 1) of `media`.
  // `count`: how many speakers there are, or nothing to find it. `progress` hears 0 to 1.
  // Throws VoiceModelError, or std::runtime_error with the user's sentence.
  virtual SpeakerLabels label(const std::filesystem::path& media, int audio_track,
                              const std::vector<TranscriptSegment>& segments, std::optional<int> count,
                              const std::function<void(double fraction)>& progress) = 0;
};

// The voice encoder in the project's Python environment (engine_host/speaker_host.py).
std::unique_ptr<SpeakerLabeler> make_voice_speaker_labeler();

}  // namespace serinota
