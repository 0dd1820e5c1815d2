/*
 * Drives whole link jobs through VideoTranscriptProcessor against a test site and checks the
 * result, the progress, the log and what is left running or on disk. The fixture builds options
 * for a page, runs a job and records its callbacks; a test that must act inside a callback builds
 * its own processor instead. Jobs that find a usable subtitle stop there, the others go on to
 * download and transcription. The cancel tests set the shared flag either from a progress callback
 * or from the test thread while the job runs in a future, then expect CancelledError, no extractor
 * process and no work folder.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core.h"
#include "platform/child_process.h"
#include "support/media.h"
#include "support/test_support.h"
#include "support/video_site.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// The site is started once for the suite, while GoogleTest makes a new fixture object for each
// test, so the folder, the records and the cancel flag start fresh. What the site has recorded can
// come from earlier tests.
class LinkRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site = new VideoSite(); }
  static void TearDownTestSuite() { delete site; }

  ProcessOptions options(const std::string& path) {
    ProcessOptions o{"url", site->url(path), output.path()};
    o.whisper_model = model;
    o.device = "cpu";
    return o;
  }
  // Both callbacks append to the fixture's vectors without a lock and nothing clears them. When
  // this runs in a future, read progress and log only after the future has finished.
  ProcessResult run(const ProcessOptions& o) {
    VideoTranscriptProcessor processor([this](double v, const std::string& m) { progress.emplace_back(v, m); },
                                       [this](const std::string& m) { log.push_back(m); }, cancel);
    return processor.process(o);
  }
  std::vector<double> values() const {
    std::vector<double> out;
    for (const auto& [v, m] : progress) out.push_back(v);
    return out;
  }
  // rfind with position 0 can match only at the start of the message, so text further inside it
  // does not count.
  bool has_progress(const std::string& prefix) const {
    for (const auto& [v, m] : progress)
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }

  static VideoSite* site;
  TempDir output;
  std::string model = small_model_path();
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::string> log;
  CancelFlagPtr cancel = std::make_shared<CancelFlag>();
};

VideoSite* LinkRoad::site = nullptr;

TEST_F(LinkRoad, SiteSubtitlesMakeTheDocumentWithoutTheMedia) {
  // Earlier tests may have fetched the audio already, so the check compares counts before and
  // after this run instead of expecting zero.
  const auto before = site->requested();
  const ProcessResult result = run(options("sub.html"));
  EXPECT_EQ(result.source_method, "Subtitle yang tersedia pada platform");
  EXPECT_EQ(result.language, "Bahasa Indonesia");
  EXPECT_EQ(result.source_url, site->url("sub.html"));
  // The subtitle path reports exactly these five values in this order. A sixth report fails the
  // size check, which also keeps the indexed loop within bounds.
  const std::vector<double> expected = {0.02, 0.08, 0.74, 0.92, 1.0};
  ASSERT_EQ(values().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(values()[i], expected[i], 1e-9);
  const auto after = site->requested();
  EXPECT_EQ(std::count(after.begin(), after.end(), "/speech.m4a"),
            std::count(before.begin(), before.end(), "/speech.m4a"));
  EXPECT_THAT(read_bytes(*result.srt_path), HasSubstr("Hari ini kita membahas cuaca di Jakarta."));
  EXPECT_THAT(log, ::testing::Contains("Subtitle ditemukan: subtitle.id.vtt"));
  // The run names the extractor it used, with the JavaScript runtime that yt-dlp found.
  EXPECT_THAT(log, ::testing::Contains(::testing::MatchesRegex("Pengekstrak: yt-dlp [0-9.]+, deno [0-9.]+")));
}

TEST_F(LinkRoad, UnrequestedTrackLanguageDownloadsAndTranscribes) {
  ProcessOptions o = options("fr.html");
  // The page's subtitle track is not in the requested language, so the run must pass it over and
  // transcribe in English.
  o.language = "en";
  const ProcessResult result = run(o);
  EXPECT_EQ(result.source_method, "Transkripsi audio dengan Faster-Whisper");
  EXPECT_EQ(result.language, "Bahasa Inggris");
  EXPECT_THAT(log, ::testing::Contains("Subtitle platform tidak ditemukan; beralih ke transkripsi audio."));
  EXPECT_THAT(ascii_lower(read_bytes(*result.srt_path)), HasSubstr("jakarta"));
  // Real download reports between 0.12 and 0.23, then the transcription from 0.25.
  EXPECT_TRUE(has_progress("Mengunduh media... "));
  EXPECT_TRUE(has_progress("Media selesai diunduh."));
  // Equal neighbours are allowed: 0.12 followed by 0.12 passes, 0.23 followed by 0.12 fails.
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i].first, progress[i - 1].first) << progress[i].second;
  // The margin of 1e-9 absorbs floating-point rounding at both ends, so 0.12 and 0.23 themselves
  // pass while 0.25 fails.
  for (const auto& [v, m] : progress)
    if (m.rfind("Mengunduh media", 0) == 0) EXPECT_TRUE(v > 0.12 - 1e-9 && v <= 0.23 + 1e-9) << v;
}

TEST_F(LinkRoad, SubtitlesOffTranscribes) {
  ProcessOptions o = options("sub.html");
  // The page is the one whose subtitles are used in the first test, so this switch alone sends the
  // run to transcription. The missing search message shows that the lookup was skipped, not that
  // it found nothing.
  o.prefer_existing_subtitle = false;
  const ProcessResult result = run(o);
  EXPECT_EQ(result.source_method, "Transkripsi audio dengan Faster-Whisper");
  EXPECT_FALSE(has_progress("Mencari subtitle"));
}

TEST_F(LinkRoad, DirectMediaLinkTranscribes) {
  const ProcessResult result = run(options("speech.m4a"));
  EXPECT_EQ(result.source_method, "Transkripsi audio dengan Faster-Whisper");
  // A bare media link has no page to name it; the title is the file name without its extension.
  EXPECT_EQ(result.title, "speech");
}

TEST_F(LinkRoad, PlaylistUsesTheFirstEntryAndTheLinkItself) {
  const ProcessResult result = run(options("playlist.html"));
  EXPECT_THAT(result.title, HasSubstr("Daftar Putar"));
  EXPECT_NE(result.title, "Daftar Putar");  // the entry's title, not the playlist's
  EXPECT_EQ(result.source_method, "Transkripsi audio dengan Faster-Whisper");
}

TEST_F(LinkRoad, CancelDuringTheDownloadStopsTheExtractor) {
  PrivateTempFolder temp;
  VideoTranscriptProcessor processor(
      [&](double, const std::string& m) {
        // The callback sets the flag from inside process(), which guarantees that the download has
        // begun when the cancel arrives.
        if (m.rfind("Mengunduh media... ", 0) == 0) cancel->set();
      },
      {}, cancel);
  EXPECT_THROW(processor.process(options("slow.html")), CancelledError);
  // There is no wait before this check: the extractor must be gone by the time the exception
  // leaves process().
  EXPECT_TRUE(child_processes_with("extractor_host.py").empty());
  EXPECT_FALSE(temp.holds_work_folder()) << temp.listing();
}

// Reading a link whose server never answers is no operation to wait out: a cancel ends it as a
// cancellation, at once, not as a time-out half a minute later.
TEST_F(LinkRoad, CancelWhileTheSiteNeverAnswers) {
  PrivateTempFolder temp;
  // The future stores the exception thrown by the run, and get() rethrows it in the test thread.
  auto running = std::async(std::launch::async, [&] { run(options("silent/video.html")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Confirms that the pause was long enough for the extractor to start; otherwise the cancel would
  // test a run that had not reached the site.
  ASSERT_EQ(child_processes_with("extractor_host.py").size(), 1u);
  cancel->set();
  // The bounded wait comes before get(), which would block for as long as the run does.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the run waited for the site";
  EXPECT_THROW(running.get(), CancelledError);
  EXPECT_TRUE(child_processes_with("extractor_host.py").empty());
  EXPECT_FALSE(temp.holds_work_folder()) << temp.listing();
}

// yt-dlp hands a live stream to ffmpeg, its own child: a cancel ends that too, at once, and
// nothing of the run goes on downloading into a work folder that is already gone.
TEST_F(LinkRoad, CancelDuringALiveStreamLeavesNoProcess) {
  PrivateTempFolder temp;
  const std::string stream = site->url("live/stream.m3u8");
  auto running = std::async(std::launch::async, [&] { run(options("live/stream.m3u8")); });
  // The stream's address alone does not tell ffmpeg from another process that carries it, so the
  // process name in /proc decides. That file ends with a newline, hence the prefix comparison.
  const auto ffmpeg_runs = [&] {
    for (int pid : processes_with(stream))
      if (read_bytes("/proc/" + std::to_string(pid) + "/comm").rfind("ffmpeg", 0) == 0) return true;
    return false;
  };
  // Polls up to 300 times at 100 ms, about 30 seconds, and stops as soon as ffmpeg appears.
  for (int i = 0; i < 300 && !ffmpeg_runs(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(ffmpeg_runs()) << "yt-dlp never handed the live stream to ffmpeg";
  cancel->set();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THROW(running.get(), CancelledError);
  // A process that is just ending may still be listed when the run returns; one that survived the
  // cancel is still there after this second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(processes_with(stream).empty()) << "a process of the run still reads the stream";
  EXPECT_TRUE(child_processes_with("extractor_host.py").empty());
  EXPECT_FALSE(temp.holds_work_folder()) << temp.listing();
}

// A cookie failure shows its cause (yt-dlp's own line), not the generic error raised after it.
TEST_F(LinkRoad, CookieFailureShowsItsCause) {
  TempDir home;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string previous = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);  // no browser profile at all
  ProcessOptions o = options("sub.html");
  o.cookie_browser = "Mozilla Firefox";
  try {
    run(o);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(std::string(error.what()), HasSubstr("could not find firefox cookies database"));
    EXPECT_THAT(std::string(error.what()), ::testing::Not(HasSubstr("failed to load cookies")));
  }
  setenv("HOME", previous.c_str(), 1);
}

// One extractor process serves the whole run and ends with it.
TEST_F(LinkRoad, OneExtractorProcessPerRun) {
  // A set, because the same process is seen at many progress reports: one pid counts once, a
  // restarted extractor would make the size 2, and none seen would leave it 0.
  std::set<int> seen;
  VideoTranscriptProcessor processor(
      [&](double, const std::string&) {
        for (int pid : child_processes_with("extractor_host.py")) seen.insert(pid);
      },
      {}, cancel);
  const ProcessResult result = processor.process(options("sub.html"));
  EXPECT_EQ(result.source_method, "Subtitle yang tersedia pada platform");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(child_processes_with("extractor_host.py").empty());
}

TEST_F(LinkRoad, UnreachableLinkEndsWithTheExtractorsMessage) {
  try {
    run(ProcessOptions{"url", "http://127.0.0.1:1/video", output.path()});
    FAIL() << "no error";
  } catch (const CancelledError&) {
    FAIL();
  } catch (const std::runtime_error& error) {
    // The user's sentence comes first, then a blank line and the extractor's own error text.
    EXPECT_THAT(std::string(error.what()),
                ::testing::StartsWith("Tautan tidak dapat dibuka: server tidak menjawab.\n\nERROR: "));
    EXPECT_THAT(std::string(error.what()), HasSubstr("Connection refused"));
  }
}

}  // namespace
}  // namespace serinota
