/*
 * Runs the processor once and turns whatever happens, success, cancel or failure, into a plain
 * RunOutcome, so that callers need no exception handling of their own for the run. The stage table
 * gives each stage a stable code and a shown name, and is searched in both directions. Road, stage
 * and status text are read from the processor after the run, whichever way it ended.
 */
#include "run_outcome.h"

#include <array>
#include <cstdlib>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "messages/failure_sentences.h"

namespace serinota {
namespace {

struct StageNames {
  RunStage stage;
  std::string_view code;
  std::string_view name;  // as the progress text of the stage begins
};

constexpr std::array<StageNames, 12> kStages = {{
    {RunStage::starting, "starting", "Memulai proses"},
    {RunStage::read_link, "read_link", "Membaca informasi video dari tautan"},
    {RunStage::look_for_subtitles, "look_for_subtitles", "Mencari subtitle yang tersedia"},
    {RunStage::download_media, "download_media", "Mengunduh audio/video untuk transkripsi"},
    {RunStage::prepare_file, "prepare_file", "Menyiapkan video lokal"},
    {RunStage::load_model, "load_model", "Memuat model Whisper"},
    {RunStage::transcribe, "transcribe", "Mentranskripsikan audio"},
    {RunStage::label_speakers, "label_speakers", "Mengenali pembicara"},
    {RunStage::clean_text, "clean_text", "Membersihkan dan menyusun ulang transkrip"},
    {RunStage::polish, "polish", "Merapikan struktur kalimat dengan AI"},
    {RunStage::write_document, "write_document", "Membuat dokumen Microsoft Word"},
    {RunStage::done, "done", "Selesai"},
}};

const StageNames& names_of(RunStage stage) {
  for (const StageNames& names : kStages)
    if (names.stage == stage) return names;
  // A stage without a row falls back to the first one, so the returned reference is always valid.
  return kStages.front();
}

// The error's type as people can read it ("std::runtime_error").
std::string kind_of(const std::exception& error) {
  const char* name = typeid(error).name();
#if defined(__GNUG__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string readable = status == 0 && demangled ? demangled : name;
  // __cxa_demangle allocates with malloc, so the buffer is freed here, after the text was copied.
  // On failure it is null, which free accepts, and the raw name is used.
  std::free(demangled);
  return readable;
#else
  return name;  // MSVC's names are readable already ("class std::runtime_error")
#endif
}

}  // namespace

std::string_view stage_code(RunStage stage) { return names_of(stage).code; }
std::string_view stage_name(RunStage stage) { return names_of(stage).name; }

// Codes are matched exactly, case included; an unknown one gives nullopt.
std::optional<RunStage> stage_of_code(std::string_view code) {
  for (const StageNames& names : kStages)
    if (names.code == code) return names.stage;
  return std::nullopt;
}

std::string_view road_code(TranscriptRoad road) {
  switch (road) {
    case TranscriptRoad::site_subtitles:
      return "subtitle";
    case TranscriptRoad::downloaded_media:
    case TranscriptRoad::local_file:
      return "whisper";
    case TranscriptRoad::none:
      break;
  }
  return "";
}

RunOutcome run_with_outcome(VideoTranscriptProcessor& processor, const ProcessOptions& options) {
  RunOutcome outcome;
  // Fills the fields shared by every bad ending. The message is split into the user's sentence and
  // the original error text; the handlers may then replace the details.
  const auto fail = [&](RunOutcome::Kind kind, const std::string& message, std::string error_kind) {
    outcome.kind = kind;
    outcome.message = message;
    outcome.error_kind = std::move(error_kind);
    const auto [sentence, original] = explanation_parts(message);
    outcome.sentence = sentence;
    outcome.details = original;
  };
  try {
    outcome.result = processor.process(options);
    outcome.kind = RunOutcome::Kind::done;
  } catch (const CancelledError& error) {
    // Caught before std::exception, of which it is a kind, because otherwise a cancel would be
    // reported as a failure.
    fail(RunOutcome::Kind::cancelled, error.what(), kind_of(error));
  } catch (const std::exception& error) {
    fail(RunOutcome::Kind::failed, error.what(), kind_of(error));
    // Runs after `fail`, so an error's own details win over those split from its message. Empty
    // details leave the split ones in place.
    if (const auto* detailed = dynamic_cast<const DetailedError*>(&error); detailed && !detailed->details().empty()) {
      outcome.details = detailed->details();
      outcome.details_apart = true;
    }
    if (const auto* kept = dynamic_cast<const RecoveryCopyError*>(&error)) outcome.recovery_copy = kept->copy();
  } catch (...) {
    fail(RunOutcome::Kind::failed, "Terjadi galat yang tidak dikenal.", "tidak dikenal");
    outcome.unknown_error = true;
  }
  outcome.road = processor.road();
  outcome.stage = processor.stage();
  outcome.status_text = processor.status_text();
  return outcome;
}

}  // namespace serinota
