#include <array>
#include <stdexcept>

#include "core.h"
#include "text/unicode.h"

namespace serinota {
namespace {

bool is_reserved_device_name(std::u32string_view upper) {
  static constexpr std::array<std::u32string_view, 4> plain = {U"CON", U"PRN", U"AUX", U"NUL"};
  for (auto name : plain)
    if (upper == name) return true;
  return upper.size() == 4 && (upper.substr(0, 3) == U"COM" || upper.substr(0, 3) == U"LPT") &&
         upper[3] >= U'1' && upper[3] <= U'9';
}

bool is_forbidden(char32_t c) {
  static constexpr std::u32string_view forbidden = U"<>:\"/\\|?*";
  return c <= 0x1F || forbidden.find(c) != std::u32string_view::npos;
}

bool exists_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string safe_windows_filename(std::string_view value, int max_length) {
  std::u32string t = text::nfkc(text::decode_utf8(value));
  for (char32_t& c : t)
    if (is_forbidden(c)) c = U' ';
  t = text::normalize_whitespace(t);
  t = std::u32string(text::trim_chars(t, U" ."));
  if (is_reserved_device_name(text::to_upper(t))) t = U"Video " + t;
  if (t.empty()) t = U"Transkrip Video";
  t = t.substr(0, static_cast<size_t>(std::max(max_length, 0)));
  return text::encode_utf8(text::trim_right_chars(t, U" ."));
}

std::filesystem::path unique_path(const std::filesystem::path& path) {
  if (!exists_at(path)) return path;
  const std::filesystem::path folder = path.parent_path();
  const std::string stem = path.stem().string();
  const std::string suffix = path.extension().string();
  for (int n = 1; n < 10000; ++n) {
    std::filesystem::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + suffix);
    if (!exists_at(candidate)) return candidate;
  }
  throw std::runtime_error("Tidak dapat menentukan nama file unik untuk " + path.filename().string());
}

std::string human_language_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> names = {{
      {"auto", "Otomatis"},         {"id", "Bahasa Indonesia"}, {"en", "Bahasa Inggris"},
      {"ms", "Bahasa Melayu"},      {"ar", "Bahasa Arab"},      {"jv", "Bahasa Jawa"},
      {"su", "Bahasa Sunda"},       {"zh", "Bahasa Mandarin"},  {"ja", "Bahasa Jepang"},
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
