// Preparing a batch: the list read, its playlists expanded, the jobs numbered and kept in the
// batch folder, which every later run and every cluster task then reads.
#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_folder.h"
#include "job_list.h"

namespace serinota::batch {

// The window's output folder: "Documents/Transkrip Video" in the home folder.
std::filesystem::path default_output_folder();

// The links of a playlist or channel through `extractor` (its flat listing, in the site's order),
// or the link alone when it is one video.
std::vector<std::string> playlist_links(VideoExtractor& extractor, const std::string& url,
                                        const ProcessOptions& options);

struct Preparation {
  std::vector<BatchJob> jobs;  // every job ever prepared, by its index
  size_t set_aside = 0;        // jobs this preparation marked removed because the settings changed
};

// Reads `list`, expands it through `reader` and writes the jobs; one preparation at a time per
// folder. `settings` (the command line's) apply over those of the folder's earlier preparation,
// which a preparation without settings keeps. The listings learnt are kept as they come, so that
// a preparation stopped midway goes on where it was the next time. Throws BatchInputError with
// the user's sentence.
Preparation prepare_batch(const BatchFolder& folder, const std::filesystem::path& list,
                          const nlohmann::ordered_json& settings, const Politeness& politeness, LinkReader reader,
                          const LogCallback& log);

}  // namespace serinota::batch
