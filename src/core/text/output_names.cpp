#include <array>
#include <stdexcept>

#include "text_operations.h"
#include "messages/failure_sentences.h"
#include "base/utf8_path.h"
#include "base/unicode.h"

namespace serinota {
namespace {

// File systems limit one name to 255 bytes (255 UTF-16 units on Windows). The longest name a
// run makes of a stem is its numbered recovery copy, whose ASCII tail takes a unit a character.
constexpr size_t kFileNameLimit = 255;
constexpr size_t kLongestTailUnits = std::string_view(" (9999)").size() + RECOVERY_COPY_SUFFIX.size();

bool is_reserved_device_name(std::u32string_view upper) {
  static constexpr std::array<std::u32string_view, 4> plain = {U"CON", U"PRN", U"AUX", U"NUL"};
  for (auto name : plain)
    if (upper == name) return true;
  return upper.size() == 4 && (upper.substr(0, 3) == U"COM" || upper.substr(0, 3) == U"LPT") && upper[3] >= U'1' &&
         upper[3] <= U'9';
}

bool is_forbidden(char32_t c) {
  static constexpr std::u32string_view forbidden = U"<>:\"/\\|?*";
  return c <= 0x1F || forbidden.find(c) != std::u32string_view::npos;
}

// Whether anything is at `path`. A path that cannot be checked (too long, no access) is an
// error, not a taken name: counting it as taken would try 9,999 names in vain.
bool exists_at(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
  if (type == std::filesystem::file_type::not_found) return false;
  if (ec)
    throw DetailedError("Nama file tidak dapat diperiksa: " + path_utf8(path) + " (" + system_reason(ec) + ")",
                        ec.message());
  return true;
}

// Room a character takes where the file system counts it: UTF-16 units on Windows, UTF-8 bytes elsewhere.
size_t name_units(char32_t c) {
#ifdef _WIN32
  return c > 0xFFFF ? 2 : 1;
#else
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
#endif
}

// Cuts `stem` so that the longest name of a run still fits the file system, at the end of a
// user-perceived character where one fits, else at a code point.
std::u32string fit_file_system(std::u32string stem) {
  const size_t budget = kFileNameLimit - kLongestTailUnits;
  size_t used = 0;  // units of stem[0, at)
  size_t at = 0;
  auto fits_up_to = [&](size_t end) {
    for (; at < end; ++at) used += name_units(stem[at]);
    return used <= budget;
  };
  if (fits_up_to(stem.size())) return stem;
  used = at = 0;
  size_t keep = 0;
  for (size_t end : text::grapheme_ends(stem)) {
    if (!fits_up_to(end)) break;
    keep = end;
  }
  if (keep == 0) {  // one character longer than the budget: cut it at a code point
    used = at = 0;
    while (keep < stem.size() && fits_up_to(keep + 1)) ++keep;
  }
  stem.resize(keep);
  return stem;
}

}  // namespace

std::string safe_windows_filename(std::string_view value, int max_length) {
  std::u32string t = text::nfkc(text::decode_utf8(value));
  for (char32_t& c : t)
    if (is_forbidden(c)) c = U' ';
  t = text::normalize_whitespace(t);
  t = std::u32string(text::trim_chars(t, U" ."));
  // Windows takes the part before the first dot for the device too: "CON.backup" is the console.
  const std::u32string_view first_part = text::trim_right_chars(std::u32string_view(t).substr(0, t.find(U'.')), U" .");
  if (is_reserved_device_name(text::to_upper(std::u32string(first_part)))) t = U"Video " + t;
  if (t.empty()) t = U"Transkrip Video";
  t = fit_file_system(t.substr(0, static_cast<size_t>(std::max(max_length, 0))));
  return text::encode_utf8(text::trim_right_chars(t, U" ."));
}

std::filesystem::path unique_path(const std::filesystem::path& path) { return unique_path(path, {}); }

std::filesystem::path unique_path(const std::filesystem::path& path,
                                  const std::function<bool(const std::filesystem::path&)>& usable) {
  const auto free = [&](const std::filesystem::path& candidate) {
    return !exists_at(candidate) && (!usable || usable(candidate));
  };
  if (free(path)) return path;
  const std::filesystem::path folder = path.parent_path();
  const std::string stem = path_utf8(path.stem());
  const std::string suffix = path_utf8(path.extension());
  for (int n = 1; n < 10000; ++n) {
    std::filesystem::path candidate = folder / utf8_path(stem + " (" + std::to_string(n) + ")" + suffix);
    if (free(candidate)) return candidate;
  }
  throw std::runtime_error("Tidak dapat menentukan nama file unik untuk " + path_utf8(path.filename()));
}

std::string human_language_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> names = {{
      {"auto", "Otomatis"},
      {"id", "Bahasa Indonesia"},
      {"en", "Bahasa Inggris"},
      {"ms", "Bahasa Melayu"},
      {"ar", "Bahasa Arab"},
      {"jv", "Bahasa Jawa"},
      {"su", "Bahasa Sunda"},
      {"zh", "Bahasa Mandarin"},
      {"ja", "Bahasa Jepang"},
      {"ko", "Bahasa Korea"},
  }};
  const std::string base = language_base(code.empty() ? std::string_view("auto") : code);
  for (const auto& [key, name] : names)
    if (base == key) return std::string(name);
  return std::string(code);
}

std::string language_base(std::string_view code) {
  std::string lower = text::encode_utf8(text::to_lower(text::decode_utf8(code)));
  lower = lower.substr(0, lower.find('-'));
  return lower.substr(0, lower.find('_'));
}

}  // namespace serinota
