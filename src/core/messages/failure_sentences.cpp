#include "messages/failure_sentences.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cctype>

namespace serinota {
namespace {

bool contains(std::string_view text, std::string_view needle) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

std::string explained(std::string_view sentence, std::string_view original) {
  return std::string(sentence) + "\n\n" + std::string(original);
}

struct Rule {
  std::array<std::string_view, 4> any;  // one of these (empty entries unused)
  std::string_view sentence;
};

constexpr const char* kCookieHint = " Pilih browser Anda pada \"Ambil cookie dari browser\", lalu coba lagi.";

}  // namespace

std::string explain_extractor_failure(std::string_view original) {
  // First match wins: the specific causes come before the generic ones.
  static const std::string private_video =
      std::string("Video ini privat atau hanya dapat dibuka setelah login.") + kCookieHint;
  static const std::string age_limited = std::string("Video ini dibatasi usia dan memerlukan login.") + kCookieHint;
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
       "Tautan tidak dapat dibuka: nama server tidak ditemukan. Periksa tautan dan koneksi internet."},
      {{"Temporary failure in name resolution", "No address associated"},
       "Tautan tidak dapat dibuka: nama server tidak ditemukan. Periksa tautan dan koneksi internet."},
      {{"Connection refused", "timed out", "Network is unreachable", "Connection reset"},
       "Tautan tidak dapat dibuka: server tidak menjawab."},
  };
  for (const Rule& rule : rules)
    for (std::string_view needle : rule.any)
      if (!needle.empty() && contains(original, needle)) return explained(rule.sentence, original);
  return std::string(original);
}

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
  if (condition.category() == std::generic_category() && condition.value() == EDQUOT) return "kuota disk sudah habis";
#endif
  return error.message();
}

std::string join_sentences(std::string_view first, std::string_view second) {
  std::string joined(first);
  while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\n')) joined.pop_back();
  if (!joined.empty() && joined.back() != '.' && joined.back() != '!' && joined.back() != '?') joined.push_back('.');
  if (!joined.empty()) joined.push_back(' ');
  return joined + std::string(second);
}

}  // namespace serinota
