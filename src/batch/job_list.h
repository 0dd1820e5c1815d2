// The list a batch is made from: one link or local file per line, or a JSON-lines manifest whose
// lines carry their own settings; and its expansion into jobs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// How preparation learns what the list's links stand for.
struct LinkReader {
  // For each link, what the extractor that takes it returns ("video", "playlist", "any"; empty:
  // unknown), read offline; a link that surely is one video is not asked about. May be empty.
  std::function<std::vector<std::string>(const std::vector<std::string>& urls)> return_types;
  PlaylistLister list_playlist;
  // How many links are asked about at once (list_playlist is then called from as many threads).
  int parallel = 1;
  // Listings an earlier preparation learnt before it was stopped, by line_key().
  std::unordered_map<std::string, std::vector<std::string>> remembered;
  // Hears each new listing as soon as it is known, so that a stopped preparation loses none.
  std::function<void(const std::string& key, const std::vector<std::string>& links)> remember;
  // Hears how many of the links to ask about have been asked.
  std::function<void(size_t asked, size_t total)> progress;
};

// What identifies a line's jobs from one preparation to the next: its text and its settings.
std::string line_key(const std::string& line, const ProcessOptions& options);

// The batch's jobs after preparing `entries`: every earlier job keeps its index and its entry,
// marked removed when its line left the list (and no longer when it comes back); the lines that
// are new become new jobs after the last index, in the list's order. A line equal to an earlier
// one (text and settings) is skipped, with a note. A link that cannot be listed stays one job,
// which then fails on its own.
std::vector<BatchJob> expand_jobs(const std::vector<ListEntry>& entries, const ProcessOptions& defaults,
                                  const std::vector<BatchJob>& previous, LinkReader& reader, const LogCallback& log);

}  // namespace serinota::batch
