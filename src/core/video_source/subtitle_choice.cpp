// The pure choices of the online source: which subtitle language to fetch, and the cookie option.
#include <algorithm>
#include <array>

#include "processor.h"
#include "text_operations.h"
#include "base/unicode.h"
#include "json_fields.h"

namespace serinota {
namespace {

using Json = nlohmann::ordered_json;

// Order matters: earlier codes win within each of the two passes that select_subtitle_language
// makes.
constexpr std::array<std::string_view, 6> kSubtitlePreference = {"id", "id-ID", "ms", "en", "en-US", "ar"};

std::string lower(std::string_view s) { return text::encode_utf8(text::to_lower(text::decode_utf8(s))); }

bool equal_ignoring_case(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Keeps the record's order and adds a code once, even when both track lists have it; a missing
// list adds nothing.
void append_keys(const Json& record, const char* key, std::vector<std::string>& codes) {
  const Json* tracks_by_code = json_fields::object(record, key);
  if (!tracks_by_code) return;
  for (const auto& [code, tracks] : tracks_by_code->items())
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
}

}  // namespace

// Gives nothing for an unknown label and for a listed one with an empty code.
std::optional<std::string> yt_dlp_cookie_option(std::string_view cookie_browser) {
  for (const LabeledCode& browser : COOKIE_BROWSER_OPTIONS)
    if (browser.label == cookie_browser && !browser.code.empty()) return std::string(browser.code);
  return std::nullopt;
}

// Returns a code as the record spells it, since that is what the tracks are filed under, or an
// empty string when nothing fits.
std::string select_subtitle_language(const Json& info, std::string_view requested_language) {
  std::vector<std::string> available;
  // Read before the automatic captions, so these codes come first in every search and in the last
  // fallback.
  append_keys(info, "subtitles", available);
  append_keys(info, "automatic_captions", available);
  if (available.empty()) return {};

  auto first_equal = [&](std::string_view code) -> std::string {
    for (const auto& c : available)
      if (equal_ignoring_case(c, code)) return c;
    return {};
  };
  auto first_same_base = [&](std::string_view code) -> std::string {
    const std::string base = language_base(code);
    for (const auto& c : available)
      if (language_base(c) == base) return c;
    return {};
  };

  if (!requested_language.empty() && requested_language != "auto") {
    if (std::string code = first_equal(requested_language); !code.empty()) return code;
    return first_same_base(requested_language);  // never a subtitle in another language
  }
  // Exact matches for the whole list go before any match by base: with "id-orig" and "en"
  // available, "en" is chosen.
  for (std::string_view preferred : kSubtitlePreference)
    if (std::string code = first_equal(preferred); !code.empty()) return code;
  for (std::string_view preferred : kSubtitlePreference)
    if (std::string code = first_same_base(preferred); !code.empty()) return code;
  // No preferred language is there, so the first listed code is better than no subtitle; only the
  // automatic choice gets this far.
  return available.front();
}

}  // namespace serinota
