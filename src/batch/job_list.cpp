#include "job_list.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "base/unicode.h"
#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

std::string trimmed(std::string_view value) {
  // The list's own whitespace: spaces, tabs and a CR that a Windows editor left.
  const size_t first = value.find_first_not_of(" \t\r\f\v");
  if (first == std::string_view::npos) return {};
  const size_t last = value.find_last_not_of(" \t\r\f\v");
  return std::string(value.substr(first, last - first + 1));
}

std::string absolute_text(const std::string& path, const std::filesystem::path& folder) {
  const std::filesystem::path given = utf8_path(path);
  return path_utf8((given.is_absolute() ? given : folder / given).lexically_normal());
}

ListEntry manifest_entry(const std::string& line, const std::filesystem::path& list_folder) {
  const Json record = Json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) throw BatchInputError("bukan objek JSON yang sah.");
  ListEntry entry;
  entry.settings = Json::object();
  for (const auto& [name, value] : record.items()) {
    if (name == "url" || name == "file" || name == "source") {
      if (!value.is_string() || trimmed(value.get<std::string>()).empty())
        throw BatchInputError("\"" + name + "\" harus berupa teks yang tidak kosong.");
      if (!entry.source.empty())
        throw BatchInputError("hanya satu dari \"url\", \"file\" atau \"source\" yang boleh diisi.");
      entry.source = trimmed(value.get<std::string>());
      entry.source_type = name == "source" ? source_type_of(entry.source) : name == "url" ? "url" : "file";
    } else if (name == "output" && value.is_string()) {
      entry.settings[name] = absolute_text(value.get<std::string>(), list_folder);
    } else {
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
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::vector<ListEntry> entries;
  int number = 0;
  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string line = trimmed(content.substr(start, end - start));
    ++number;
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "Baris " + std::to_string(number) + ": ";
    if (line.size() > kMaxLineBytes)
      throw BatchInputError(where + "terlalu panjang (" + std::to_string(line.size()) + " bita; paling banyak " +
                            std::to_string(kMaxLineBytes) + ").");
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
      throw BatchInputError("Baris " + std::to_string(number) + ": " + error.what());
    }
  }
  if (entries.empty()) throw BatchInputError("Daftar tidak berisi tautan atau file.");
  return entries;
}

std::vector<BatchJob> expand_jobs(const std::vector<ListEntry>& entries, const ProcessOptions& defaults,
                                  const std::vector<BatchJob>& previous, const PlaylistLister& list_playlist,
                                  const LogCallback& log) {
  // Earlier jobs by their line, so that a long list is not compared with itself line by line.
  std::unordered_multimap<std::string, const BatchJob*> earlier_by_line;
  for (const BatchJob& earlier : previous) earlier_by_line.emplace(earlier.line, &earlier);
  std::vector<BatchJob> jobs;
  for (const ListEntry& entry : entries) {
    BatchJob model;
    model.line_number = entry.line_number;
    model.line = entry.line;
    model.options = defaults;
    apply_settings(model.options, entry.settings);
    model.options.source_type = entry.source_type;
    model.options.source_value = entry.source;

    std::vector<const BatchJob*> same;
    const auto [first, last] = earlier_by_line.equal_range(entry.line);
    const nlohmann::ordered_json settings = settings_of(model.options);
    for (auto it = first; it != last; ++it)
      if (settings_of(it->second->options) == settings) same.push_back(it->second);
    // In their order of old, whatever order the map keeps them in.
    std::sort(same.begin(), same.end(), [](const BatchJob* a, const BatchJob* b) { return a->index < b->index; });
    std::vector<std::string> sources;
    for (const BatchJob* earlier : same) sources.push_back(earlier->options.source_value);
    if (sources.empty() && entry.source_type == "url" && list_playlist) {
      try {
        sources = list_playlist(entry.source, model.options);
        if (sources.size() > 1)
          log("Baris " + std::to_string(entry.line_number) + ": " + std::to_string(sources.size()) + " video dari " +
              entry.source);
        if (sources.empty())
          log("Baris " + std::to_string(entry.line_number) + ": daftar putar kosong, tidak ada tugas: " + entry.source);
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception& error) {
        log("Baris " + std::to_string(entry.line_number) + ": tautan tidak dapat dibaca sebagai daftar putar (" +
            error.what() + "); tautan dijalankan apa adanya.");
        sources = {entry.source};
      }
    } else if (sources.empty()) {
      sources = {entry.source};
    }
    for (const std::string& source : sources) {
      BatchJob job = model;
      job.index = static_cast<int>(jobs.size());
      job.options.source_value = source;
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

}  // namespace serinota::batch
