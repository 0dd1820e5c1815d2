/*
 * Turns the raw messages of failed downloads, AI requests and file operations into text for the
 * user. The two explain functions look for known fragments or status values, put the sentence
 * found in front of the untouched original with a blank line between, and hand back the original
 * alone when nothing fits. explanation_parts undoes that joining at the same separator, so both
 * sides must keep using the one constant. Nothing here changes shared state: the tables are built
 * once and then only read, and the results are fresh strings.
 */
#include "messages/failure_sentences.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cctype>
#include <initializer_list>

#include "extractor_update.h"

namespace serinota {
namespace {

// Ignores case for ASCII letters by lowering both sides one byte at a time. The cast to unsigned
// char is needed because tolower is undefined for negative values, which bytes of UTF-8 text can
// be. An empty needle is found in any text that isn't empty, so callers must leave empty ones out.
bool contains(std::string_view text, std::string_view needle) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

constexpr std::string_view kParagraph = "\n\n";

std::string explained(std::string_view sentence, std::string_view original) {
  return std::string(sentence) + std::string(kParagraph) + std::string(original);
}

// The sentence is only a view, so it must point at text that lives as long as the table: a literal
// or a static string.
struct Rule {
  std::array<std::string_view, 4> any;  // one of these (empty entries unused)
  std::string_view sentence;
  bool unreachable = false;  // the site was not reached: the extractor's age is beside the point
};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles)
    if (contains(text, needle)) return true;
  return false;
}

// yt-dlp's words when the site has changed under it or a part is missing.
bool sounds_out_of_date(std::string_view original) {
  // Asked before the list below, so a message that also holds one of those fragments still doesn't
  // count as out of date.
  if (contains(original, "Sign in to confirm")) return false;  // cookies, whatever the version
  return contains_any(
      original, {"Requested format is not available", "Unable to extract", "Signature extraction failed",
                 "nsig extraction failed", "challenge solving failed", "JavaScript runtime",
                 "Some formats may be missing", "Only images are available", "yt-dlp -U", "please report this issue"});
}

std::string out_of_date_sentence(const std::optional<ExtractorInUse>& in_use, std::string_view advice) {
  std::string which = "Pengekstrak video";
  // The age is told only together with a version: version V and 75 days give "Pengekstrak video
  // (yt-dlp V, dirilis 75 hari lalu)", while an empty version leaves the bare name.
  if (in_use && !in_use->version.empty()) {
    which += " (yt-dlp " + in_use->version;
    if (in_use->age_days) which += ", dirilis " + std::to_string(*in_use->age_days) + " hari lalu";
    which += ")";
  }
  return which + " mungkin sudah usang atau belum lengkap. " + std::string(advice);
}

// Starts with a space because it is appended directly to a finished sentence.
constexpr const char* kCookieHint = " Pilih browser Anda pada \"Ambil cookie dari browser\", lalu coba lagi.";

}  // namespace

std::string explain_extractor_failure(std::string_view original, const std::optional<ExtractorInUse>& in_use,
                                      std::string_view advice) {
  // First match wins: the specific causes come before the generic ones.
  static const std::string private_video =
      std::string("Video ini privat atau hanya dapat dibuka setelah login.") + kCookieHint;
  static const std::string age_limited = std::string("Video ini dibatasi usia dan memerlukan login.") + kCookieHint;
  // Order matters where fragments overlap: "Sign in to confirm your age" holds both "confirm your
  // age" and "Sign in", and gets the age sentence because that row stands first.
  static const Rule rules[] = {
      {{"Unsupported URL"}, "Tautan ini tidak didukung: situsnya tidak dikenal oleh pengekstrak video."},
      {{"confirm your age", "age-restricted", "age restricted", "inappropriate for some users"}, age_limited},
      {{"Private video", "This video is private", "login required", "log in"}, private_video},
      {{"Sign in", "registered users", "members-only"}, private_video},
      {{"available in your country", "geo restrict", "geo-restrict", "blocked it in your country"},
       "Video ini tidak tersedia di wilayah Anda."},
      {{"live event will begin", "Premieres in", "is_upcoming", "This live stream recording is not available"},
       "Siaran langsung ini belum dimulai atau rekamannya belum tersedia."},
      {{"HTTP Error 403"}, "Situs menolak akses ke video ini (HTTP 403)."},
      {{"HTTP Error 404", "HTTP Error 410"}, "Video tidak ditemukan: mungkin sudah dihapus atau tautannya salah."},
      {{"Name or service not known", "Failed to resolve", "getaddrinfo failed", "nodename nor servname"},
       "Tautan tidak dapat dibuka: nama server tidak ditemukan. Periksa tautan dan koneksi internet.",
       true},
      {{"Temporary failure in name resolution", "No address associated"},
       "Tautan tidak dapat dibuka: nama server tidak ditemukan. Periksa tautan dan koneksi internet.",
       true},
      {{"Connection refused", "timed out", "Network is unreachable", "Connection reset"},
       "Tautan tidak dapat dibuka: server tidak menjawab.",
       true},
  };
  const Rule* matched = nullptr;
  for (const Rule& rule : rules) {
    // Unused places in the array are empty views and would match nearly everything, hence the test
    // for empty. A hit doesn't end this inner loop, but further hits can only set the same rule.
    for (std::string_view needle : rule.any)
      if (!needle.empty() && contains(original, needle)) matched = &rule;
    if (matched) break;
  }
  // The limit itself counts as old: 60 days is, 59 is not. An unknown age never is.
  const bool old = in_use && in_use->age_days && *in_use->age_days >= kExtractorOldDays;
  // With an extractor 90 days old, "HTTP Error 403" gets the update hint after its own sentence,
  // but "timed out" gets only its own.
  const bool hint = !(matched && matched->unreachable) && (sounds_out_of_date(original) || old);
  if (!hint) return matched ? explained(matched->sentence, original) : std::string(original);
  const std::string stale = out_of_date_sentence(in_use, advice);
  return explained(matched ? join_sentences(matched->sentence, stale) : stale, original);
}

std::pair<std::string, std::string> explanation_parts(std::string_view text) {
  // Cuts at the first blank line only, so later ones stay inside the original words.
  const size_t paragraph = text.find(kParagraph);
  if (paragraph == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, paragraph)), std::string(text.substr(paragraph + kParagraph.size()))};
}

// The connection flags are tested first, since without an answer there is no status to judge by.
// After that either the status or the wording is enough, so an error passed on without its status
// is still recognised.
std::string explain_service_failure(const ServiceFailure& failure) {
  const std::string_view original = failure.original;
  if (failure.no_connection)
    return explained("Layanan AI tidak dapat dihubungi. Periksa koneksi internet dan alamat layanan.", original);
  if (failure.timed_out) return explained("Layanan AI tidak menjawab dalam batas waktu.", original);
  if (failure.status == 401 || contains(original, "invalid_api_key") || contains(original, "Incorrect API key"))
    return explained("API key OpenAI ditolak. Periksa kembali API key Anda.", original);
  if (failure.status == 404 || contains(original, "model_not_found") ||
      (contains(original, "model") && contains(original, "does not exist")))
    return explained("Model AI tidak ditemukan. Periksa nama model pada tab Penyuntingan AI.", original);
  if (failure.status == 429 || contains(original, "quota") || contains(original, "rate limit"))
    return explained("Kuota atau batas permintaan layanan AI telah tercapai. Coba lagi nanti atau periksa akun Anda.",
                     original);
  return std::string(original);
}

std::string system_reason(const std::error_code& error) {
  // Maps the platform's own error number to a portable condition, which lets one table serve every
  // system.
  const std::error_condition condition = error.default_error_condition();
  struct Reason {
    std::errc code;
    const char* words;
  };
  static constexpr Reason reasons[] = {
      {std::errc::read_only_file_system, "sistem file hanya dapat dibaca"},
      {std::errc::permission_denied, "tidak ada izin akses"},
      {std::errc::operation_not_permitted, "tidak ada izin akses"},
      {std::errc::no_space_on_device, "disk penuh"},
      {std::errc::no_such_file_or_directory, "tidak ditemukan"},
      {std::errc::not_a_directory, "sebagian jalurnya adalah file, bukan folder"},
      {std::errc::filename_too_long, "nama terlalu panjang"},
  };
  for (const Reason& reason : reasons)
    if (condition == reason.code) return reason.words;
#ifdef EDQUOT
  // std::errc has no name for an exceeded quota, so the raw number is compared, and only within
  // the generic category, where it has that meaning.
  if (condition.category() == std::generic_category() && condition.value() == EDQUOT) return "kuota disk sudah habis";
#endif
  return error.message();
}

std::string join_sentences(std::string_view first, std::string_view second) {
  std::string joined(first);
  while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\n')) joined.pop_back();
  // The trailing spaces and newlines are gone by now, so this sees the real last character: "Gagal
  // \n" and "Coba lagi." become "Gagal. Coba lagi.". An empty first part adds neither stop nor
  // space.
  if (!joined.empty() && joined.back() != '.' && joined.back() != '!' && joined.back() != '?') joined.push_back('.');
  if (!joined.empty()) joined.push_back(' ');
  return joined + std::string(second);
}

std::string damaged_overlay_sentence(std::string_view damage) {
  return "Pembaruan pengekstrak video rusak (" + std::string(damage) +
         "), jadi pengekstrak bawaan yang dipakai. Pulihkan dengan \"Kembalikan versi bawaan\" di tab Pengaturan "
         "atau dengan serinota-batch update-extractor --restore.";
}

}  // namespace serinota
