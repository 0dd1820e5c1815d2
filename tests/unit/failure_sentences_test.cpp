// The failures users meet most, as yt-dlp and the AI client word them, in plain Indonesian.
#include <gtest/gtest.h>

#include "extractor_update.h"
#include "messages/failure_sentences.h"

#include <cerrno>

namespace serinota {
namespace {

// One message of the extractor and the sentence it should bring. The name becomes part of the
// test's name, so it has to be unique in its table and made of letters, digits or underscores.
struct ExtractorCase {
  const char* name;
  std::string original;
  std::string sentence;  // empty: passed through unchanged
};
class ExtractorFailures : public testing::TestWithParam<ExtractorCase> {};
TEST_P(ExtractorFailures, AreExplained) {
  // The original text is never dropped: it follows the sentence after a blank line, or stands
  // alone when there is no sentence for it.
  const std::string expected =
      GetParam().sentence.empty() ? GetParam().original : GetParam().sentence + "\n\n" + GetParam().original;
  // The version is left out here, so these rows test what the words of the message bring by
  // themselves.
  EXPECT_EQ(explain_extractor_failure(GetParam().original), expected);
}
// Starts with a space because it is appended directly to a finished sentence. The rows on private
// videos, logins, age limits and the bot check share it.
const std::string kLogin = " Pilih browser Anda pada \"Ambil cookie dari browser\", lalu coba lagi.";
// Several rows share words but need different sentences, so a broad match must not win over a
// narrow one. "Unable to download webpage" stands in the refused, unresolved, timed out and 404
// rows alike; what follows it decides. "Sign in to confirm you" opens both the age check and the
// bot check further down, and only the first may speak of age. The 404 and 410 rows share one
// sentence, and "Other" shows that an unknown message passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractorFailures,
    testing::Values(
        ExtractorCase{"Refused",
                      "ERROR: [generic] video: Unable to download webpage: [Errno 111] Connection refused "
                      "(caused by TransportError('[Errno 111] Connection refused'))",
                      "Tautan tidak dapat dibuka: server tidak menjawab."},
        ExtractorCase{"NameNotFound",
                      "ERROR: [generic] Unable to download webpage: [Errno -2] Name or service not known "
                      "(caused by TransportError('Failed to resolve'))",
                      "Tautan tidak dapat dibuka: nama server tidak ditemukan. Periksa tautan dan koneksi internet."},
        ExtractorCase{"TimedOut", "ERROR: [generic] Unable to download webpage: The read operation timed out",
                      "Tautan tidak dapat dibuka: server tidak menjawab."},
        ExtractorCase{"Forbidden", "ERROR: unable to download video data: HTTP Error 403: Forbidden",
                      "Situs menolak akses ke video ini (HTTP 403)."},
        ExtractorCase{"NotFound", "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found",
                      "Video tidak ditemukan: mungkin sudah dihapus atau tautannya salah."},
        ExtractorCase{"Gone", "ERROR: [vimeo] 123: HTTP Error 410: Gone",
                      "Video tidak ditemukan: mungkin sudah dihapus atau tautannya salah."},
        ExtractorCase{"Unsupported", "ERROR: Unsupported URL: https://contoh.id/halaman",
                      "Tautan ini tidak didukung: situsnya tidak dikenal oleh pengekstrak video."},
        ExtractorCase{"Private",
                      "ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video",
                      "Video ini privat atau hanya dapat dibuka setelah login." + kLogin},
        ExtractorCase{"LoginOnly",
                      "ERROR: [instagram] xyz: Requested content is not available, rate-limit reached or login "
                      "required. Use --cookies, --cookies-from-browser, --username and --password",
                      "Video ini privat atau hanya dapat dibuka setelah login." + kLogin},
        ExtractorCase{
            "Age", "ERROR: [youtube] abc: Sign in to confirm your age. This video may be inappropriate for some users.",
            "Video ini dibatasi usia dan memerlukan login." + kLogin},
        ExtractorCase{"Region", "ERROR: [youtube] abc: The uploader has not made this video available in your country",
                      "Video ini tidak tersedia di wilayah Anda."},
        ExtractorCase{"UpcomingLive", "ERROR: [youtube] abc: This live event will begin in 3 hours.",
                      "Siaran langsung ini belum dimulai atau rekamannya belum tersedia."},
        ExtractorCase{"Other", "ERROR: Postprocessing: ffprobe and ffmpeg not found", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// yt-dlp's words and age against our sentences: the hint that the extractor may be out of date
// follows the words of a stale or incomplete extractor, or any failure once it is 60 days old,
// never a failure to reach the site.
struct StaleCase {
  const char* name;
  std::string original;
  // The version in use and its age in days. Without a value the hint can still appear, but it
  // leaves out the bracket with version and age.
  std::optional<ExtractorInUse> in_use;
  std::string sentence;  // empty: passed through unchanged
};
class StaleExtractor : public testing::TestWithParam<StaleCase> {};
TEST_P(StaleExtractor, IsHintedAt) {
  // Built as for the plain failures above: the hint belongs to the sentence part, so it stands
  // before the blank line and the original text.
  const std::string expected =
      GetParam().sentence.empty() ? GetParam().original : GetParam().sentence + "\n\n" + GetParam().original;
  EXPECT_EQ(explain_extractor_failure(GetParam().original, GetParam().in_use), expected);
}
// Follows the hint in each row that expects one, hence the space at the start. It quotes the label
// of a button, so the two have to change together.
const std::string kAdvice =
    " Perbarui lewat tombol \"Perbarui pengekstrak video\" di sisi kiri jendela, lalu coba lagi.";
// Six days is far below the limit of 60, so with this version only the words of a message can
// bring the hint.
const ExtractorInUse kFresh{"2026.12.12", 6};
// Past the limit: from 19 August to 18 December 2026 is 121 days. The expected sentences repeat
// both the version and the number, so a change here has to be made there too.
const ExtractorInUse kOld{"2026.8.19", 121};
// Words and age are tested apart. The first rows are hinted at even with a version six days old,
// since the message itself points at the extractor. The 403 rows differ only in age: at 6 days the
// sentence stands alone, at 121 the hint is added after it. In "BotCheckOld" the login sentence
// and its cookie advice come first, then the hint with its own advice. "OldButNoConnection" gets
// no hint despite its 121 days, as a newer extractor would not reach the server either. "OldOther"
// has no sentence of its own, so the hint is all that precedes the original.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleExtractor,
    testing::Values(
        StaleCase{"FormatsMissing", "ERROR: [youtube] abc: Requested format is not available. Use --list-formats",
                  kFresh,
                  "Pengekstrak video (yt-dlp 2026.12.12, dirilis 6 hari lalu) mungkin sudah usang atau belum lengkap." +
                      kAdvice},
        StaleCase{"UnableToExtract", "ERROR: [instagram] xyz: Unable to extract shared data; please report this issue",
                  kFresh,
                  "Pengekstrak video (yt-dlp 2026.12.12, dirilis 6 hari lalu) mungkin sudah usang atau belum lengkap." +
                      kAdvice},
        StaleCase{"ChallengeUnsolved", "ERROR: [youtube] abc: n challenge solving failed: Some formats may be missing.",
                  std::nullopt, "Pengekstrak video mungkin sudah usang atau belum lengkap." + kAdvice},
        StaleCase{"NoRuntime", "ERROR: [youtube] abc: No supported JavaScript runtime could be found", kFresh,
                  "Pengekstrak video (yt-dlp 2026.12.12, dirilis 6 hari lalu) mungkin sudah usang atau belum lengkap." +
                      kAdvice},
        StaleCase{"OldAndForbidden", "ERROR: unable to download video data: HTTP Error 403: Forbidden", kOld,
                  "Situs menolak akses ke video ini (HTTP 403). Pengekstrak video (yt-dlp 2026.8.19, dirilis 121 "
                  "hari lalu) mungkin sudah usang atau belum lengkap." +
                      kAdvice},
        StaleCase{"FreshAndForbidden", "ERROR: unable to download video data: HTTP Error 403: Forbidden", kFresh,
                  "Situs menolak akses ke video ini (HTTP 403)."},
        // The bot check keeps its cookie sentence; the hint only when the version is old.
        StaleCase{"BotCheckFresh", "ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies", kFresh,
                  "Video ini privat atau hanya dapat dibuka setelah login." + kLogin},
        StaleCase{"BotCheckOld", "ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies", kOld,
                  "Video ini privat atau hanya dapat dibuka setelah login." + kLogin +
                      " Pengekstrak video (yt-dlp 2026.8.19, dirilis 121 hari lalu) mungkin sudah usang atau belum "
                      "lengkap." +
                      kAdvice},
        StaleCase{"OldButNoConnection", "ERROR: [generic] abc: [Errno 111] Connection refused", kOld,
                  "Tautan tidak dapat dibuka: server tidak menjawab."},
        StaleCase{"FreshOther", "ERROR: Postprocessing: ffprobe and ffmpeg not found", kFresh, ""},
        StaleCase{"OldOther", "ERROR: Postprocessing: ffprobe and ffmpeg not found", kOld,
                  "Pengekstrak video (yt-dlp 2026.8.19, dirilis 121 hari lalu) mungkin sudah usang atau belum "
                  "lengkap." +
                      kAdvice}),
    [](const auto& info) { return std::string(info.param.name); });

// yt-dlp's versions are dates; 2026-12-18 is day 20805 since 1970.
struct AgeCase {
  const char* name;
  std::string version;
  // No value when the version cannot be read as a date; an age of 0 is a real answer and must not
  // be confused with it.
  std::optional<int> days;
};
class ExtractorAge : public testing::TestWithParam<AgeCase> {};
TEST_P(ExtractorAge, IsCountedFromTheVersion) {
  // Today is passed in as a day number, so the results do not depend on the clock of the computer
  // that runs the test.
  EXPECT_EQ(extractor_age_days(GetParam().version, 20805), GetParam().days);
}
INSTANTIATE_TEST_SUITE_P(Cases, ExtractorAge,
                         testing::Values(AgeCase{"Release", "2026.12.12", 6},
                                         AgeCase{"Nightly", "2026.10.19.232711.dev0", 60},
                                         AgeCase{"Future", "2099.1.1", 0}, AgeCase{"NotADate", "1.2.3", std::nullopt},
                                         AgeCase{"NoMonth", "2026.13.1", std::nullopt},
                                         AgeCase{"Empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ServiceCase {
  const char* name;
  // In the order the rows fill it: the HTTP status, whether the connection failed, whether time
  // ran out, and the original text. The two rows without an HTTP answer have status 0.
  ServiceFailure failure;
  std::string sentence;
};
class ServiceFailures : public testing::TestWithParam<ServiceCase> {};
TEST_P(ServiceFailures, AreExplained) {
  const std::string original(GetParam().failure.original);
  // The same form as for the extractor: sentence, blank line, original text, or the original
  // alone.
  const std::string expected = GetParam().sentence.empty() ? original : GetParam().sentence + "\n\n" + original;
  EXPECT_EQ(explain_service_failure(GetParam().failure), expected);
}
// With status 0 the two flags tell an unreachable service from a silent one. The 429 sentence
// names both quota and request limit, because services use that status for either. A 503 has no
// sentence of its own and keeps the original text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceFailures,
    testing::Values(
        ServiceCase{"NoConnection",
                    {0, true, false, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
                    "Layanan AI tidak dapat dihubungi. Periksa koneksi internet dan alamat layanan."},
        ServiceCase{"TimedOut",
                    {0, false, true, "Operation timed out after 600000 milliseconds with 0 bytes received"},
                    "Layanan AI tidak menjawab dalam batas waktu."},
        ServiceCase{"KeyRefused",
                    {401, false, false, "Incorrect API key provided: sk-abc***."},
                    "API key OpenAI ditolak. Periksa kembali API key Anda."},
        ServiceCase{"ModelNotFound",
                    {404, false, false, "The model `gpt-9` does not exist or you do not have access to it."},
                    "Model AI tidak ditemukan. Periksa nama model pada tab Penyuntingan AI."},
        ServiceCase{"Quota",
                    {429, false, false, "You exceeded your current quota, please check your plan and billing details."},
                    "Kuota atau batas permintaan layanan AI telah tercapai. Coba lagi nanti atau periksa akun Anda."},
        ServiceCase{"ServerError", {503, false, false, "HTTP 503 Service Unavailable"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two sentences of one message never run into each other.
TEST(JoinSentences, PutsAFullStopBetween) {
  // The first part has no closing mark, so a full stop is put in before the space.
  EXPECT_EQ(join_sentences("Couldn't connect to server", "Transkrip tersimpan."),
            "Couldn't connect to server. Transkrip tersimpan.");
  // A full stop that is already there is not doubled.
  EXPECT_EQ(join_sentences("Kunci ditolak.", "Transkrip tersimpan."), "Kunci ditolak. Transkrip tersimpan.");
  // A question mark closes a sentence as well, and the line end after it is removed before the two
  // are joined.
  EXPECT_EQ(join_sentences("Apa?\n", "Ya."), "Apa? Ya.");
}

TEST(SystemReasons, ReadInIndonesianAndOthersKeepTheSystemsText) {
  // Two different codes may share one reason, as the two for missing permission do. EDQUOT is
  // built from the raw number because std::errc has no name for it, and is guarded because not
  // every platform defines it. The I/O error stands for codes without a translation; its expected
  // text is asked of the system, since the wording differs between platforms.
  const std::vector<std::pair<std::error_code, std::string>> cases = {
      {std::make_error_code(std::errc::read_only_file_system), "sistem file hanya dapat dibaca"},
      {std::make_error_code(std::errc::permission_denied), "tidak ada izin akses"},
      {std::make_error_code(std::errc::operation_not_permitted), "tidak ada izin akses"},
      {std::make_error_code(std::errc::no_space_on_device), "disk penuh"},
      {std::make_error_code(std::errc::no_such_file_or_directory), "tidak ditemukan"},
      {std::make_error_code(std::errc::not_a_directory), "sebagian jalurnya adalah file, bukan folder"},
      {std::make_error_code(std::errc::filename_too_long), "nama terlalu panjang"},
#ifdef EDQUOT
      {std::error_code(EDQUOT, std::generic_category()), "kuota disk sudah habis"},
#endif
      {std::make_error_code(std::errc::io_error), std::make_error_code(std::errc::io_error).message()},
  };
  // The system's own message is printed on failure, to show which pair of the table was wrong.
  for (const auto& [error, reason] : cases) EXPECT_EQ(system_reason(error), reason) << error.message();
}

}  // namespace
}  // namespace serinota
