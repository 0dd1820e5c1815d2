#include "job_list.h"

#include "batch_settings.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "base/unicode.h"
#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

std::string trimmed(std::string_view value) {
  // The list's own whitespace: spaces, tabs and a CR that a Windows editor left.
  const size_t first = value.find_first_not_of(" \t\r\f\v");
  if (first == std::string_view::npos) return {};
  // Exists whenever `first` does. In "  a b\r" first is 2 and last is 4, so three characters, "a
  // b", are kept.
  const size_t last = value.find_last_not_of(" \t\r\f\v");
  return std::string(value.substr(first, last - first + 1));
}

// Works on the text alone, so the file need not exist: "../a.mp3" in a list from /data/lists
// becomes /data/a.mp3. The result is absolute only if `folder` is.
std::string absolute_text(const std::string& path, const std::filesystem::path& folder) {
  const std::filesystem::path given = utf8_path(path);
  return path_utf8((given.is_absolute() ? given : folder / given).lexically_normal());
}

ListEntry manifest_entry(const std::string& line, const std::filesystem::path& list_folder) {
  // With exceptions off, a syntax error comes back as a discarded value, so it ends in the same
  // BatchInputError as JSON that is not an object.
  const Json record = Json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) throw BatchInputError("bukan objek JSON yang sah.");
  ListEntry entry;
  entry.settings = Json::object();
  for (const auto& [name, value] : record.items()) {
    if (name == "url" || name == "file" || name == "source") {
      if (!value.is_string() || trimmed(value.get<std::string>()).empty())
        throw BatchInputError("\"" + name + "\" harus berupa teks yang tidak kosong.");
      // Blank values were refused just above, so a source that is not empty means that an earlier
      // key of this record has already set one.
      if (!entry.source.empty())
        throw BatchInputError("hanya satu dari \"url\", \"file\" atau \"source\" yang boleh diisi.");
      entry.source = trimmed(value.get<std::string>());
      // Only "source" leaves the type to be worked out from the text; "url" and "file" state it
      // themselves.
      entry.source_type = name == "source" ? source_type_of(entry.source) : name == "url" ? "url" : "file";
    } else if (name == "output" && value.is_string()) {
      entry.settings[name] = absolute_text(value.get<std::string>(), list_folder);
    } else {
      // Also takes an "output" that is not text, which leaves the judgement of its type to
      // apply_settings below.
      entry.settings[name] = value;
    }
  }
  if (entry.source.empty()) throw BatchInputError("tidak ada \"url\" atau \"file\".");
  ProcessOptions probe;
  apply_settings(probe, entry.settings);  // a bad setting is found now, by its line
  return entry;
}

// Longer than any link or path a list holds: a line past it is not one (a file read by mistake).
constexpr size_t kMaxLineBytes = 8192;

// What no link, path or JSON line holds: control characters (a NUL would cut a path short) and a
// byte-order mark inside the text (a list saved twice with one). Empty when the line is fine.
std::string unusable_characters(const std::string& line) {
  for (const char32_t c : text::decode_utf8(line)) {
    if (c == U'\t') continue;
    // The C0 range, DEL and the C1 range; tab was let through above. DEL, for instance, is
    // reported as U+007F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return std::string("berisi karakter kendali (") + code + ").";
    }
    if (c == 0xFEFF) return "berisi tanda urutan bita (U+FEFF) di dalam teks.";
  }
  return {};
}

}  // namespace

std::vector<ListEntry> read_job_list(std::string_view content, const std::filesystem::path& list_folder) {
  // Only a byte-order mark at the very start is accepted; a later one is refused by
  // unusable_characters.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::vector<ListEntry> entries;
  int number = 0;
  size_t start = 0;
  // `<=` gives the text after the last newline a turn too, even when it is empty. Empty content is
  // thus one blank line, and ends in the "no entries" error below.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string line = trimmed(content.substr(start, end - start));
    ++number;
    start = end + 1;
    // Skipped lines were counted already, so error numbers match the file. Comments are skipped
    // before the checks and may hold any bytes.
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "Baris " + std::to_string(number) + ": ";
    if (line.size() > kMaxLineBytes)
      throw BatchInputError(where + "terlalu panjang (" + std::to_string(line.size()) + " bita; paling banyak " +
                            std::to_string(kMaxLineBytes) + ").");
    // Bytes that are not valid UTF-8 do not survive decoding and encoding again, so a difference
    // shows them.
    if (text::encode_utf8(text::decode_utf8(line)) != line) throw BatchInputError(where + "bukan teks UTF-8.");
    if (const std::string fault = unusable_characters(line); !fault.empty()) throw BatchInputError(where + fault);
    if (line.front() == '[')
      throw BatchInputError(where + "larik JSON tidak diterima; tulis satu objek {\"url\": ...} per baris.");
    try {
      ListEntry entry;
      if (line.front() == '{') {
        entry = manifest_entry(line, list_folder);
      } else {
        entry.source = line;
        entry.source_type = source_type_of(line);
        entry.settings = Json::object();
      }
      if (entry.source_type == "file") entry.source = absolute_text(entry.source, list_folder);
      entry.line_number = number;
      entry.line = line;
      entries.push_back(std::move(entry));
    } catch (const BatchInputError& error) {
      // Errors from manifest_entry do not know their line; the number is put in front here.
      throw BatchInputError("Baris " + std::to_string(number) + ": " + error.what());
    }
  }
  if (entries.empty()) throw BatchInputError("Daftar tidak berisi tautan atau file.");
  return entries;
}

// A line from read_job_list holds no newline, so the first one in the key surely ends the text and
// begins the settings.
std::string line_key(const std::string& line, const ProcessOptions& options) {
  return line + '\n' + settings_of(options).dump();
}

namespace {

// A line whose jobs are new, with its links once known.
struct Fresh {
  BatchJob model;
  std::string key;
  std::optional<std::vector<std::string>> links;
};

// `work(i)` for every i below `count`, on up to `threads` threads (the caller's among them). The
// first exception stops the handing out of items and is thrown again once every thread is done.
void parallel_for(size_t count, int threads, const std::function<void(size_t)>& work) {
  std::mutex mutex;
  size_t next = 0;
  std::exception_ptr failure;
  const auto run = [&] {
    for (;;) {
      size_t item;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (failure || next == count) return;
        item = next++;
      }
      try {
        work(item);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        return;
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < std::min(count, static_cast<size_t>(std::max(1, threads))); ++i) helpers.emplace_back(run);
  run();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// Every earlier job marked removed until its line is found again; their indices by line key.
std::unordered_map<std::string, std::vector<size_t>> earlier_lines(std::vector<BatchJob>& jobs) {
  std::unordered_map<std::string, std::vector<size_t>> earlier;  // in index order
  for (size_t i = 0; i < jobs.size(); ++i) {
    earlier[line_key(jobs[i].line, jobs[i].options)].push_back(i);
    jobs[i].removed = true;
  }
  return earlier;
}

// The entries that are neither repeats nor earlier jobs (those are found again), with the links
// already known: remembered from a stopped preparation, or the source itself when it is no list.
std::vector<Fresh> fresh_lines(const std::vector<ListEntry>& entries, const ProcessOptions& defaults,
                               const std::unordered_map<std::string, std::vector<size_t>>& earlier,
                               std::vector<BatchJob>& jobs, const LinkReader& reader, const LogCallback& log) {
  std::vector<Fresh> fresh;
  std::unordered_map<std::string, int> seen;  // key → line number
  for (const ListEntry& entry : entries) {
    BatchJob model;
    model.line_number = entry.line_number;
    model.line = entry.line;
    model.options = defaults;
    apply_settings(model.options, entry.settings);
    model.options.source_type = entry.source_type;
    model.options.source_value = entry.source;
    std::string key = line_key(entry.line, model.options);
    if (const auto [first, added] = seen.emplace(key, entry.line_number); !added) {
      log("Baris " + std::to_string(entry.line_number) + " sama dengan baris " + std::to_string(first->second) +
          "; dilewati.");
      continue;
    }
    if (const auto known = earlier.find(key); known != earlier.end()) {
      for (size_t i : known->second) jobs[i].removed = false;
      continue;
    }
    Fresh line{std::move(model), std::move(key), std::nullopt};
    if (const auto learnt = reader.remembered.find(line.key); learnt != reader.remembered.end())
      line.links = learnt->second;
    else if (entry.source_type != "url" || !reader.list_playlist)
      line.links = std::vector<std::string>{entry.source};
    fresh.push_back(std::move(line));
  }
  return fresh;
}

// The links whose kind one question to the extractor tells: single videos get their link as
// their only job. The others are left to be listed.
std::vector<Fresh*> without_single_videos(std::vector<Fresh*> to_ask, const LinkReader& reader,
                                          const LogCallback& log) {
  if (to_ask.empty() || !reader.return_types) return to_ask;
  std::vector<std::string> urls;
  for (const Fresh* line : to_ask) urls.push_back(line->model.options.source_value);
  std::vector<std::string> types;
  try {
    types = reader.return_types(urls);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    log(std::string("Jenis tautan tidak dapat dikenali tanpa bertanya ke situs (") + error.what() +
        "); setiap tautan ditanyakan.");
  }
  std::vector<Fresh*> unknown;
  for (size_t i = 0; i < to_ask.size(); ++i) {
    if (i < types.size() && types[i] == "video")
      to_ask[i]->links = std::vector<std::string>{urls[i]};
    else
      unknown.push_back(to_ask[i]);
  }
  return unknown;
}

// Each link listed as a playlist, several at once. A link that cannot be listed stays one job.
void list_links(const std::vector<Fresh*>& to_ask, LinkReader& reader, const LogCallback& log) {
  if (to_ask.empty()) return;
  std::mutex mutex;  // the log, the remembering and the count
  size_t asked = 0;
  const LogCallback note = [&](const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex);
    log(line);
  };
  if (reader.progress) reader.progress(0, to_ask.size());
  parallel_for(to_ask.size(), reader.parallel, [&](size_t item) {
    Fresh& line = *to_ask[item];
    const std::string& url = line.model.options.source_value;
    const std::string where = "Baris " + std::to_string(line.model.line_number) + ": ";
    std::vector<std::string> links;
    try {
      links = reader.list_playlist(url, line.model.options);
      if (links.size() > 1) note(where + std::to_string(links.size()) + " video dari " + url);
      if (links.empty()) note(where + "daftar putar kosong, tidak ada tugas: " + url);
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      note(where + "tautan tidak dapat dibaca sebagai daftar putar (" + error.what() +
           "); tautan dijalankan apa adanya.");
      links = {url};
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (reader.remember) reader.remember(line.key, links);
    line.links = std::move(links);
    if (reader.progress) reader.progress(++asked, to_ask.size());
  });
}

}  // namespace

std::vector<BatchJob> expand_jobs(const std::vector<ListEntry>& entries, const ProcessOptions& defaults,
                                  const std::vector<BatchJob>& previous, LinkReader& reader, const LogCallback& log) {
  std::vector<BatchJob> jobs = previous;
  const auto earlier = earlier_lines(jobs);
  std::vector<Fresh> fresh = fresh_lines(entries, defaults, earlier, jobs, reader, log);
  std::vector<Fresh*> to_ask;
  for (Fresh& line : fresh)
    if (!line.links) to_ask.push_back(&line);
  list_links(without_single_videos(std::move(to_ask), reader, log), reader, log);
  // The new jobs follow the list's order, whichever listing ended first.
  for (const Fresh& line : fresh) {
    for (const std::string& link : *line.links) {
      BatchJob job = line.model;
      job.index = static_cast<int>(jobs.size());
      job.options.source_value = link;
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

}  // namespace serinota::batch
