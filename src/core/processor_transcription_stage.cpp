// The processor's transcription stage: the speech model, its segments, and what the engine could not read.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "gpu_support.h"
#include "processor.h"
#include "text_operations.h"
#include "base/utf8_path.h"
#include "progress_format.h"
#include "base/unicode.h"

namespace serinota {

// An explicit "cpu" or "cuda", in any letter case, is taken at its word without asking the engine,
// so a forced GPU that does not work shows up only at the load or the run. Everything else, an
// empty or unknown value included, goes through the probe and ends on the CPU unless the GPU
// proves usable. `gpu_without_libraries` may be null and is written only when a device was counted
// but its libraries are missing.
std::pair<std::string, std::string> resolve_whisper_device(std::string_view requested_device, SpeechEngine& engine,
                                                           std::string* gpu_without_libraries) {
  const std::string device =
      text::encode_utf8(text::to_lower(text::decode_utf8(requested_device.empty() ? "auto" : requested_device)));
  if (device == "cpu") return {"cpu", "int8"};
  if (device == "cuda") return {"cuda", "float16"};
  try {
    // The count has to be asked first: the engine adapter fills its list of missing libraries from
    // the answer to this same request.
    if (engine.get_cuda_device_count() > 0) {
      // A driver is all the count needs; without the libraries the first window would fail.
      const std::string missing = engine.missing_cuda_libraries();
      if (missing.empty()) return {"cuda", "float16"};
      if (gpu_without_libraries) *gpu_without_libraries = missing;
    }
  } catch (...) {
    // A missing library or driver simply means no GPU.
  }
  return {"cpu", "int8"};
}

namespace {

// "45 detik", "1 menit 05 detik", "12 menit", "1 jam 02 menit".
std::string duration_words(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 seconds reads "1 menit" and not "60 detik".
  const long long total = std::llround(std::max(0.0, seconds));
  auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  // This tests the unrounded value: 0.7 rounds to 1 but is still said as less than a second.
  if (seconds < 1) return "kurang dari 1 detik";
  if (total < 60) return std::to_string(total) + " detik";
  if (total < 3600) {
    const long long rest = total % 60;
    return std::to_string(total / 60) + " menit" + (rest ? " " + two(rest) + " detik" : "");
  }
  // Above an hour the leftover seconds are cut off, not rounded: 3725 gives 125 / 60 = 2, hence "1
  // jam 02 menit".
  const long long minutes = (total % 3600) / 60;
  return std::to_string(total / 3600) + " jam" + (minutes ? " " + two(minutes) + " menit" : "");
}

}  // namespace

std::string describe_transcription_speed(const TranscriptionFigures& figures) {
  const double speed = figures.speed();
  std::string factor;
  if (speed >= 10) {
    factor = std::to_string(std::llround(speed));
  } else {
    // Working in whole tenths gives the decimal comma without any locale: 3.456 becomes 35 tenths,
    // "3,5". A speed of 9.96 takes this branch too and reads "10,0".
    const long long tenths = std::llround(speed * 10);
    factor = std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
  }
  return duration_words(figures.audio_seconds) + " audio dalam " + duration_words(figures.seconds) + ", " + factor +
         "\u00d7 waktu nyata";
}

// Runs one medium from device choice to finished segments, and returns them with the language
// code. There are two separate falls back to the CPU: _load_model handles a GPU that cannot load
// the model, and the catch below handles one that fails while computing. `transcription_` is set
// only when a run succeeds.
std::pair<std::vector<TranscriptSegment>, std::string> VideoTranscriptProcessor::_transcribe_media(
    const std::filesystem::path& media_path, const std::string& model_name, const std::string& language,
    const std::string& requested_device, double progress_start, double progress_end) {
  _check_cancelled();
  _progress(RunStage::load_model, progress_start, "Memuat model Whisper '" + model_name + "'...");
  _log("Pengunduhan model hanya terjadi pada pemakaian pertama.");

  const std::unique_ptr<SpeechEngine> engine = engines_.make_speech_engine();
  // Must come before the first request: the engine hands this check to its host process when it
  // starts one, and a host already running would not get it.
  engine->set_cancel_check([this] { return cancel_event->is_set(); });
  // A file that cannot be transcribed is found before a model is fetched or loaded for it.
  const std::optional<double> announced = engine->check_media(media_path);
  std::string gpu_without_libraries;
  // Both names are passed on by reference, and _load_model rewrites them when it falls back, so
  // after the load they tell what is really in use.
  auto [device, compute_type] = resolve_whisper_device(requested_device, *engine, &gpu_without_libraries);
  if (!gpu_without_libraries.empty())
    _log("GPU NVIDIA ditemukan, tetapi pustaka yang dibutuhkan mesin transkripsi tidak dapat dimuat (" +
         gpu_without_libraries + "); transkripsi memakai CPU. " + gpu_support_advice());
  _log("Perangkat transkripsi: " + device + " (" + compute_type + ")");
  std::unique_ptr<SpeechModel> model = _load_model(*engine, model_name, device, compute_type, progress_start);

  TranscriptionSettings settings;
  // "auto" and an empty language both leave the setting unset, which lets the engine detect the
  // language.
  if (!language.empty() && language != "auto") settings.language = language;
  settings.mode = transcription_mode_;
  // The highest bar value shown so far, kept outside the try so that a second run can start from
  // it. With a range of 0.12 to 0.72, a GPU failing halfway leaves 0.42 here, and the CPU run then
  // spreads its whole length over 0.42 to 0.72.
  double reached = progress_start;
  // The clock starts after the model is loaded, so fetching and loading do not lower the reported
  // speed; the CPU retry restarts it for the same reason.
  auto started = std::chrono::steady_clock::now();
  std::pair<MediaInfo, std::vector<TranscriptSegment>> run;
  try {
    // `run` is assigned only on a full return, so segments taken before a failure are dropped and
    // cannot appear twice after the retry.
    run = _run_transcription(*model, media_path, settings, reached, progress_end);
  } catch (const CancelledError&) {
    // Without this handler a cancel would land in the one below and start the work again on the
    // CPU.
    throw;
  } catch (const std::exception& error) {
    // A GPU that loads but cannot compute (a library missing after all, its memory full, a
    // driver fault, a host that died on it) would fail the same way on every run: the CPU
    // starts again from the beginning, and the bar goes on from where it stood.
    if (device != "cuda") throw;
    _log(std::string("Transkripsi di GPU gagal (") + error.what() + "); diulang dari awal di CPU.");
    // The old model goes before the new one is loaded. Plain assignment would destroy it
    // afterwards, and its release request, which names no model, would reach a host that already
    // holds the new one.
    model.reset();
    device = "cpu";
    compute_type = "int8";
    model = _load_model(*engine, model_name, device, compute_type, reached);
    started = std::chrono::steady_clock::now();
    run = _run_transcription(*model, media_path, settings, reached, progress_end);
  }
  auto& [info, segments] = run;
  // Zero stands for an unknown length from here on.
  const double duration = info.duration && *info.duration != 0.0 ? *info.duration : 0.0;
  _warn_if_partly_read(duration, info.announced.value_or(announced.value_or(0.0)));
  std::string detected = info.language.value_or("");
  // When the engine names no language, the requested one is reported, or "auto" if there was none.
  if (detected.empty()) detected = language.empty() ? "auto" : language;
  model.reset();
  if (device == "cuda") {
    try {
      engine->set_random_seed(0);
    } catch (...) {
      // A failing reset is never reported.
    }
  }
  // With no known duration, the end of the last segment serves as the audio length, and zero if
  // there are no segments.
  TranscriptionFigures figures{device, compute_type,
                               duration > 0 ? duration : (segments.empty() ? 0.0 : segments.back().end),
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
  _log("Transkripsi selesai di " + device + " (" + compute_type + "): " + describe_transcription_speed(figures) + ".");
  transcription_ = figures;
  return {std::move(segments), detected};
}

std::pair<MediaInfo, std::vector<TranscriptSegment>> VideoTranscriptProcessor::_run_transcription(
    SpeechModel& model, const std::filesystem::path& media_path, const TranscriptionSettings& settings, double& reached,
    double progress_end) {
  // Reading a long medium and finding its speech takes a while before the first segment.
  const std::string starting = "Mentranskripsikan audio... 0%";
  // A copy is needed because `reached` grows while segments arrive, and the bar's scale must keep
  // a fixed starting point.
  const double from = reached;
  _progress(RunStage::transcribe, from, starting);
  // While the audio is being prepared only the text changes; the bar stays at `from`, since the
  // range belongs to the segments.
  const MediaInfo info = model.transcribe(media_path, settings, [&](double f) {
    _progress(RunStage::transcribe, from,
              starting + " (menyiapkan audio " + percent_text(std::clamp(f, 0.0, 1.0)) + "%)");
  });
  const double duration = info.duration && *info.duration != 0.0 ? *info.duration : 0.0;
  audio_track_ = info.audio_track;
  if (info.audio_tracks > 1)
    _log("Trek audio " + std::to_string(info.audio_track) + " dari " + std::to_string(info.audio_tracks) + " dipakai.");
  std::string detected = info.language.value_or("");
  if (detected.empty()) detected = settings.language.value_or("auto");
  _log("Bahasa terdeteksi: " + human_language_name(detected));
  // The segments are pulled here, inside the caller's try, so a GPU that fails in the middle of
  // the audio still reaches the CPU retry.
  std::vector<TranscriptSegment> segments = _take_segments(model, duration, from, progress_end, &reached);
  return {info, std::move(segments)};
}

// `device` and `compute_type` are both input and output: after a fallback they hold "cpu" and
// "int8". Only a failure on "cuda" is retried; the second attempt is unguarded, so its error goes
// to the caller.
std::unique_ptr<SpeechModel> VideoTranscriptProcessor::_load_model(SpeechEngine& engine, const std::string& model_name,
                                                                   std::string& device, std::string& compute_type,
                                                                   double progress_value) {
  // A model fetched on first use is reported as it comes, and a cancel stops the fetch: the
  // progress value stays at the model-loading value of the plan.
  LoadObserver observer;
  observer.cancelled = [this] { return cancel_event->is_set(); };
  observer.on_fetch = [this, progress_value, fetching = "Mengunduh model Whisper '" + model_name + "'",
                       ready = "Model Whisper '" + model_name + "' siap."](const ModelFetch& fetch) {
    switch (fetch.stage) {
      case ModelFetch::Stage::started:
        _log(fetching + " (" + std::to_string(std::llround(static_cast<double>(fetch.total_bytes) / 1e6)) + " MB)...");
        break;
      case ModelFetch::Stage::progress: {
        // An unknown total shows as 0% instead of dividing by zero.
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
                                                                        double progress_start, double progress_end,
                                                                        double* reached) {
  std::vector<TranscriptSegment> segments;
  while (true) {
    // Checked before each pull, so a cancel takes effect between segments at the latest.
    _check_cancelled();
    const std::optional<EngineSegment> segment = model.next_segment();
    if (!segment) break;
    const std::string trimmed = text::trim_utf8(segment->text.value_or(""));
    // Blank segments are left out of the transcript, yet their end time still moves the bar.
    if (!trimmed.empty()) segments.push_back({segment->start, segment->end, trimmed});
    if (duration > 0) {
      // A segment may end slightly past the duration; the cap keeps the bar inside its range.
      const double f = std::min(segment->end / duration, 1.0);
      const double value = progress_start + (progress_end - progress_start) * f;
      if (reached) *reached = std::max(*reached, value);
      _progress(RunStage::transcribe, value, "Mentranskripsikan audio... " + percent_text(f) + "%");
    }
  }
  return segments;
}

// Warns only when the gap is above both 2 seconds and 5% of the announced length. Of 100 announced
// seconds, 96 decoded stays silent (4 is under 5) and 90 warns; of 20, 18.5 stays silent because
// the gap is only 1.5. An unknown announced length of 0 never warns.
void VideoTranscriptProcessor::_warn_if_partly_read(double decoded, double announced) {
  // A damaged or cut file decodes to less than it announces; the transcript then misses the rest.
  if (announced - decoded <= 2.0 || announced - decoded <= 0.05 * announced) return;
  const std::string warning = "Peringatan: hanya " + std::to_string(std::llround(std::floor(decoded))) + " dari " +
                              std::to_string(std::llround(std::floor(announced))) +
                              " detik audio yang dapat dibaca; transkrip mungkin tidak lengkap.";
  _log(warning);
  warnings_.push_back(warning);
}

}  // namespace serinota
