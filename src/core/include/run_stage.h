// The stages a run passes and the road its transcript comes by, with their names in one table.
#pragma once

#include <optional>
#include <string_view>

namespace serinota {

// The stages of a run, in the order a run passes them.
enum class RunStage {
  starting,
  read_link,
  look_for_subtitles,
  download_media,
  prepare_file,
  load_model,
  transcribe,
  label_speakers,
  clean_text,
  polish,
  write_document,
  done,
};

// A stage's word for programs ("transcribe") and its name for people, as the progress text
// begins ("Mentranskripsikan audio").
std::string_view stage_code(RunStage stage);
std::string_view stage_name(RunStage stage);
// The stage of a code; nothing for a word that is none.
std::optional<RunStage> stage_of_code(std::string_view code);

// Where the transcript came from.
enum class TranscriptRoad { none, site_subtitles, downloaded_media, local_file };
// "subtitle" or "whisper" (empty for none): how a table of runs tells them apart.
std::string_view road_code(TranscriptRoad road);
// The road of a result's method text as the processor writes it (records written before the road
// was kept); none for another text.
TranscriptRoad road_of_method(std::string_view method);

}  // namespace serinota
