#include "name_reservations.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/text_file.h"
#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// A job's files share one name: "Rapat (2).docx", "Rapat (2).srt" and "Rapat_mentah (2).txt"
// are all "Rapat (2)", so that whoever reserves one of them has the set, and a job's document
// and SRT keep one number when others of the same title plan theirs at the same moment.
std::string set_name(const std::filesystem::path& file) {
  std::string stem = path_utf8(file.parent_path() / file.stem());
  constexpr std::string_view raw = "_mentah";
  const size_t number = stem.size() > 1 && stem.back() == ')' ? stem.rfind(" (") : std::string::npos;
  const size_t end = number == std::string::npos ? stem.size() : number;
  if (end >= raw.size() && stem.compare(end - raw.size(), raw.size(), raw) == 0)
    stem.erase(end - raw.size(), raw.size());
  return stem;
}

// FNV-1a of the set's UTF-8 name: a file name of fixed length for any path, the same on every
// computer that shares the batch folder.
std::filesystem::path reservation_file(const BatchFolder& folder, const std::string& name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char file_name[32];
  std::snprintf(file_name, sizeof file_name, "%016llx.json", static_cast<unsigned long long>(hash));
  return folder.root() / "names" / file_name;
}

// The job a reservation names, when it is a reservation of the set `name`; -1 for another set
// whose name has the same hash (it keeps the name from both).
std::optional<int> owner_in(const std::filesystem::path& reservation, const std::string& name) {
  std::error_code ec;
  files::File in = files::File::open(reservation, files::FileMode::read, ec);
  if (ec) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (const size_t got = in.read(buffer, sizeof buffer, ec)) text.append(buffer, got);
  const Json record = Json::parse(text, nullptr, false);
  if (json_fields::text(record, "name").value_or("") != name) return -1;
  return static_cast<int>(json_fields::number(record, "job").value_or(-1));
}

}  // namespace

bool reserve_name(const BatchFolder& folder, const std::filesystem::path& file, int index) {
  const std::string name = set_name(file);
  const std::filesystem::path reservation = reservation_file(folder, name);
  try {
    std::error_code ec;
    std::filesystem::create_directories(reservation.parent_path(), ec);
    files::write_file_atomically(reservation, Json{{"job", index}, {"name", name}}.dump() + "\n",
                                 files::Existing::keep);
    return true;
  } catch (const files::NameTakenError&) {
    return owner_in(reservation, name) == index;
  } catch (const std::exception&) {
    throw folder.write_error(reservation);
  }
}

std::optional<int> name_owner(const BatchFolder& folder, const std::filesystem::path& file) {
  const std::string name = set_name(file);
  return owner_in(reservation_file(folder, name), name);
}

}  // namespace serinota::batch
