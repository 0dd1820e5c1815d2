/*
 * Covers the steps around a yt-dlp call that need neither a network nor a process. Subtitle
 * language choice is tested on small made-up records, the argument list on two filled-in settings
 * objects, and the reading side on progress lines and on raw output cut into chunks. Each test
 * builds its own input, so nothing carries over from one to the next.
 */
#include <gtest/gtest.h>

#include "core.h"
#include "platform/child_process.h"
#include "video_source/yt_dlp_arguments.h"

namespace serinota {
namespace {

using Json = nlohmann::ordered_json;

// Whether `run` stands in `args` as consecutive arguments.
bool has_run(const std::vector<std::string>& args, const std::vector<std::string>& run) {
  // Both order and adjacency count, so an option is found only with its value right behind it:
  // {"--retries", "5"} does not match a 5 that belongs to another option.
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// Builds a record with empty track lists, since the choice is tested on language codes alone. An
// empty argument leaves its key out of the record altogether.
Json tracks(std::initializer_list<const char*> manual, std::initializer_list<const char*> automatic) {
  Json info = Json::object();
  // The first lookup turns the null value into an object. Json is the ordered kind, so codes keep
  // the order given here, which the "first offered" cases depend on.
  for (const char* code : manual) info["subtitles"][code] = Json::array();
  for (const char* code : automatic) info["automatic_captions"][code] = Json::array();
  return info;
}

struct SubtitleCase {
  const char* name;
  Json info;
  std::string requested;
  // Spelled as in the record, not as requested; empty when no track fits.
  std::string chosen;
};

class SelectSubtitleLanguage : public testing::TestWithParam<SubtitleCase> {};

TEST_P(SelectSubtitleLanguage, Chooses) {
  EXPECT_EQ(select_subtitle_language(GetParam().info, GetParam().requested), GetParam().chosen);
}

// A request may match by its base language: "en-US" finds "en_gb" through "en". A request that
// finds nothing gives an empty string, as "jv" does beside "id" and "en", while "auto" falls back
// to the first code offered, "fr" before "de".
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectSubtitleLanguage,
    testing::Values(SubtitleCase{"NothingOffered", Json::object(), "auto", ""},
                    SubtitleCase{"RequestedAmongAutomatic", tracks({"en"}, {"id"}), "id", "id"},
                    SubtitleCase{"RequestedIgnoringCase", tracks({"EN"}, {}), "en", "EN"},
                    SubtitleCase{"RequestedByBase", tracks({"en-GB"}, {}), "en", "en-GB"},
                    SubtitleCase{"RequestedUnderscoreBase", tracks({"fr", "en_gb"}, {}), "en-US", "en_gb"},
                    SubtitleCase{"NeverAnotherLanguage", tracks({"id", "en"}, {}), "jv", ""},
                    SubtitleCase{"PreferenceOrderBeatsRecordOrder", tracks({"ar", "en-US"}, {}), "auto", "en-US"},
                    SubtitleCase{"EmptyMeansAuto", tracks({"ar", "en-US"}, {}), "", "en-US"},
                    SubtitleCase{"PreferenceByBase", tracks({"fr", "ms-MY"}, {}), "auto", "ms-MY"},
                    SubtitleCase{"FirstWhenNothingPreferred", tracks({"fr", "de"}, {}), "auto", "fr"},
                    SubtitleCase{"ManualBeforeAutomaticOfSameCode", tracks({"de"}, {"en", "de"}), "auto", "en"},
                    SubtitleCase{"PreferredAutomaticBeatsManualOther", tracks({"fr"}, {"en"}), "auto", "en"},
                    SubtitleCase{"ManualListedFirst", tracks({"en-GB"}, {"en-AU"}), "en", "en-GB"},
                    SubtitleCase{"NotARecordShape", Json{{"subtitles", Json::array()}}, "auto", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Labels are compared with their case, so "google chrome" is as unknown as "Tidak ada".
TEST(YtDlpCookieOption, MapsKnownLabelsOnly) {
  EXPECT_EQ(yt_dlp_cookie_option("Google Chrome"), "chrome");
  EXPECT_EQ(yt_dlp_cookie_option("Microsoft Edge"), "edge");
  EXPECT_EQ(yt_dlp_cookie_option("Mozilla Firefox"), "firefox");
  EXPECT_EQ(yt_dlp_cookie_option("Vivaldi"), "vivaldi");
  EXPECT_EQ(yt_dlp_cookie_option("Tidak ada"), std::nullopt);
  EXPECT_EQ(yt_dlp_cookie_option("google chrome"), std::nullopt);
}

TEST(YtDlpArguments, MapsEverySettingAndPutsTheLinkLast) {
  ExtractorSettings media;
  media.socket_timeout = 30;
  media.outtmpl = "/tmp/work/media.%(ext)s";
  media.overwrites = true;
  media.format = "bestaudio/best";
  media.retries = 5;
  media.fragment_retries = 5;
  media.cookiesfrombrowser = "firefox";
  media.ffmpeg_location = "/opt/ffmpeg dir/ffmpeg.exe";
  // The link starts with a hyphen on purpose, to show that it cannot be taken for an option.
  const auto args = yt_dlp_arguments("-not-an-option", media, YtDlpCall::media);
  auto has = [&](const std::vector<std::string>& run) { return has_run(args, run); };
  EXPECT_TRUE(has({"--ignore-config"}));
  EXPECT_TRUE(has({"--quiet"}));
  EXPECT_TRUE(has({"--no-warnings"}));
  EXPECT_TRUE(has({"--no-playlist"}));
  EXPECT_TRUE(has({"--socket-timeout", "30"}));
  EXPECT_TRUE(has({"--output", "/tmp/work/media.%(ext)s"}));
  EXPECT_TRUE(has({"--force-overwrites"}));
  EXPECT_TRUE(has({"--format", "bestaudio/best"}));
  EXPECT_TRUE(has({"--retries", "5"}));
  EXPECT_TRUE(has({"--fragment-retries", "5"}));
  EXPECT_TRUE(has({"--cookies-from-browser", "firefox"}));
  EXPECT_TRUE(has({"--ffmpeg-location", "/opt/ffmpeg dir/ffmpeg.exe"}));
  // yt-dlp only simulates when asked to dump JSON, so without --no-simulate no media would be
  // downloaded.
  EXPECT_TRUE(has({"--dump-single-json", "--no-simulate"}));
  EXPECT_FALSE(has({"--skip-download"}));
  // Stops the test before size() - 2 could wrap around on a shorter list.
  ASSERT_GE(args.size(), 2u);
  // The double hyphen ends option parsing, so whatever follows is read as a link.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "-not-an-option");

  ExtractorSettings subtitles;
  subtitles.skip_download = true;
  subtitles.writesubtitles = subtitles.writeautomaticsub = true;
  subtitles.subtitleslangs = {"en-US"};
  subtitles.subtitlesformat = "vtt/srt/best";
  const auto sub_args = yt_dlp_arguments("https://x", subtitles, YtDlpCall::subtitles);
  auto sub_has = [&](const std::vector<std::string>& run) { return has_run(sub_args, run); };
  EXPECT_TRUE(sub_has({"--skip-download"}));
  EXPECT_TRUE(sub_has({"--write-subs"}));
  EXPECT_TRUE(sub_has({"--write-auto-subs"}));
  // yt-dlp reads the language list as regular expressions, hence the escaped hyphen: the argument
  // itself holds one backslash.
  EXPECT_TRUE(sub_has({"--sub-langs", "en\\-US"}));
  EXPECT_TRUE(sub_has({"--sub-format", "vtt/srt/best"}));
  EXPECT_FALSE(sub_has({"--cookies-from-browser"}));
}

TEST(ParseProgressLine, ReadsOnlyOurLines) {
  const auto report =
      parse_progress_line(R"([serinota-progress] {"status":"downloading","downloaded_bytes":10,"total_bytes":null})");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["status"], "downloading");
  // Valid JSON without the prefix is other output, and a prefixed line with broken JSON gives no
  // report instead of an exception.
  EXPECT_FALSE(parse_progress_line(R"({"status":"downloading"})").has_value());
  EXPECT_FALSE(parse_progress_line("[serinota-progress] {broken").has_value());
}

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

class LineSplitter : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitter, Splits) {
  // The fixture has the same name and would be found first, so the namespace is needed here.
  platform::LineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& chunk : GetParam().chunks)
    for (auto& line : splitter.feed(chunk)) lines.push_back(line);
  // A last line without a line break comes out only here, such as the "b" of CrLfAcrossReads.
  if (auto rest = splitter.finish()) lines.push_back(*rest);
  EXPECT_EQ(lines, GetParam().lines);
}

// CR, LF and CR LF each end one line, even when the pair is split between two reads. Bytes of an
// unfinished line are held back, so a character cut in two comes out whole.
INSTANTIATE_TEST_SUITE_P(Cases, LineSplitter,
                         testing::Values(SplitCase{"Lf", {"a\nb\n"}, {"a", "b"}},
                                         SplitCase{"CrLfAcrossReads", {"a\r", "\nb"}, {"a", "b"}},
                                         SplitCase{"BareCrProgress", {"10%\r20%\r30%\n"}, {"10%", "20%", "30%"}},
                                         SplitCase{"Utf8CutAtBoundary", {"h\xC3", "\xA9llo\n"}, {"h\xC3\xA9llo"}},
                                         SplitCase{"EmptyLines", {"\n\n"}, {"", ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serinota
