// The speaker host: the voice encoder that the set-up converted, run in the Python environment.
#include <nlohmann/json.hpp>

#include "base/utf8_path.h"
#include "json_fields.h"
#include "platform/host_channel.h"
#include "platform/python_env.h"
#include "records.h"
#include "speaker_labeler.h"
#include "speech/engine_errors.h"

namespace serinota {
namespace {

using nlohmann::json;
using platform::HostAnswer;

// Sends the time spans of all segments in one request and takes back one speaker number for each,
// in the same order, so labels[i] belongs to segments[i]. The cancel check is the only state kept
// between calls; label() copies it when it opens the channel, so it has to be set before.
class VoiceSpeakerLabeler : public SpeakerLabeler {
 public:
  void set_cancel_check(std::function<bool()> cancelled) override { cancelled_ = std::move(cancelled); }

  SpeakerLabels label(const std::filesystem::path& media, int audio_track,
                      const std::vector<TranscriptSegment>& segments, std::optional<int> count,
                      const std::function<void(double)>& progress) override {
    // A host of its own for each recording: its memory goes back when the labels are known.
    platform::HostChannel channel(
        platform::speaker_host_script(),
        {engine_environment_message(), "Pengenal pembicara memberi jawaban yang tidak dapat dibaca.",
         "Pengenal pembicara berhenti tiba-tiba"},
        cancelled_ ? cancelled_ : [] { return false; });
    json spans = json::array();
    // Each span becomes a two-number array, start then end; the words themselves are not sent.
    for (const TranscriptSegment& segment : segments) spans.push_back({segment.start, segment.end});
    // audio_track counts from 1 and "track" from 0: 3 is sent as 2, while 1, 0 and negative values
    // are all sent as 0. Without a given count "speakers" is null.
    json request = {{"op", "label"},
                    {"track", std::max(audio_track, 1) - 1},
                    {"segments", std::move(spans)},
                    {"speakers", count ? json(*count) : json(nullptr)},
                    {"model", path_utf8(platform::voice_model_file())}};
    platform::put_media_path(request, media);
    // Events that arrive before the final answer go to the lambda, which passes on only those
    // named "progress"; one without a usable "done" reports 0.
    const HostAnswer answer = channel.request(request, [&](const json& event) {
      if (progress && json_fields::text(event, "event") == "progress")
        progress(json_fields::number(event, "done").value_or(0.0));
    });
    // The kind of failure picks the sentence, and the engine's own text travels beside it as a
    // separate argument. A broken voice model has its own exception type, so a caller can tell it
    // from the rest.
    if (answer.kind == HostAnswer::Kind::engine_error) {
      if (answer.error_kind == "voice_model")
        throw VoiceModelError("Model pengenal suara rusak atau tidak lengkap; pasang ulang Serinota.", answer.message);
      if (answer.error_kind == "media")
        throw DetailedError("Audio tidak dapat dibaca untuk mengenali pembicara.", answer.message);
      throw DetailedError("Pengenal pembicara gagal.", answer.message);
    }
    SpeakerLabels out;
    out.count = static_cast<int>(json_fields::number(answer.fields, "count").value_or(0));
    // The contains() test must come first, since operator[] on a const json may not be used with a
    // missing key.
    const json* labels = answer.fields.contains("labels") ? &answer.fields["labels"] : nullptr;
    // A list of another length could not be matched to the segments by position, so the whole
    // answer is refused.
    if (!labels || !labels->is_array() || labels->size() != segments.size())
      throw DetailedError("Pengenal pembicara memberi jawaban yang tidak dapat dibaca.", answer.fields.dump());
    for (const json& label : *labels) {
      // Labels run from 0 to count - 1: with a count of 3, 2 passes and 3 is refused. A missing or
      // zero count still admits label 0.
      if (!label.is_number_integer() || label.get<int>() < 0 || label.get<int>() >= std::max(out.count, 1))
        throw DetailedError("Pengenal pembicara memberi jawaban yang tidak dapat dibaca.", answer.fields.dump());
      out.labels.push_back(label.get<int>());
    }
    return out;
  }

 private:
  std::function<bool()> cancelled_;
};

}  // namespace

std::unique_ptr<SpeakerLabeler> make_voice_speaker_labeler() { return std::make_unique<VoiceSpeakerLabeler>(); }

}  // namespace serinota
