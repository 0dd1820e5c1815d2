// Keeping the video extractor current without a new installation.
//
//   serinota::ExtractorUpdate update = serinota::update_extractor(on_progress, on_log, cancel_flag);
//   if (!update.updated) ...  // the package index had nothing newer than update.version
//
// The installation is never modified: an update goes into a per-user overlay folder (Linux
// ~/.local/share/serinota/extractor, Windows %LOCALAPPDATA%\Serinota\extractor), installed by pip
// from the package index of the user's own pip configuration, checked by a fresh Python before
// use and switched to atomically; runs started afterwards use it. Nothing here runs unless called:
// no request leaves the computer on its own. One update or restore at a time per user. Blocking:
// call from a worker thread. Failures throw DetailedError with an Indonesian sentence and nothing
// changed; a cancel throws CancelledError, also with nothing changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records.h"
#include "video_extractor.h"

namespace serinota {

struct ExtractorUpdate {
  bool updated = false;  // false: nothing newer on the index, nothing changed
  std::string version;   // the version now in use (the newest the index offers when not updated)
  std::string previous;  // the version in use before
};

// The versions a run would use now; with `probe`, the runtime also runs a tiny script. Starts the
// extractor's host for it (about a second). Throws like a run's extractor when it cannot.
ExtractorComponents read_extractor_components(bool probe = false, CancelFlagPtr cancel = nullptr);

ExtractorUpdate update_extractor(ProgressCallback progress, LogCallback log, CancelFlagPtr cancel);

// Back to the installation's own extractor; returns what is in use afterwards. Throws DetailedError
// while an update runs.
ExtractorComponents restore_extractor();

// Days since the release that a yt-dlp version names ("2026.12.12", "2026.12.12.232711.dev0");
// nothing when it names no date. `today` as days since 1970-01-01, for tests; default: the clock.
std::optional<int> extractor_age_days(std::string_view version, std::optional<long> today = std::nullopt);

}  // namespace serinota
