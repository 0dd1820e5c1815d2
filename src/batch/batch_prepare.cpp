/*
 * Turns a list of links and files into the numbered jobs of a batch folder. prepare_batch checks
 * the list and the settings first, then takes the folder's lock, and under it merges the earlier
 * jobs, the listings remembered in a journal and the newly read ones into one job vector.
 * Playlists are opened by collect_links, which calls itself for nested lists. The journal is
 * deleted only once the jobs are written, so whatever ends the work before that leaves the learnt
 * listings for the next preparation.
 */
#include "batch_prepare.h"

#include <QDir>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "batch_settings.h"
#include "json_fields.h"
#include "system_reason.h"
#include "platform/lock_file_error.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// A flat listing names a channel's tabs or a nested playlist by an extractor whose name says so.
bool names_a_list(const Json& entry) {
  // The entry's own type decides first; the name of its extractor is a fallback. The match is
  // case-sensitive and on any part of the name: "YoutubeTab" counts as a list, "Youtube" does not.
  if (json_fields::text(entry, "_type") == "playlist") return true;
  const std::string key = json_fields::text(entry, "ie_key").value_or("");
  for (const char* word : {"Tab", "Playlist", "Channel", "User"})
    if (key.find(word) != std::string::npos) return true;
  return false;
}

// Appends to `links`, depth first, so the site's order survives nesting. Lists are opened at
// depths 0, 1 and 2, for example a channel, its playlists tab, then one playlist; what that last
// one holds is added as plain links, which also bounds the recursion.
void collect_links(VideoExtractor& extractor, const std::string& url, const ProcessOptions& options, int depth,
                   std::vector<std::string>& links) {
  ExtractorSettings settings;
  settings.noplaylist = false;
  settings.flat_playlist = true;
  settings.skip_download = true;
  settings.socket_timeout = 30;
  settings.cookiesfrombrowser = yt_dlp_cookie_option(options.cookie_browser);
  const Json info = extractor.extract_info(url, settings);
  const Json* entries = json_fields::array(info, "entries");
  // A single video has no entries, and a playlist without an entries array is treated the same
  // way: the url stands for itself. An empty array gives no link at all.
  if (json_fields::text(info, "_type") != "playlist" || !entries) {
    links.push_back(url);
    return;
  }
  for (const Json& entry : *entries) {
    std::optional<std::string> link = json_fields::text(entry, "url");
    if (!link || link->empty()) link = json_fields::text(entry, "webpage_url");
    if (!link || link->empty()) continue;
    if (depth < 2 && names_a_list(entry)) {
      collect_links(extractor, *link, options, depth + 1, links);
    } else {
      links.push_back(*link);
    }
  }
}

// What a preparation learnt before it was stopped: one JSON line per listing; a line cut short
// by the stop is left out.
constexpr const char* kPreparingFile = "preparing.jsonl";

std::unordered_map<std::string, std::vector<std::string>> read_listings(const std::filesystem::path& path) {
  std::unordered_map<std::string, std::vector<std::string>> listings;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    // With exceptions off, a broken line parses to a discarded value, and the test for key and
    // links below skips it.
    const Json record = Json::parse(line, nullptr, false);
    const auto key = json_fields::text(record, "key");
    const Json* links = json_fields::array(record, "links");
    if (!key || !links) continue;
    std::vector<std::string>& known = listings[*key];
    // A key found twice keeps only its last listing; without the clear, the links of both would be
    // joined.
    known.clear();
    for (const Json& link : *links)
      if (link.is_string()) known.push_back(link.get<std::string>());
  }
  return listings;
}

// A setting's value as people read it: a text without its quotes.
std::string shown(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// "model: base → small, srt: true → false": what `given` changes of the earlier preparation's
// settings (a setting it did not give at its default); empty when nothing.
std::string changed_settings(const Json& earlier, const Json& given) {
  // The earlier settings hold only what was given then, so they are laid over the defaults to get
  // the full state to compare with.
  ProcessOptions before;
  before.output_dir = default_output_folder();
  apply_settings(before, earlier);
  const Json was = settings_of(before);
  std::string changes;
  for (const auto& [name, value] : given.items()) {
    // Each given setting is tried alone on a copy and written back, so both sides are compared in
    // their stored form. A relative output folder that resolves to the same absolute path is
    // therefore no change.
    ProcessOptions after = before;
    apply_settings(after, Json{{name, value}});
    const Json now = settings_of(after);
    if (!now.contains(name) || !was.contains(name) || now[name] == was[name]) continue;
    changes += (changes.empty() ? "" : ", ") + name + ": " + shown(was[name]) + " → " + shown(now[name]);
  }
  return changes;
}

}  // namespace

std::filesystem::path default_output_folder() {
  return utf8_path(QDir(QDir::homePath()).filePath(QStringLiteral("Documents/Transkrip Video")).toStdString())
      .make_preferred();
}

std::vector<std::string> playlist_links(VideoExtractor& extractor, const std::string& url,
                                        const ProcessOptions& options) {
  std::vector<std::string> links;
  collect_links(extractor, url, options, 0, links);
  return links;
}

Preparation prepare_batch(const BatchFolder& folder, const std::filesystem::path& list, const Json& given,
                          const Politeness& politeness, LinkReader reader, const LogCallback& log) {
  // An error here, such as a missing path, just gives false; the read below then reports the
  // reason.
  std::error_code kind;
  if (std::filesystem::is_directory(list, kind))
    throw BatchInputError("Daftar adalah sebuah folder, bukan file: " + path_for_display(list));
  std::error_code reason;
  const std::optional<std::string> content = files::read_whole(list, reason);
  if (!content)
    throw BatchInputError("Daftar tidak dapat dibaca (" + system_reason(reason) + "): " + path_for_display(list));

  const Json earlier = folder.prepared() ? folder.read_settings() : Json::object();
  // Settings merge key by key, the given ones winning. The merged object is also what write_jobs
  // receives, so the next preparation starts from it.
  Json settings = earlier;
  for (const auto& [name, value] : given.items()) settings[name] = value;
  ProcessOptions defaults;
  defaults.output_dir = default_output_folder();
  apply_settings(defaults, settings);
  // The path is made absolute first, because a bare file name such as "list.txt" has no parent
  // folder.
  const std::vector<ListEntry> entries = read_job_list(*content, std::filesystem::absolute(list).parent_path());

  std::error_code ec;
  std::filesystem::create_directories(folder.root(), ec);
  if (ec)
    throw BatchInputError("Folder batch tidak dapat dibuat: " + path_for_display(folder.root()) + " (" + ec.message() +
                          ")");
  QLockFile lock(QString::fromStdString(path_utf8(folder.root() / ".prepare.lock")));
  // Zero turns off expiry by age: expanding long playlists may outlast Qt's default of 30 seconds,
  // and the lock must not be taken for abandoned meanwhile.
  lock.setStaleLockTime(0);
  if (!lock.lock()) {
    // lock() waits for another preparation; failing, it could not make the lock file at all.
    if (platform::lock_file_error(lock, folder.root())) throw folder.write_error(folder.root() / ".prepare.lock");
    throw BatchInputError("Folder batch sedang disiapkan oleh proses lain: " + path_for_display(folder.root()));
  }

  // Read under the lock, so jobs written by a preparation this one waited for are included.
  const std::vector<BatchJob> previous = folder.prepared() ? folder.read_jobs() : std::vector<BatchJob>{};
  const std::filesystem::path learnt = folder.root() / kPreparingFile;
  reader.remembered = read_listings(learnt);
  if (!reader.remembered.empty())
    log("Persiapan yang terhenti dilanjutkan: " + std::to_string(reader.remembered.size()) +
        " tautan sudah dibaca sebelumnya.");
  files::File journal = files::File::open(learnt, files::FileMode::append, ec);
  if (!journal.is_open()) throw folder.write_error(learnt);
  // Called during expand_jobs, while the captured locals are alive. dump without indentation
  // escapes line breaks, which keeps a record on one line, and the replace handler keeps invalid
  // UTF-8 from throwing.
  reader.remember = [&](const std::string& key, const std::vector<std::string>& links) {
    if (journal.write(Json{{"key", key}, {"links", links}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"))
      throw folder.write_error(learnt);
  };
  Preparation prepared{expand_jobs(entries, defaults, previous, reader, log)};
  const std::vector<BatchJob>& jobs = prepared.jobs;
  // Thrown before write_jobs, so a list that yields nothing leaves the earlier jobs as they were.
  if (std::none_of(jobs.begin(), jobs.end(), [](const BatchJob& job) { return !job.removed; }))
    throw BatchInputError("Daftar tidak menghasilkan satu tugas pun.");
  if (const std::string changes = previous.empty() ? "" : changed_settings(earlier, given); !changes.empty()) {
    // Relies on expand_jobs keeping each earlier job at its index: the same i is the same job
    // before and after.
    for (size_t i = 0; i < previous.size(); ++i) prepared.set_aside += !previous[i].removed && jobs[i].removed;
    log("Pengaturan berbeda dari persiapan sebelumnya (" + changes +
        "): " + std::to_string(jobs.size() - previous.size()) + " tugas baru dibuat; tugas lama ditandai dihapus.");
  }
  folder.write_jobs(jobs, politeness, settings);
  // The journal is let go before the removal, since Windows may refuse to delete an open file.
  journal = files::File();
  std::filesystem::remove(learnt, ec);
  return prepared;
}

}  // namespace serinota::batch
