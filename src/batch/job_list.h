// The list a batch is made from: one link or local file per line, or a JSON-lines manifest whose
// lines carry their own settings; and its expansion into jobs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_job.h"

namespace serinota::batch {

struct ListEntry {
  int line_number = 0;
  std::string line;
  std::string source_type;          // "url" or "file"
  std::string source;               // a link, or an absolute path
  nlohmann::ordered_json settings;  // the line's own settings (an object, maybe empty)
};

// Blank lines and lines that begin with "#" are skipped; a line that begins with "{" is a manifest
// record: {"url": …} or {"file": …} plus settings. Relative paths are taken from `list_folder`.
// Throws BatchInputError naming the line.
std::vector<ListEntry> read_job_list(std::string_view content, const std::filesystem::path& list_folder);

// The links a playlist or channel link stands for, in the site's order; the link alone when it is
// one video. Throws with the extractor's message.
using PlaylistLister = std::function<std::vector<std::string>(const std::string& url, const ProcessOptions& options)>;

// The jobs of a list, numbered from 0 in its order. A line whose text and settings equal those of
// earlier jobs keeps their expansion, so that preparing the same batch again neither asks the site
// nor moves an index. A link that cannot be listed stays one job, which then fails on its own.
std::vector<BatchJob> expand_jobs(const std::vector<ListEntry>& entries, const ProcessOptions& defaults,
                                  const std::vector<BatchJob>& previous, const PlaylistLister& list_playlist,
                                  const LogCallback& log);

}  // namespace serinota::batch
