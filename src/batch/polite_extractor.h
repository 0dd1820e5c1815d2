// The extractor as batch jobs use it: at most a few requests at once to one site from this
// computer, whichever worker makes them, and a wait when a site says "too many requests".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "records.h"
#include "video_extractor.h"

namespace serinota::batch {

// How many extractor requests may go to one site at once from this computer, and how long to
// wait first when a site answers "too many requests".
struct Politeness {
  int site_requests = 2;
  int retry_wait_seconds = 30;
};

// The site a link belongs to, as a name fit for a file: its host in lower case, without "www.".
std::string site_of(const std::string& url);
// Whether an extractor message says that the site refused for too many requests (HTTP 429).
bool says_too_many_requests(const std::string& message);

// `inner` behind per-site slots: lock files in `slot_folder`, shared by every process of this
// user on this computer. `log` hears each wait, and what it waits for. A slot folder or lock file
// that cannot be made fails the call with a sentence, never a wait.
std::shared_ptr<VideoExtractor> make_polite_extractor(std::shared_ptr<VideoExtractor> inner, Politeness politeness,
                                                      std::filesystem::path slot_folder, LogCallback log);

// This user's slot folder: in the user's runtime folder (XDG_RUNTIME_DIR), else
// "serinota-sites-UID" in the temporary folder; on Windows in the user's own temporary folder.
std::filesystem::path default_slot_folder();

}  // namespace serinota::batch
