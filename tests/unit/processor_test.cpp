/*
 * Runs the transcript processor end to end against a scripted speech engine and a scripted
 * extractor, so no model, network or real video is needed. A test fills the two scripts, the
 * processor is built on them together with a recorder and a cancel flag, and the outcome is read
 * from the result, the recorder, the output folder and the counters the fakes leave in the
 * scripts. Scripts have to be filled before the run starts, since the fakes act on them while it
 * goes on. Progress values are checked as exact positions on a fixed plan from 0 to 1, so a change
 * to that plan shows up in many tests here.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "core.h"
#include "support/fake_engines.h"
#include "support/processor_access.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Progress values are sums and products of fractions, such as 0.12 + 0.60 * 0.2, whose last bits
// depend on the order of the arithmetic, so they are compared with a margin instead of exactly.
constexpr double kTolerance = 1e-9;

// Compares two progress lists element by element. A size mismatch is fatal for this helper only:
// it returns before indexing past the shorter list, while the calling test carries on with its
// next check.
void expect_values(const std::vector<double>& actual, const std::vector<double>& expected) {
  // The whole recorded list is printed on a size mismatch, because the extra or absent value can
  // rarely be told from the two sizes alone.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], kTolerance) << "at " << i;
}

// GoogleTest builds a new fixture for each test, so folders, scripts, recorder and flag start
// fresh. Within one test they are shared by all runs, and what a first run recorded is still there
// during a second.
class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() {
    // The default speech. The segments end at 2, 5 and 10 seconds, which against a duration of 10
    // seconds gives 20, 50 and 100 percent. The padded first text shows trimming, and the blank
    // third one moves the progress bar without adding any text.
    speech->segments = {
        {0.0, 2.0, " halo semua selamat datang. "}, {2.0, 5.0, "hari ini kita belajar."}, {5.0, 10.0, "   "}};
  }

  // Each call gives a new processor wired to the same recorder, flag and scripts. Tests that must
  // set a member first, or call more than process(), keep it in a variable; the others use the
  // temporary.
  VideoTranscriptProcessor processor() {
    return VideoTranscriptProcessor(recorder.on_progress(), recorder.on_log(), cancel, fake_engines(speech, extractor));
  }

  // Creates the file the local road needs to find. The default name has two dots, so a title that
  // loses more than the last extension is noticed.
  std::filesystem::path local_video(const std::string& name = "rapat.final.mp4") {
    const auto path = input / name;
    // The content does not matter: the fake engine answers from its script, and the run only needs
    // a regular file at this path.
    write_bytes(path, "not really a video");
    return path;
  }

  // The "out" folder is deliberately not created here, so tests can see that the run makes it,
  // even when the run then fails.
  ProcessOptions file_options(const std::filesystem::path& path) {
    return {"file", path.string(), output.path() / "out"};
  }
  ProcessOptions url_options() { return {"url", "https://contoh.id/watch?v=1", output.path() / "out"}; }

  TempDir input, output;
  Recorder recorder;
  // Shared with the processor, so a test can set it from inside a callback while the run is under
  // way.
  CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  // The fakes made by fake_engines work on these same script objects. That is why a test can still
  // read loads, paths and live counts after the processor and its engines are gone.
  std::shared_ptr<SpeechScript> speech = std::make_shared<SpeechScript>();
  std::shared_ptr<ExtractorScript> extractor = std::make_shared<ExtractorScript>();
};

// Follows the local road through all its outputs and fixes the full order of progress reports and
// log lines.
TEST_F(ProcessorTest, LocalFileBecomesDocumentAndSubtitles) {
  const auto video = local_video();
  ProcessOptions options = file_options(video);
  options.save_raw_txt = true;
  const ProcessResult result = processor().process(options);

  EXPECT_EQ(result.title, "rapat.final");
  // The result names the canonical path, while the engine further down gets the path as it was
  // given; the two can differ when the temporary folder lies behind a symbolic link.
  EXPECT_EQ(result.source_url, std::filesystem::canonical(video).string());
  EXPECT_EQ(result.language, "Bahasa Inggris");
  EXPECT_EQ(result.source_method, "Transkripsi video lokal dengan Faster-Whisper");
  // The extension is appended to the title, not swapped in: replacing the extension of
  // "rapat.final" would cut it to "rapat.docx".
  EXPECT_EQ(result.docx_path, options.output_dir / "rapat.final.docx");
  EXPECT_EQ(result.srt_path, options.output_dir / "rapat.final.srt");
  EXPECT_EQ(result.raw_txt_path, options.output_dir / "rapat.final_mentah.txt");
  EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path));
  EXPECT_EQ(result.word_count, 8);  // "Halo semua selamat datang. Hari ini kita belajar."
  // The raw transcript holds the trimmed segments, one to a line, before cleaning: "halo" keeps
  // its small letter and the blank segment leaves no empty line.
  EXPECT_EQ(read_bytes(*result.raw_txt_path), "halo semua selamat datang." + kLineBreak + "hari ini kita belajar.");
  EXPECT_EQ(speech->paths, std::vector<std::string>{video.string()});

  // On the local road transcription fills the span from 0.12 to 0.72. A segment ending at 2 of 10
  // seconds lands at 0.12 + 0.60 * 0.2 = 0.24, the next at 0.42 and the last at 0.72. The two
  // values of 0.12 are the model being loaded and the transcription starting at 0%.
  expect_values(recorder.values(),
                {0.08, 0.12, 0.12, 0.12 + 0.60 * 0.2, 0.12 + 0.60 * 0.5, 0.12 + 0.60 * 1.0, 0.74, 0.92, 1.0});
  EXPECT_EQ(recorder.progress[1].second, "Memuat model Whisper 'small'...");
  EXPECT_EQ(recorder.progress[2].second, "Mentranskripsikan audio... 0%");
  EXPECT_EQ(recorder.progress[3].second, "Mentranskripsikan audio... 20%");
  EXPECT_EQ(recorder.progress[5].second, "Mentranskripsikan audio... 100%");
  EXPECT_EQ(recorder.progress.back().second, "Selesai. Dokumen DOCX berhasil dibuat.");
  // ElementsAre requires exactly these lines in this order, so a new log line in the processor has
  // to be added here too. The speed line is matched by its beginning because the time taken
  // differs from run to run.
  EXPECT_THAT(recorder.log,
              ElementsAre("Pengunduhan model hanya terjadi pada pemakaian pertama.",
                          "Perangkat transkripsi: cpu (int8)", "Bahasa terdeteksi: Bahasa Inggris",
                          ::testing::StartsWith("Transkripsi selesai di cpu (int8): 10 detik audio dalam "),
                          "Subtitle SRT disimpan: rapat.final.srt", "Transkrip mentah disimpan: rapat.final_mentah.txt",
                          "Dokumen selesai: " + result.docx_path.string()));
  // Both counts must be back at zero once process() returns, which shows that neither the model
  // nor the engine is held beyond the run.
  EXPECT_EQ(speech->models_alive, 0);
  EXPECT_EQ(speech->engines_alive, 0);
}

// With the defaults the subtitle file is written and the raw text is not, so only the first has to
// be switched off. A file that was not wanted is an absent optional, not an empty path.
TEST_F(ProcessorTest, SideFilesOffGiveAbsentPaths) {
  ProcessOptions options = file_options(local_video());
  options.save_srt = false;
  const ProcessResult result = processor().process(options);
  EXPECT_FALSE(result.srt_path.has_value());
  EXPECT_FALSE(result.raw_txt_path.has_value());
}

// The number is chosen for each output by itself. The document and the subtitles collide with
// existing files and become "(1)", while the raw text has no collision and keeps its plain name,
// so the files of one run may carry different numbers.
TEST_F(ProcessorTest, OutputNamesAreNumberedEachOnItsOwn) {
  const auto video = local_video("Rapat.mp4");
  ProcessOptions options = file_options(video);
  options.save_raw_txt = true;
  // The run has not made the folder yet, and the colliding files need it to exist beforehand.
  std::filesystem::create_directories(options.output_dir);
  write_bytes(options.output_dir / "Rapat.docx", "");
  write_bytes(options.output_dir / "Rapat.srt", "");
  const ProcessResult result = processor().process(options);
  EXPECT_EQ(result.docx_path.filename(), "Rapat (1).docx");
  EXPECT_EQ(result.srt_path->filename(), "Rapat (1).srt");
  EXPECT_EQ(result.raw_txt_path->filename(), "Rapat_mentah.txt");
}

// The output folder is created before the source is looked at, so it remains after the failure. A
// directory with a video's name counts as not found as well, since only a regular file is
// accepted.
TEST_F(ProcessorTest, MissingLocalFileFailsAfterTheOutputFolderExists) {
  ProcessOptions options = file_options(input / "tidak-ada.mp4");
  EXPECT_THROW_MSG(processor().process(options), FileNotFoundError,
                   "File video tidak ditemukan: " + (input / "tidak-ada.mp4").string());
  EXPECT_TRUE(std::filesystem::is_directory(options.output_dir));
  std::filesystem::create_directory(input / "folder.mp4");
  EXPECT_THROW(processor().process(file_options(input / "folder.mp4")), FileNotFoundError);
}

// The source type is compared exactly and "url" is the value that selects the link road. "URL"
// therefore goes to the local road, and the extractor is never asked.
TEST_F(ProcessorTest, OtherSourceTypesTakeTheLocalRoad) {
  ProcessOptions options = file_options(local_video());
  options.source_type = "URL";
  EXPECT_EQ(processor().process(options).source_method, "Transkripsi video lokal dengan Faster-Whisper");
  EXPECT_TRUE(extractor->urls.empty());
}

// The output folder is made before the flag is first tested, and the first progress report comes
// after that test. A run cancelled beforehand thus leaves an empty folder and no reports.
TEST_F(ProcessorTest, CancelBeforeStartCreatesOnlyTheOutputFolder) {
  cancel->set();
  ProcessOptions options = file_options(local_video());
  EXPECT_THROW_MSG(processor().process(options), CancelledError, "Proses dibatalkan oleh pengguna.");
  EXPECT_TRUE(std::filesystem::is_directory(options.output_dir));
  EXPECT_TRUE(std::filesystem::is_empty(options.output_dir));
  EXPECT_TRUE(recorder.progress.empty());
}

// From 0.92 on, while the document is being written, the flag is no longer tested. Setting it
// there must not discard a result that is nearly complete.
TEST_F(ProcessorTest, CancelAfterTheLastTestPointStillCompletes) {
  VideoTranscriptProcessor p(
      [&](double v, const std::string& m) {
        recorder.progress.emplace_back(v, m);
        if (v >= 0.92) cancel->set();
      },
      recorder.on_log(), cancel, fake_engines(speech, extractor));
  const ProcessResult result = p.process(file_options(local_video()));
  EXPECT_TRUE(std::filesystem::exists(result.docx_path));
}

// Two different ways of ending with nothing. Blank segments mean there was no text at all, and the
// run fails with a plain error. Text that cleaning removes entirely fails with RecoveryCopyError,
// so what was heard is not lost.
TEST_F(ProcessorTest, NoSegmentsAndEmptyCleaningEndTheRun) {
  speech->segments = {{0, 1, "  "}};
  EXPECT_THROW_MSG(processor().process(file_options(local_video())), std::runtime_error,
                   "Tidak ada teks yang berhasil diekstrak dari video.");
  // What the engine heard in a script the cleaning does not keep (Thai) stays as a recovery copy.
  speech->segments = {{0, 1, "สวัสดีครับ"}, {1, 2, "ยินดีต้อนรับ"}};
  ProcessOptions options = file_options(local_video());
  // A hand-written try block is used because the error's copy() path is needed as well as its
  // message. ADD_FAILURE covers the case in which nothing is thrown, which would otherwise pass
  // unnoticed.
  try {
    processor().process(options);
    ADD_FAILURE() << "no error";
  } catch (const RecoveryCopyError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Teks hasil pembersihan kosong. Coba model Whisper yang lebih besar."));
    EXPECT_THAT(error.what(), HasSubstr("Transkrip tersimpan sebagai cadangan: "));
    EXPECT_EQ(error.copy().parent_path(), options.output_dir);
    // The copy holds the uncleaned segments, one to a line, in the same layout as the raw
    // transcript file.
    EXPECT_EQ(read_bytes(error.copy()), std::string("สวัสดีครับ") + kLineBreak + "ยินดีต้อนรับ");
  }
}

// ---- Link road ----

TEST_F(ProcessorTest, LinkWithSubtitlesUsesThemWithoutTranscribing) {
  // Both languages have empty track lists, so it is the language key that makes a subtitle
  // available. "id" is requested although "en" stands first.
  extractor->info["subtitles"] = {{"en", Json::array()}, {"id", Json::array()}};
  extractor->subtitle_files = {{"subtitle.id.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\nSelamat pagi semua.\n"}};
  const ProcessResult result = processor().process(url_options());

  // Reading the link, looking for subtitles, then straight to cleaning at 0.74: the whole span
  // between 0.08 and 0.74 belongs to downloading and transcribing and is skipped on this road.
  expect_values(recorder.values(), {0.02, 0.08, 0.74, 0.92, 1.0});
  EXPECT_EQ(result.source_method, "Subtitle yang tersedia pada platform");
  EXPECT_EQ(result.language, "Bahasa Indonesia");
  EXPECT_EQ(result.title, "Video Uji");
  EXPECT_EQ(result.source_url, "https://contoh.id/watch?v=1");
  // Existing subtitles must cost neither a model load nor a media download.
  EXPECT_TRUE(speech->loads.empty());
  EXPECT_TRUE(extractor->media_calls.empty());
  ASSERT_EQ(extractor->subtitle_calls.size(), 1u);
  EXPECT_EQ(extractor->subtitle_calls[0].subtitleslangs, std::vector<std::string>{"id"});
  EXPECT_THAT(recorder.log, ::testing::Contains("Subtitle ditemukan: subtitle.id.vtt"));
  EXPECT_EQ(recorder.log.front(), "Judul video: Video Uji");
  // The work folder is gone.
  EXPECT_FALSE(std::filesystem::exists(extractor->subtitle_calls[0].outtmpl->parent_path()));
  // rfind with position 0 tests for a prefix. The folder's name is taken from the recorded output
  // template, since the folder itself has already been removed.
  EXPECT_EQ(extractor->subtitle_calls[0].outtmpl->parent_path().filename().string().rfind("serinota_", 0), 0u);
}

// The typed outcome both front ends read: the stages entered, the road, and how a run ended.
TEST_F(ProcessorTest, TheOutcomeTellsTheStagesTheRoadAndTheEndingWithoutReadingTheText) {
  const struct {
    const char* name;
    // Set-up is a function rather than ready-made options because the cases share one extractor
    // script and one flag. It has to run inside the loop, after the reset; otherwise the last
    // case's settings would apply to all of them.
    std::function<ProcessOptions()> prepare;
    RunOutcome::Kind kind;
    std::vector<RunStage> stages;
    TranscriptRoad road;
    // The sentence is what the user is told, the details are the extractor's own words. Both are
    // compared only for runs that did not end as done.
    std::string sentence;
    std::string details;
  } cases[] = {
      {"site subtitles",
       [&] {
         extractor->info["subtitles"] = {{"id", Json::array()}};
         extractor->subtitle_files = {{"subtitle.id.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\nSelamat pagi.\n"}};
         return url_options();
       },
       RunOutcome::Kind::done,
       {RunStage::read_link, RunStage::look_for_subtitles, RunStage::clean_text, RunStage::write_document,
        RunStage::done},
       TranscriptRoad::site_subtitles,
       "",
       ""},
      {"a local file through Whisper",
       [&] { return file_options(local_video()); },
       RunOutcome::Kind::done,
       {RunStage::prepare_file, RunStage::load_model, RunStage::transcribe, RunStage::clean_text,
        RunStage::write_document, RunStage::done},
       TranscriptRoad::local_file,
       "",
       ""},
      {"a site that does not know the video",
       [&] {
         // A recognised error text is turned into a plain sentence, and the original goes
         // unchanged into the details. Only read_link has been entered, because the information
         // request is the first thing that fails.
         extractor->info_error = "ERROR: [generic] x: Unable to download webpage: HTTP Error 404: Not Found";
         return url_options();
       },
       RunOutcome::Kind::failed,
       {RunStage::read_link},
       TranscriptRoad::none,
       "Video tidak ditemukan: mungkin sudah dihapus atau tautannya salah.",
       "ERROR: [generic] x: Unable to download webpage: HTTP Error 404: Not Found"},
      // The advice on updating is the front end's, given with the run.
      {"an extractor too old for the site, in the batch program",
       [&] {
         extractor->info_error = "ERROR: [youtube] x: Requested format is not available";
         ProcessOptions options = url_options();
         // The advice is copied word for word to the end of the sentence, so each front end can
         // name its own way of updating.
         options.extractor_update_advice = "Perbarui dengan perintah \"serinota-batch update-extractor\".";
         return options;
       },
       RunOutcome::Kind::failed,
       {RunStage::read_link},
       TranscriptRoad::none,
       "Pengekstrak video mungkin sudah usang atau belum lengkap. Perbarui dengan perintah "
       "\"serinota-batch update-extractor\".",
       "ERROR: [youtube] x: Requested format is not available"},
      {"cancelled before it began",
       [&] {
         // The flag is set after the loop has cleared it. The video file is still created, so the
         // ending comes from the cancel and not from a missing source.
         cancel->set();
         return file_options(local_video());
       },
       RunOutcome::Kind::cancelled,
       {},
       TranscriptRoad::none,
       "Proses dibatalkan oleh pengguna.",
       ""},
  };
  // The extractor script is overwritten in place, which keeps the pointer the fixture shares, and
  // the flag is cleared; otherwise an error or a cancel would leak into the following case. The
  // speech script needs no reset, as no case changes it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *extractor = ExtractorScript{};
    cancel->clear();
    const ProcessOptions options = c.prepare();
    VideoTranscriptProcessor run = processor();
    std::vector<RunStage> entered;
    // The callback has to be attached before the run begins, or the first stages would be missed.
    run.stage_callback = [&](RunStage stage) { entered.push_back(stage); };
    // Exceptions from the run come back as an outcome here, so failed and cancelled runs can be
    // checked with the same lines as completed ones.
    const RunOutcome outcome = run_with_outcome(run, options);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(entered, c.stages);
    // The outcome keeps the last stage entered, which tells where a run broke off. A run that
    // entered none stays at starting.
    EXPECT_EQ(outcome.stage, c.stages.empty() ? RunStage::starting : c.stages.back());
    EXPECT_EQ(outcome.road, c.road);
    EXPECT_EQ(outcome.result.has_value(), c.kind == RunOutcome::Kind::done);
    if (c.kind != RunOutcome::Kind::done) {
      EXPECT_EQ(outcome.sentence, c.sentence);
      EXPECT_EQ(outcome.details, c.details);
    }
  }
  EXPECT_EQ(stage_name(RunStage::transcribe), "Mentranskripsikan audio");
  // The codes must turn back into the stage they came from, and an unknown code gives an absent
  // value instead of some default stage.
  for (RunStage stage : {RunStage::starting, RunStage::download_media, RunStage::done})
    EXPECT_EQ(stage_of_code(stage_code(stage)), stage);
  EXPECT_EQ(stage_of_code("bukan"), std::nullopt);
}

// A subtitle file that is downloaded but holds no cue is treated like no subtitle: the run goes on
// to the media download and transcription.
TEST_F(ProcessorTest, SubtitleWithoutCueFallsBackToTranscription) {
  // Only automatic captions are offered, which shows that they are tried when the record has no
  // regular subtitles.
  extractor->info["automatic_captions"] = {{"id", Json::array()}};
  extractor->subtitle_files = {{"subtitle.id.vtt", "WEBVTT\n\n"}};
  extractor->progress_reports = {{{"status", "downloading"}, {"downloaded_bytes", 50}, {"total_bytes", 100}},
                                 {{"status", "finished"}}};
  extractor->media_files = {{"media.m4a", "audio"}};
  // The recorded path does not exist, so the file has to be found in the work folder instead.
  // Trusting the record alone would hand the engine a missing file.
  extractor->media_record = {{"requested_downloads", {{{"filepath", "/nonexistent/x.m4a"}}}}, {"ext", "m4a"}};
  const ProcessResult result = processor().process(url_options());

  EXPECT_EQ(result.source_method, "Transkripsi audio dengan Faster-Whisper");
  // Downloading fills 0.12 to 0.23, so half the bytes give 0.175. Transcription then runs from
  // 0.25 to 0.72, a shorter span than on the local road but with the same end: 0.25 + 0.47 = 0.12
  // + 0.60 = 0.72.
  expect_values(recorder.values(), {0.02, 0.08, 0.12, 0.12 + 0.11 * 0.5, 0.23, 0.25, 0.25, 0.25 + 0.47 * 0.2,
                                    0.25 + 0.47 * 0.5, 0.25 + 0.47, 0.74, 0.92, 1.0});
  EXPECT_EQ(recorder.progress[3].second, "Mengunduh media... 50%");
  EXPECT_EQ(recorder.progress[4].second, "Media selesai diunduh.");
  ASSERT_EQ(speech->paths.size(), 1u);
  EXPECT_THAT(speech->paths[0], HasSubstr("media.m4a"));
  // The same link is asked for three times in one run: for the information, for the subtitles and
  // for the media.
  EXPECT_EQ(extractor->urls, std::vector<std::string>(3, "https://contoh.id/watch?v=1"));
  EXPECT_EQ(extractor->sessions_ended, 1);  // the extractor's process does not outlive the run
}

// With the search switched off, the 0.08 report disappears, although the record does offer a
// matching subtitle.
TEST_F(ProcessorTest, NoSubtitlesWantedSkipsTheSearch) {
  extractor->info["subtitles"] = {{"id", Json::array()}};
  extractor->media_files = {{"media.webm", "audio"}};
  ProcessOptions options = url_options();
  options.prefer_existing_subtitle = false;
  processor().process(options);
  EXPECT_TRUE(extractor->subtitle_calls.empty());
  const std::vector<double> values = recorder.values();
  // Only the start of the list is compared. The fake sends no download reports here, so 0.12 is
  // followed directly by the model loading at 0.25.
  expect_values({values.begin(), values.begin() + 3}, {0.02, 0.12, 0.25});
}

struct TitleCase {
  // Becomes the suffix of the test's name, for which GoogleTest accepts letters, digits and
  // underscores and requires each to be unique within the suite.
  const char* name;
  Json info;
  std::string title;
  std::string source;
};

// WithParamInterface adds the parameter to a class that already has a fixture as its base.
// TestWithParam would bring in a second ::testing::Test base.
class ProcessorTitle : public ProcessorTest, public ::testing::WithParamInterface<TitleCase> {};

// Replaces the whole information record, so no default field can supply a title, and checks that
// the chosen title also names the document.
TEST_P(ProcessorTitle, ComesFromTheRecord) {
  extractor->info = GetParam().info;
  extractor->media_files = {{"media.webm", "audio"}};
  const ProcessResult result = processor().process(url_options());
  EXPECT_EQ(result.title, GetParam().title);
  EXPECT_EQ(result.source_url, GetParam().source);
  EXPECT_TRUE(std::filesystem::exists(url_options().output_dir / (GetParam().title + ".docx")));
}

// An empty title counts as absent and gives way to the full title, then to a fixed name. The page
// address from the record, when present, replaces the link that was given. In a playlist the null
// and empty entries are passed over, and the entry's title is used rather than the list's.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorTitle,
    ::testing::Values(TitleCase{"Title", {{"title", "A"}, {"fulltitle", "B"}}, "A", "https://contoh.id/watch?v=1"},
                      TitleCase{"FullTitle",
                                {{"title", ""}, {"fulltitle", "B"}, {"webpage_url", "https://kanonik/"}},
                                "B",
                                "https://kanonik/"},
                      TitleCase{"Neither", Json::object(), "Transkrip Video", "https://contoh.id/watch?v=1"},
                      // The first non-empty entry of a playlist serves for information.
                      TitleCase{"Playlist",
                                {{"_type", "playlist"},
                                 {"title", "Daftar"},
                                 {"entries", {nullptr, Json::object(), {{"title", "Pertama"}}}}},
                                "Pertama",
                                "https://contoh.id/watch?v=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// An array in place of a record ends the run with a message of its own. An extractor error whose
// text is not recognised is passed on unchanged, unlike the 404 text in the outcome test above,
// which gets a sentence.
TEST_F(ProcessorTest, InformationThatIsNotARecordFails) {
  extractor->info = Json::array();
  EXPECT_THROW_MSG(processor().process(url_options()), std::runtime_error, "Informasi video tidak dapat dibaca.");
  extractor->info = Json();
  extractor->info_error = "ERROR: [generic] tidak terjangkau";
  EXPECT_THROW_MSG(processor().process(url_options()), std::runtime_error, "ERROR: [generic] tidak terjangkau");
}

// Losing the subtitles is not fatal: the error is logged and the media is transcribed. The call to
// process() sits outside any check, so an exception would fail the test.
TEST_F(ProcessorTest, FailedSubtitleDownloadGivesWayToTranscription) {
  extractor->info["subtitles"] = {{"id", Json::array()}};
  extractor->subtitle_error = "HTTP Error 403";
  extractor->media_files = {{"media.webm", "audio"}};
  processor().process(url_options());
  EXPECT_THAT(recorder.log, ::testing::Contains("Subtitle platform gagal diambil: HTTP Error 403"));
}

// Only French is on offer while "jv" is wanted. An unrelated language must not be taken, and no
// subtitle download may even be tried.
TEST_F(ProcessorTest, NoFittingSubtitleIsLogged) {
  extractor->info["subtitles"] = {{"fr", Json::array()}};
  extractor->media_files = {{"media.webm", "audio"}};
  ProcessOptions options = url_options();
  options.language = "jv";
  processor().process(options);
  EXPECT_THAT(recorder.log, ::testing::Contains("Subtitle platform tidak ditemukan; beralih ke transkripsi audio."));
  EXPECT_TRUE(extractor->subtitle_calls.empty());
}

// The largest usable file wins. By size alone the 900-byte JSON file or the 500-byte partial
// download would come first, so the kind has to be checked before the size; of the two left, 100
// bytes beat 2.
TEST_F(ProcessorTest, MediaCandidatesSkipPartialAndSubtitleFiles) {
  extractor->media_files = {{"media.webm.part", std::string(500, 'x')},
                            {"a.vtt", std::string(400, 'x')},
                            {"small.m4a", "ab"},
                            {"big.mp4", std::string(100, 'x')},
                            {"info.json", std::string(900, 'x')}};
  processor().process(url_options());
  EXPECT_THAT(speech->paths[0], HasSubstr("big.mp4"));
}

// A partial download alone is no media, even when the extractor reported no error, so the run must
// stop here rather than hand the fragment to the engine.
TEST_F(ProcessorTest, NoMediaFileFound) {
  extractor->media_files = {{"media.webm.part", "x"}};
  EXPECT_THROW_MSG(processor().process(url_options()), std::runtime_error,
                   "Media berhasil diproses oleh yt-dlp, tetapi file hasil tidak ditemukan.");
}

// The first report, 1 of 10 bytes, sets the flag from within the progress callback. The second
// report finds it set and throws, so 20% is never shown. The exception must also clear away the
// work folder.
TEST_F(ProcessorTest, CancelDuringDownloadStopsAtTheNextReport) {
  extractor->progress_reports = {{{"status", "downloading"}, {"downloaded_bytes", 1}, {"total_bytes", 10}},
                                 {{"status", "downloading"}, {"downloaded_bytes", 2}, {"total_bytes", 10}}};
  VideoTranscriptProcessor p(
      [&](double v, const std::string& m) {
        recorder.progress.emplace_back(v, m);
        if (m.rfind("Mengunduh media", 0) == 0) cancel->set();
      },
      recorder.on_log(), cancel, fake_engines(speech, extractor));
  EXPECT_THROW(p.process(url_options()), CancelledError);
  EXPECT_EQ(recorder.progress.back().second, "Mengunduh media... 10%");
  EXPECT_FALSE(std::filesystem::exists(extractor->media_calls[0].outtmpl->parent_path()));
}

// The flag is set by the last message of the download. It has to be tested again before the model
// is loaded, as loading can be slow and cannot be undone.
TEST_F(ProcessorTest, CancelAfterDownloadLoadsNoModel) {
  extractor->progress_reports = {{{"status", "finished"}}};
  extractor->media_files = {{"media.webm", "audio"}};
  VideoTranscriptProcessor p(
      [&](double v, const std::string& m) {
        recorder.progress.emplace_back(v, m);
        if (m == "Media selesai diunduh.") cancel->set();
      },
      recorder.on_log(), cancel, fake_engines(speech, extractor));
  EXPECT_THROW(p.process(url_options()), CancelledError);
  EXPECT_TRUE(speech->loads.empty());
}

// A model fetched on first use: its lines, at the model-loading value of the plan.
TEST_F(ProcessorTest, ModelFetchIsToldAtTheModelLoadingValue) {
  using Stage = ModelFetch::Stage;
  // The size is told in millions of bytes: 147882941 gives 148 MB, where units of 1048576 bytes
  // would give 141. The first progress step is a hair under one half and rounds to 50%.
  speech->fetch = {{Stage::started, 0, 147882941},
                   {Stage::progress, 73941470, 147882941},
                   {Stage::progress, 147882941, 147882941},
                   {Stage::finished, 147882941, 147882941}};
  processor().process(file_options(local_video()));
  EXPECT_THAT(recorder.log,
              ::testing::IsSupersetOf({"Mengunduh model Whisper 'small' (148 MB)...", "Model Whisper 'small' siap."}));
  // Finds a line's place in the log. All results are iterators into the same vector, so comparing
  // them compares the order in which the lines were written.
  const auto at = [&](const std::string& line) { return std::find(recorder.log.begin(), recorder.log.end(), line); };
  EXPECT_LT(at("Perangkat transkripsi: cpu (int8)"), at("Mengunduh model Whisper 'small' (148 MB)..."));
  EXPECT_LT(at("Model Whisper 'small' siap."), at("Bahasa terdeteksi: Bahasa Inggris"));
  using Report = std::pair<double, std::string>;
  // Skips the file-preparation report and the model-loading report. The next three come from the
  // fetch and all stay at 0.12, so only the text moves while the model arrives.
  const std::vector<Report> fetch(recorder.progress.begin() + 2, recorder.progress.begin() + 5);
  EXPECT_EQ(fetch, (std::vector<Report>{{0.12, "Mengunduh model Whisper 'small'... 50%"},
                                        {0.12, "Mengunduh model Whisper 'small'... 100%"},
                                        {0.12, "Model Whisper 'small' siap."}}));
}

// The cancel comes with the 10% report and takes effect before the fetch is told as finished: no
// ready line is logged, no segment is taken and no model stays alive.
TEST_F(ProcessorTest, CancelDuringAModelFetchEndsTheRun) {
  using Stage = ModelFetch::Stage;
  speech->fetch = {{Stage::started, 0, 100}, {Stage::progress, 10, 100}, {Stage::finished, 100, 100}};
  VideoTranscriptProcessor p(
      [&](double v, const std::string& m) {
        recorder.progress.emplace_back(v, m);
        if (m.rfind("Mengunduh model", 0) == 0) cancel->set();
      },
      recorder.on_log(), cancel, fake_engines(speech, extractor));
  EXPECT_THROW(p.process(file_options(local_video())), CancelledError);
  EXPECT_EQ(speech->segments_taken, 0u);
  EXPECT_EQ(speech->models_alive, 0);
  EXPECT_THAT(recorder.log, ::testing::Not(::testing::Contains("Model Whisper 'small' siap.")));
}

// Fields of the extractor's records with the wrong type read as absent: the run goes on as if
// they were missing, never with a library's type error.
struct RecordCase {
  const char* name;
  Json info;
  Json media_record;
};
class WrongTypedRecords : public ProcessorTest, public ::testing::WithParamInterface<RecordCase> {};
TEST_P(WrongTypedRecords, ReadAsAbsent) {
  extractor->info = GetParam().info;
  extractor->media_record = GetParam().media_record;
  extractor->media_files = {{"media.m4a", "audio"}};
  // Reports can be malformed as well: a number as status, and a byte count given as text. Neither
  // may throw out of the progress hook and end the download.
  extractor->progress_reports = {{{"status", 5}},
                                 {{"status", "downloading"}, {"downloaded_bytes", "1"}, {"total_bytes", 2}}};
  const ProcessResult result = processor().process(url_options());
  EXPECT_EQ(result.source_method, "Transkripsi audio dengan Faster-Whisper");
  ASSERT_EQ(speech->paths.size(), 1u);
  EXPECT_THAT(speech->paths[0], HasSubstr("media.m4a"));
}
// Each case spoils one of the two records, from single fields down to a media record that is an
// array. The media record is merely extra knowledge, so a wrong one is tolerated, while an
// information record that is an array fails the run.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongTypedRecords,
    ::testing::Values(
        RecordCase{"TypeNumber", {{"_type", 5}, {"title", "Video"}}, Json::object()},
        RecordCase{"EntriesText", {{"_type", "playlist"}, {"entries", "x"}, {"title", "Daftar"}}, Json::object()},
        RecordCase{"SubtitlesText", {{"subtitles", "id"}, {"automatic_captions", {1, 2}}}, Json::object()},
        RecordCase{"SubtitleTracksNumber", {{"subtitles", {{"id", 3}}}}, Json::object()},
        RecordCase{"DownloadsText", Json::object(), {{"requested_downloads", "media.m4a"}, {"ext", 4}}},
        RecordCase{"FilepathNumber", Json::object(), {{"requested_downloads", {{{"filepath", 3}}, 7, "x"}}}},
        RecordCase{"RecordArray", Json::object(), Json::array({1})}),
    [](const auto& info) { return std::string(info.param.name); });

struct HookCase {
  const char* name;
  Json report;
  // Empty when the report must be passed over in silence.
  std::vector<std::pair<double, std::string>> progress;
};

class Hook : public ProcessorTest, public ::testing::WithParamInterface<HookCase> {};

// Calls the hook directly, without a run before it, so it has to work on a processor that has not
// processed anything.
TEST_P(Hook, ReportsDownloadProgress) {
  VideoTranscriptProcessor p = processor();
  p.hook(GetParam().report);
  ASSERT_EQ(recorder.progress.size(), GetParam().progress.size());
  for (size_t i = 0; i < recorder.progress.size(); ++i) {
    EXPECT_NEAR(recorder.progress[i].first, GetParam().progress[i].first, kTolerance);
    EXPECT_EQ(recorder.progress[i].second, GetParam().progress[i].second);
  }
}

// The bar goes to 0.12 + 0.11 * fraction, so 25 of 100 bytes give 0.1475. A total of null or 0
// falls back to the estimate, and with neither nothing is told. The fraction is capped at 1. Only
// the text is rounded, halves going to the even number: 12.5 becomes 12 and 37.5 becomes 38.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hook,
    ::testing::Values(
        HookCase{"Total",
                 {{"status", "downloading"}, {"downloaded_bytes", 25}, {"total_bytes", 100}},
                 {{0.12 + 0.11 * 0.25, "Mengunduh media... 25%"}}},
        HookCase{"Estimate",
                 {{"status", "downloading"},
                  {"downloaded_bytes", 1},
                  {"total_bytes", nullptr},
                  {"total_bytes_estimate", 8.0}},
                 {{0.12 + 0.11 / 8, "Mengunduh media... 12%"}}},
        HookCase{"ZeroTotalUsesEstimate",
                 {{"status", "downloading"}, {"downloaded_bytes", 3}, {"total_bytes", 0}, {"total_bytes_estimate", 8}},
                 {{0.12 + 0.11 * 3 / 8, "Mengunduh media... 38%"}}},
        HookCase{"NoTotal", {{"status", "downloading"}, {"downloaded_bytes", 5}}, {}},
        HookCase{"MoreThanTotal",
                 {{"status", "downloading"}, {"downloaded_bytes", 150}, {"total_bytes", 100}},
                 {{0.23, "Mengunduh media... 100%"}}},
        HookCase{"HalfToEven",
                 {{"status", "downloading"}, {"downloaded_bytes", 25}, {"total_bytes", 200}},
                 {{0.12 + 0.11 * 0.125, "Mengunduh media... 12%"}}},
        HookCase{
            "MissingDownloaded", {{"status", "downloading"}, {"total_bytes", 100}}, {{0.12, "Mengunduh media... 0%"}}},
        HookCase{"Finished", {{"status", "finished"}}, {{0.23, "Media selesai diunduh."}}},
        HookCase{"OtherStatus", {{"status", "error"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook tests the flag itself, even for a finished report. Throwing from here is what lets a
// cancel break into a download that is under way in the extractor.
TEST_F(ProcessorTest, HookRaisesCancelWhenFlagIsSet) {
  cancel->set();
  EXPECT_THROW(processor().hook({{"status", "finished"}}), CancelledError);
}

// ---- Speech transcription on the fake engine ----

struct DeviceCase {
  const char* name;
  std::string requested;
  // A function rather than a number, so that a case can make the query itself throw.
  std::function<int()> count;
  std::pair<std::string, std::string> device;
};

class ResolveWhisperDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ResolveWhisperDevice, Chooses) {
  auto script = std::make_shared<SpeechScript>();
  script->cuda_device_count = GetParam().count;
  FakeSpeechEngine engine(script);
  EXPECT_EQ(resolve_whisper_device(GetParam().requested, engine), GetParam().device);
}

const std::function<int()> kNoGpu = [] { return 0; };
const std::function<int()> kOneGpu = [] { return 1; };
// The return type has to be spelled out: a lambda that only throws is deduced as returning void
// and would not convert to std::function<int()>.
const std::function<int()> kBrokenQuery = []() -> int { throw std::runtime_error("libcuda.so not found"); };

// An explicit "cuda", in any case of letters, is taken even though the query is broken. Empty and
// unknown names behave like "auto", where a failing query counts as having no GPU. The compute
// type follows the device: float16 on cuda, int8 on cpu.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveWhisperDevice,
                         ::testing::Values(DeviceCase{"Cpu", "cpu", kOneGpu, {"cpu", "int8"}},
                                           DeviceCase{
                                               "CudaAnyCaseWithoutAsking", "CUDA", kBrokenQuery, {"cuda", "float16"}},
                                           DeviceCase{"AutoWithGpu", "auto", kOneGpu, {"cuda", "float16"}},
                                           DeviceCase{"AutoWithoutGpu", "Auto", kNoGpu, {"cpu", "int8"}},
                                           DeviceCase{"EmptyQueryFails", "", kBrokenQuery, {"cpu", "int8"}},
                                           DeviceCase{"UnknownBehavesAsAuto", "tpu", kOneGpu, {"cuda", "float16"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A GPU that cannot run never fails a run: the device chosen, what is logged, and a CUDA failure
// while transcribing restarting on the CPU from the start.
struct GpuCase {
  const char* name;
  std::string requested;
  int gpus;
  // The reason the CUDA libraries cannot be loaded; empty when they are present.
  std::string missing_libraries;
  std::map<std::string, size_t> segment_failures;  // device -> the segment whose taking fails
  // Every model load in order, written as device/compute type. Two entries mean the run moved from
  // the GPU to the CPU.
  std::vector<std::string> loads;
  std::vector<std::string> lines;  // beginnings of log lines that must be there, once each
  std::string error;               // the run's error, else it succeeds
};

class GpuRuns : public ProcessorTest, public ::testing::WithParamInterface<GpuCase> {};

// Sets up one machine, runs once and compares the loads, the log and, for runs that succeed, the
// finished transcript.
TEST_P(GpuRuns, EndOnADeviceThatWorks) {
  const GpuCase& c = GetParam();
  speech->cuda_device_count = [gpus = c.gpus] { return gpus; };
  speech->missing_cuda_libraries = c.missing_libraries;
  speech->segment_failures = c.segment_failures;
  // With "auto" the missing libraries are noticed beforehand and no GPU load is tried. When "cuda"
  // is demanded the load is tried anyway, so the fake must fail there for the same reason.
  if (c.requested == "cuda" && !c.missing_libraries.empty()) speech->load_errors = {{"cuda", c.missing_libraries}};
  ProcessOptions options = file_options(local_video());
  options.device = c.requested;
  std::optional<ProcessResult> result;
  if (c.error.empty()) {
    result = processor().process(options);
  } else {
    EXPECT_THROW_MSG(processor().process(options), std::runtime_error, c.error);
  }
  EXPECT_EQ(speech->loads, c.loads);
  // Exactly one match is required, so a warning that is repeated after the restart fails as well.
  for (const std::string& line : c.lines)
    EXPECT_EQ(std::count_if(recorder.log.begin(), recorder.log.end(),
                            [&](const std::string& logged) { return logged.starts_with(line); }),
              1)
        << line;
  // Also holds for the failing case: the GPU model has to be released when the run changes device,
  // and the CPU model when the error leaves the run.
  EXPECT_EQ(speech->models_alive, 0);
  // A failed run has no result to inspect, and the checks below would dereference an empty
  // optional.
  if (!result) return;
  // Only the run that finished gives segments, and the bar never goes back.
  EXPECT_EQ(read_bytes(*result->srt_path).find("halo semua"), read_bytes(*result->srt_path).rfind("halo semua"));
  // A restart begins again at the first segment, but its reports must not fall below what was
  // already shown.
  const std::vector<double> values = recorder.values();
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
  ASSERT_TRUE(result->transcription);
  EXPECT_EQ(result->transcription->device + "/" + result->transcription->compute_type, c.loads.back());
  // Ten seconds even after a restart, so audio handled by the abandoned GPU attempt is not counted
  // twice.
  EXPECT_DOUBLE_EQ(result->transcription->audio_seconds, 10.0);
}

const std::string kNoCublas = "pustaka CUDA tidak dapat dimuat: libcublas.so.12 (cannot open shared object file)";
// The number is the index of the segment that cannot be taken. 0 fails before any text exists; 2
// fails after two segments were collected, which must be dropped or they would appear twice.
const std::map<std::string, size_t> kCudaFailsFirst = {{"cuda", 0}}, kCudaFailsLater = {{"cuda", 2}};

// The CPU is the last resort. In the last case it fails too, and the engine's own message ends the
// run without a third load.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuRuns,
    ::testing::Values(
        GpuCase{"GpuWithLibraries", "auto", 1, "", {}, {"cuda/float16"}, {"Transkripsi selesai di cuda (float16): "}},
        GpuCase{"GpuWithoutLibraries",
                "auto",
                1,
                kNoCublas,
                {},
                {"cpu/int8"},
                {"GPU NVIDIA ditemukan, tetapi pustaka yang dibutuhkan mesin transkripsi tidak dapat dimuat (" +
                     kNoCublas + "); transkripsi memakai CPU. Untuk memakai GPU, pasang dukungan GPU NVIDIA",
                 "Perangkat transkripsi: cpu (int8)", "Transkripsi selesai di cpu (int8): "}},
        GpuCase{"NoGpu", "auto", 0, "", {}, {"cpu/int8"}, {"Perangkat transkripsi: cpu (int8)"}},
        GpuCase{"CudaChosenWithoutLibraries",
                "cuda",
                1,
                kNoCublas,
                {},
                {"cuda/float16", "cpu/int8"},
                {"GPU tidak dapat digunakan (" + kNoCublas + "); beralih otomatis ke CPU."}},
        GpuCase{"CudaFailsAtTheFirstSegment",
                "auto",
                1,
                "",
                kCudaFailsFirst,
                {"cuda/float16", "cpu/int8"},
                {"Transkripsi di GPU gagal (CUDA failed with error out of memory); diulang dari awal di CPU.",
                 "Transkripsi selesai di cpu (int8): "}},
        GpuCase{"CudaFailsLater",
                "cuda",
                1,
                "",
                kCudaFailsLater,
                {"cuda/float16", "cpu/int8"},
                {"Transkripsi di GPU gagal (CUDA failed with error out of memory); diulang dari awal di CPU."}},
        GpuCase{"CpuFailsToo",
                "auto",
                1,
                "",
                {{"cuda", 1}, {"cpu", 1}},
                {"cuda/float16", "cpu/int8"},
                {"Transkripsi di GPU gagal ("},
                "CUDA failed with error out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same options serve both runs. The first shows that the default mode is "accurate", the
// second that a changed mode is passed on as it is.
TEST_F(ProcessorTest, TheTranscriptionModeReachesTheEngine) {
  ProcessOptions options = file_options(local_video());
  processor().process(options);
  options.transcription_mode = "fast";
  processor().process(options);
  ASSERT_EQ(speech->settings.size(), 2u);
  EXPECT_EQ(speech->settings[0].mode, "accurate");
  EXPECT_EQ(speech->settings[1].mode, "fast");
}

// A cancel during the restart must not be mistaken for another device failure: it leaves as
// CancelledError, with no load after the two expected ones and no model left alive.
TEST_F(ProcessorTest, CancelDuringTheCpuRestartEndsTheRun) {
  speech->cuda_device_count = [] { return 1; };
  speech->segment_failures = {{"cuda", 1}};
  // The restart's first segment (the fourth taken) asks for the cancel.
  speech->after_segment = [this](size_t) {
    if (speech->segments_taken == 2) cancel->set();
  };
  EXPECT_THROW(processor().process(file_options(local_video())), CancelledError);
  EXPECT_EQ(speech->loads, (std::vector<std::string>{"cuda/float16", "cpu/int8"}));
  EXPECT_EQ(speech->models_alive, 0);
}

// 720 seconds in 65 is a factor of 11.08, shown as 11. 3725 in 1500 is 2.48, shown with one
// decimal and a comma, and the 5 spare seconds are dropped next to hours. 45 in 0.4 is 112.5,
// shown as 113, so here the half goes up, unlike the progress percentages.
TEST(TranscriptionSpeed, IsToldInWords) {
  EXPECT_EQ(describe_transcription_speed({"cuda", "float16", 720, 65}),
            "12 menit audio dalam 1 menit 05 detik, 11\u00d7 waktu nyata");
  EXPECT_EQ(describe_transcription_speed({"cpu", "int8", 3725, 1500}),
            "1 jam 02 menit audio dalam 25 menit, 2,5\u00d7 waktu nyata");
  EXPECT_EQ(describe_transcription_speed({"cpu", "int8", 45, 0.4}),
            "45 detik audio dalam kurang dari 1 detik, 113\u00d7 waktu nyata");
}

// When the GPU model cannot even be loaded, the run continues on the CPU and the seed is left
// alone, as nothing ran on the GPU.
TEST_F(ProcessorTest, FailedGpuLoadFallsBackToCpuWithoutSeedReset) {
  speech->load_errors = {{"cuda", "CUDA driver version is insufficient"}};
  ProcessOptions options = file_options(local_video());
  options.device = "cuda";
  processor().process(options);
  EXPECT_EQ(speech->loads, (std::vector<std::string>{"cuda/float16", "cpu/int8"}));
  EXPECT_THAT(
      recorder.log,
      ::testing::Contains("GPU tidak dapat digunakan (CUDA driver version is insufficient); beralih otomatis ke CPU."));
  EXPECT_EQ(speech->seed_resets, 0);
}

TEST_F(ProcessorTest, GpuRunResetsTheSeedAndCpuFailureEndsTheRun) {
  ProcessOptions options = file_options(local_video());
  options.device = "cuda";
  processor().process(options);
  // Checked before the second run, because the counter lives in the shared script and goes on
  // counting.
  EXPECT_EQ(speech->seed_resets, 1);

  // Both devices refuse this time. The error that reaches the caller is that of the CPU, the last
  // one tried, not the GPU's.
  speech->load_errors = {{"cuda", "no gpu"}, {"cpu", "Model 'huge' tidak dikenal"}};
  EXPECT_THROW_MSG(processor().process(options), std::runtime_error, "Model 'huge' tidak dikenal");
  EXPECT_EQ(speech->engines_alive, 0);
}

// A failure while transcribing on the CPU ends the run after a single load, with the engine's
// message unchanged.
TEST_F(ProcessorTest, TranscriptionErrorIsNotRetried) {
  speech->transcribe_error = "Invalid data found when processing input";
  EXPECT_THROW_MSG(processor().process(file_options(local_video())), std::runtime_error,
                   "Invalid data found when processing input");
  EXPECT_EQ(speech->loads.size(), 1u);
  EXPECT_EQ(speech->models_alive, 0);
}

// Calls the transcription step alone; the last two arguments are the start and end of its share of
// the progress bar. "auto" and an empty language both reach the engine as no language, leaving it
// to detect one, while "id" is passed on.
TEST_F(ProcessorTest, FixedSettingsAndLanguageOnlyWhenGiven) {
  VideoTranscriptProcessor p = processor();
  ProcessorTestAccess::transcribe_media(p, local_video(), "base", "auto", "cpu", 0.12, 0.72);
  ProcessorTestAccess::transcribe_media(p, local_video(), "base", "", "cpu", 0.12, 0.72);
  ProcessorTestAccess::transcribe_media(p, local_video(), "base", "id", "cpu", 0.12, 0.72);
  ASSERT_EQ(speech->settings.size(), 3u);
  const TranscriptionSettings& s = speech->settings[2];
  EXPECT_EQ(s.beam_size, 5);
  EXPECT_TRUE(s.vad_filter);
  EXPECT_TRUE(s.condition_on_previous_text);
  EXPECT_FALSE(s.word_timestamps);
  EXPECT_EQ(s.task, "transcribe");
  EXPECT_FALSE(speech->settings[0].language.has_value());
  EXPECT_FALSE(speech->settings[1].language.has_value());
  EXPECT_EQ(s.language, "id");
}

// Without a duration no fraction can be worked out, so the two starting reports at 0.12 are all
// there is. Without a detected language, whether absent or empty, the requested one is returned,
// be it "auto" or "id".
TEST_F(ProcessorTest, MissingDurationAndLanguage) {
  speech->info = {std::nullopt, std::nullopt};
  VideoTranscriptProcessor p = processor();
  const auto [segments, language] =
      ProcessorTestAccess::transcribe_media(p, local_video(), "small", "auto", "cpu", 0.12, 0.72);
  EXPECT_EQ(language, "auto");
  EXPECT_EQ(segments.size(), 2u);
  expect_values(recorder.values(), {0.12, 0.12});
  EXPECT_THAT(recorder.log, ::testing::Contains("Bahasa terdeteksi: Otomatis"));

  speech->info = {0.0, ""};
  EXPECT_EQ(ProcessorTestAccess::transcribe_media(p, local_video(), "small", "id", "cpu", 0.12, 0.72).second, "id");
}

// Segments ending at 1.25, 1.35 and 30 of 10 seconds give 12.5, 13.5 and 300 percent, shown as 12,
// 14 and 100. The empty segment still reports its progress but is left out of the result.
TEST_F(ProcessorTest, ProgressPerSegmentRoundsHalfToEven) {
  speech->info = {10.0, "id"};
  speech->segments = {{0, 1.25, "satu"}, {1.25, 1.35, ""}, {1.35, 30.0, "dua"}};
  VideoTranscriptProcessor p = processor();
  const auto [segments, language] =
      ProcessorTestAccess::transcribe_media(p, local_video(), "small", "auto", "cpu", 0.25, 0.72);
  EXPECT_EQ(segments, (std::vector<TranscriptSegment>{{0, 1.25, "satu"}, {1.35, 30.0, "dua"}}));
  // One report for loading, one for the start and one per segment. The fatal check keeps the
  // indexing below within the list.
  ASSERT_EQ(recorder.progress.size(), 5u);
  EXPECT_EQ(recorder.progress[2].second, "Mentranskripsikan audio... 12%");
  EXPECT_EQ(recorder.progress[3].second, "Mentranskripsikan audio... 14%");  // 13.5 goes to 14
  EXPECT_EQ(recorder.progress[4].second, "Mentranskripsikan audio... 100%");
  EXPECT_NEAR(recorder.progress[4].first, 0.72, kTolerance);
}

// The engine reads the whole medium before its first segment: the status leaves the model at
// once and tells how far the preparation is, at the transcription's start value.
TEST_F(ProcessorTest, PreparationIsToldAtTheStartValue) {
  // Three preparation reports from the engine; 0.404 is shown as 40%.
  speech->prepare = {0.0, 0.404, 1.0};
  VideoTranscriptProcessor p = processor();
  ProcessorTestAccess::transcribe_media(p, local_video(), "small", "auto", "cpu", 0.12, 0.72);
  // Must stop the test when it fails, since the next line takes an iterator five places into the
  // list.
  ASSERT_GE(recorder.progress.size(), 5u);
  const std::vector<std::pair<double, std::string>> start(recorder.progress.begin(), recorder.progress.begin() + 5);
  EXPECT_EQ(start, (std::vector<std::pair<double, std::string>>{
                       {0.12, "Memuat model Whisper 'small'..."},
                       {0.12, "Mentranskripsikan audio... 0%"},
                       {0.12, "Mentranskripsikan audio... 0% (menyiapkan audio 0%)"},
                       {0.12, "Mentranskripsikan audio... 0% (menyiapkan audio 40%)"},
                       {0.12, "Mentranskripsikan audio... 0% (menyiapkan audio 100%)"}}));
}

// A file that cannot be transcribed must not cost a model fetch first.
TEST_F(ProcessorTest, MediaIsCheckedBeforeTheModelIsLoaded) {
  speech->media_error = "File media tidak dapat dibaca atau tidak berisi audio: rapat.mp4";
  speech->fetch = {{ModelFetch::Stage::started, 0, 100}};
  EXPECT_THROW_MSG(processor().process(file_options(local_video())), std::runtime_error,
                   "File media tidak dapat dibaca atau tidak berisi audio: rapat.mp4");
  // The list of calls ends with the check, so neither the fetch scripted above nor the load was
  // reached.
  EXPECT_EQ(speech->calls, std::vector<std::string>{"check_media"});
}

struct PartlyReadCase {
  const char* name;
  // In seconds: how much the engine could read, and how long the medium claims to be.
  double decoded, announced;
  const char* warning;  // empty: none
};
class PartlyRead : public ProcessorTest, public ::testing::WithParamInterface<PartlyReadCase> {};
TEST_P(PartlyRead, WarnsOnlyWhenMuchIsMissing) {
  speech->info = {GetParam().decoded, "en"};
  speech->announced = GetParam().announced;
  const ProcessResult result = processor().process(file_options(local_video()));
  // Taken as a string so that the check compares contents; an empty one stands for a run without a
  // warning.
  const std::string warning = GetParam().warning;
  if (warning.empty()) {
    EXPECT_TRUE(result.warnings.empty());
    for (const std::string& line : recorder.log) EXPECT_THAT(line, ::testing::Not(HasSubstr("Peringatan")));
  } else {
    EXPECT_EQ(result.warnings, std::vector<std::string>{warning});
    EXPECT_THAT(recorder.log, ::testing::Contains(warning));
  }
}
// 10 of 13 seconds lacks 3 s and 23%, so it warns. 8 of 10 lacks exactly 2 s, which is not more
// than 2. 3456 of 3600 lacks 144 s but only 4%. An announced length of 0 gives nothing to compare
// with, and reading more than announced is no loss. The seconds in the text are cut, not rounded:
// 151.6 becomes 151.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartlyRead,
    ::testing::Values(
        // Both limits must be passed: more than 2 s and more than 5 %.
        PartlyReadCase{
            "HalfOfTheFile", 151.6, 303.9,
            "Peringatan: hanya 151 dari 303 detik audio yang dapat dibaca; transkrip mungkin tidak lengkap."},
        PartlyReadCase{"ShortFileMissingThreeSeconds", 10.0, 13.0,
                       "Peringatan: hanya 10 dari 13 detik audio yang dapat dibaca; transkrip mungkin tidak lengkap."},
        PartlyReadCase{"TwoSecondsOnly", 8.0, 10.0, ""}, PartlyReadCase{"FourPercentOfAnHour", 3456.0, 3600.0, ""},
        PartlyReadCase{"NothingAnnounced", 60.0, 0.0, ""}, PartlyReadCase{"LongerThanAnnounced", 12.0, 10.0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag is set once the first segment has been handed over and is tested before the next is
// taken, so the count stays at 1. The partial transcript is dropped: a cancelled run leaves no
// recovery copy in the output folder.
TEST_F(ProcessorTest, CancelBetweenSegmentsFinishesTheCurrentOne) {
  speech->after_segment = [&](size_t index) {
    if (index == 0) cancel->set();
  };
  ProcessOptions options = file_options(local_video());
  EXPECT_THROW(processor().process(options), CancelledError);
  EXPECT_EQ(speech->segments_taken, 1u);
  EXPECT_EQ(speech->models_alive, 0);
  EXPECT_EQ(speech->engines_alive, 0);
  EXPECT_TRUE(std::filesystem::is_empty(options.output_dir));
}

// Empty callbacks have to be tested before use, because calling an empty std::function throws. A
// null flag is replaced by one the processor makes itself, so cancel_event can be used without a
// check.
TEST_F(ProcessorTest, CallbacksAndFlagMayBeOmitted) {
  VideoTranscriptProcessor p({}, {}, nullptr, fake_engines(speech, extractor));
  ProcessorTestAccess::progress(p, 2.0, "x");
  ProcessorTestAccess::log(p, "y");
  ProcessorTestAccess::check_cancelled(p);
  EXPECT_FALSE(p.cancel_event->is_set());
  std::vector<double> values;
  VideoTranscriptProcessor clamped([&](double v, const std::string&) { values.push_back(v); });
  // Values outside 0 to 1 are clamped before they reach the callback: -0.5 arrives as 0 and 1.5 as
  // 1.
  ProcessorTestAccess::progress(clamped, -0.5, "a");
  ProcessorTestAccess::progress(clamped, 1.5, "b");
  EXPECT_EQ(values, (std::vector<double>{0.0, 1.0}));
}

}  // namespace
}  // namespace serinota
