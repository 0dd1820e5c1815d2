/*
 * Turns one media file into timed transcript segments and the language they are in, using an
 * engine made by engines_. _transcribe_media sets the order: check the file, choose the device,
 * load the model, start the transcription, then pull segments until the model has none left.
 * _load_model may move the run from GPU to CPU on the way and tells its caller so through its
 * reference parameters. Cancelling works through cancel_event, which the engine callbacks poll and
 * _check_cancelled looks at between segments. Besides the return value, audio_track_ and warnings_
 * carry results of the run.
 */
#include <algorithm>
#include <cmath>

#include "core.h"
#include "base/utf8_path.h"
#include "progress_format.h"
#include "base/unicode.h"

namespace serinota {

// Only "cpu" and "cuda", in upper or lower case, are taken at their word; an empty value, "auto"
// or an unknown name asks the engine for its GPU count. An explicit "cuda" is not checked here, so
// a GPU that does not work first shows when _load_model tries it.
std::pair<std::string, std::string> resolve_whisper_device(std::string_view requested_device, SpeechEngine& engine) {
  const std::string device =
      text::encode_utf8(text::to_lower(text::decode_utf8(requested_device.empty() ? "auto" : requested_device)));
  if (device == "cpu") return {"cpu", "int8"};
  if (device == "cuda") return {"cuda", "float16"};
  try {
    if (engine.get_cuda_device_count() > 0) return {"cuda", "float16"};
  } catch (...) {
    // A missing library or driver simply means no GPU.
  }
  return {"cpu", "int8"};
}

// Progress stays at progress_start while the model loads and the audio is prepared; only finished
// segments move it towards progress_end. The second value returned is the detected language, else
// the requested one, else "auto".
std::pair<std::vector<TranscriptSegment>, std::string> VideoTranscriptProcessor::_transcribe_media(
    const std::filesystem::path& media_path, const std::string& model_name, const std::string& language,
    const std::string& requested_device, double progress_start, double progress_end) {
  _check_cancelled();
  _progress(RunStage::load_model, progress_start, "Memuat model Whisper '" + model_name + "'...");
  _log("Pengunduhan model hanya terjadi pada pemakaian pertama.");

  const std::unique_ptr<SpeechEngine> engine = engines_.make_speech_engine();
  engine->set_cancel_check([this] { return cancel_event->is_set(); });
  // A file that cannot be transcribed is found before a model is fetched or loaded for it.
  const std::optional<double> announced = engine->check_media(media_path);
  // Not const, because _load_model rewrites both when it falls back; the "cuda" test further down
  // then sees the device really used.
  auto [device, compute_type] = resolve_whisper_device(requested_device, *engine);
  _log("Perangkat transkripsi: " + device + " (" + compute_type + ")");
  std::unique_ptr<SpeechModel> model = _load_model(*engine, model_name, device, compute_type, progress_start);

  TranscriptionSettings settings;
  if (!language.empty() && language != "auto") settings.language = language;
  // Reading a long medium and finding its speech takes a while before the first segment.
  const std::string starting = "Mentranskripsikan audio... 0%";
  _progress(RunStage::transcribe, progress_start, starting);
  // This callback covers the preparation before the first segment, so its fraction appears only in
  // the text and the progress value does not move.
  const MediaInfo info = model->transcribe(media_path, settings, [&](double f) {
    _progress(RunStage::transcribe, progress_start,
              starting + " (menyiapkan audio " + percent_text(std::clamp(f, 0.0, 1.0)) + "%)");
  });
  // An unknown length becomes 0, which _take_segments reads as "no percentage can be given".
  const double duration = info.duration && *info.duration != 0.0 ? *info.duration : 0.0;
  audio_track_ = info.audio_track;
  if (info.audio_tracks > 1)
    _log("Trek audio " + std::to_string(info.audio_track) + " dari " + std::to_string(info.audio_tracks) + " dipakai.");
  // The length announced with the transcription wins over the one from check_media. With neither,
  // 0 is passed, and that can never lead to a warning.
  _warn_if_partly_read(duration, info.announced.value_or(announced.value_or(0.0)));
  std::string detected = info.language.value_or("");
  if (detected.empty()) detected = language.empty() ? "auto" : language;
  _log("Bahasa terdeteksi: " + human_language_name(detected));

  std::vector<TranscriptSegment> segments = _take_segments(*model, duration, progress_start, progress_end);
  // The model goes before the engine that made it; when an exception leaves early, the order of
  // declaration gives the same result.
  model.reset();
  if (device == "cuda") {
    try {
      engine->set_random_seed(0);
    } catch (...) {
      // A failing reset is never reported.
    }
  }
  return {std::move(segments), detected};
}

// device and compute_type go in as the wish and come out as what was used. Only a failed "cuda"
// load is tried again; a failure on the CPU, first or second, reaches the caller.
std::unique_ptr<SpeechModel> VideoTranscriptProcessor::_load_model(SpeechEngine& engine, const std::string& model_name,
                                                                   std::string& device, std::string& compute_type,
                                                                   double progress_value) {
  // A model fetched on first use is reported as it comes, and a cancel stops the fetch: the
  // progress value stays at the model-loading value of the plan.
  LoadObserver observer;
  observer.cancelled = [this] { return cancel_event->is_set(); };
  // The two texts are captured as the callback's own strings. The same observer serves the CPU
  // retry, so a fetch during that load is reported in the same way.
  observer.on_fetch = [this, progress_value, fetching = "Mengunduh model Whisper '" + model_name + "'",
                       ready = "Model Whisper '" + model_name + "' siap."](const ModelFetch& fetch) {
    switch (fetch.stage) {
      case ModelFetch::Stage::started:
        _log(fetching + " (" + std::to_string(std::llround(static_cast<double>(fetch.total_bytes) / 1e6)) + " MB)...");
        break;
      case ModelFetch::Stage::progress: {
        // An unknown total gives 0 instead of a division by zero, and more bytes than announced
        // still show as complete.
        const double f =
            fetch.total_bytes > 0
                ? std::min(1.0, static_cast<double>(fetch.done_bytes) / static_cast<double>(fetch.total_bytes))
                : 0.0;
        _progress(RunStage::load_model, progress_value, fetching + "... " + percent_text(f) + "%");
        break;
      }
      case ModelFetch::Stage::finished:
        _log(ready);
        _progress(RunStage::load_model, progress_value, ready);
        break;
    }
  };
  try {
    return engine.load_model(model_name, device, compute_type, observer);
  } catch (const CancelledError&) {
    // A cancel has to pass through here untouched: handled as a GPU failure, it would start a
    // second load on the CPU.
    throw;
  } catch (const std::exception& error) {
    if (device != "cuda") throw;
    _log(std::string("GPU tidak dapat digunakan (") + error.what() + "); beralih otomatis ke CPU.");
    device = "cpu";
    compute_type = "int8";
    return engine.load_model(model_name, device, compute_type, observer);
  }
}

std::vector<TranscriptSegment> VideoTranscriptProcessor::_take_segments(SpeechModel& model, double duration,
                                                                        double progress_start, double progress_end) {
  std::vector<TranscriptSegment> segments;
  while (true) {
    _check_cancelled();
    const std::optional<EngineSegment> segment = model.next_segment();
    if (!segment) break;
    // A segment without text counts as blank. Blank segments are left out of the result but still
    // move the progress below.
    const std::string trimmed = text::trim_utf8(segment->text.value_or(""));
    if (!trimmed.empty()) segments.push_back({segment->start, segment->end, trimmed});
    if (duration > 0) {
      // With a duration of 200 s and a range of 0.2 to 0.8, a segment ending at 50 s gives f =
      // 0.25 and progress 0.35. The cap keeps a last segment that ends past the duration inside
      // the range.
      const double f = std::min(segment->end / duration, 1.0);
      _progress(RunStage::transcribe, progress_start + (progress_end - progress_start) * f,
                "Mentranskripsikan audio... " + percent_text(f) + "%");
    }
  }
  return segments;
}

// Warns only when the gap is above 2 seconds and also above 5 % of the announced length. Of 100 s
// announced, 97 s decoded stays silent (3 is within 5), while 94 s warns.
void VideoTranscriptProcessor::_warn_if_partly_read(double decoded, double announced) {
  // A damaged or cut file decodes to less than it announces; the transcript then misses the rest.
  if (announced - decoded <= 2.0 || announced - decoded <= 0.05 * announced) return;
  // Both lengths are cut to whole seconds, not rounded, so 94.9 s is shown as 94.
  const std::string warning = "Peringatan: hanya " + std::to_string(std::llround(std::floor(decoded))) + " dari " +
                              std::to_string(std::llround(std::floor(announced))) +
                              " detik audio yang dapat dibaca; transkrip mungkin tidak lengkap.";
  _log(warning);
  warnings_.push_back(warning);
}

}  // namespace serinota
