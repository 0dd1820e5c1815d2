// Speaker labels through a run on fakes: where the stage sits in the progress, what it hands the
// labeler, what the outputs then say, and a run that cannot label still writing its document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core.h"
#include "support/fake_engines.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// Each test gets a new fixture, so changes to the fakes do not carry over to the next test. Within
// one test they persist across runs, which matters where run is called more than once.
class SpeakerStageTest : public ::testing::Test, protected FakeRun {
 protected:
  SpeakerStageTest() {
    // Four segments with half-second gaps, matched one to one by the labels below.
    speech->segments = {{0.0, 2.0, "halo semua apa kabar."},
                        {2.5, 4.0, "sangat bagus terima kasih."},
                        {4.5, 6.0, "mari kita mulai rapatnya."},
                        {6.5, 8.0, "saya setuju dengan itu."}};
    // Labels count from 0, while the outputs count from 1. The two middle segments share a voice,
    // which lets the tests tell a name repeated on each cue from a heading written once per turn.
    speakers->labels = {0, 1, 1, 0};
  }

  ProcessResult run(ProcessOptions options) { return processor().process(options); }
  // The labels setting is text: "auto", "off" or a number of speakers. The media file has to
  // exist, but its content is irrelevant because the engines are fakes. Raw text is switched on
  // because a test dereferences raw_txt_path.
  ProcessOptions file_options(const std::string& labels) {
    write_bytes(input.path() / "rapat.mp4", "not really a video");
    ProcessOptions options{"file", (input.path() / "rapat.mp4").string(), output.path()};
    options.speaker_labels = labels;
    options.save_raw_txt = true;
    return options;
  }
};

TEST_F(SpeakerStageTest, LabelledRunNamesEachTurnInEveryOutput) {
  const ProcessResult result = run(file_options("auto"));

  // Transcription gives up the span from 0.64 to 0.72 to the voices.
  const std::vector<double> values = recorder.values();
  // Transcription fills 0.12 to 0.64, a width of 0.52, so its second step is 0.12 + 0.52 * 0.4 =
  // 0.328. Labelling fills the next 0.08, and its halfway point is 0.64 + 0.04 = 0.68.
  const std::vector<double> expected = {0.08,
                                        0.12,
                                        0.12,
                                        0.12 + 0.52 * 0.2,
                                        0.12 + 0.52 * 0.4,
                                        0.12 + 0.52 * 0.6,
                                        0.12 + 0.52 * 0.8,
                                        0.64,
                                        0.64 + 0.08 * 0.5,
                                        0.72,
                                        0.74,
                                        0.92,
                                        1.0};
  // Fatal on purpose, because the loop and the fixed indexes 7 and 8 below would otherwise read
  // past the end of a shorter list.
  ASSERT_EQ(values.size(), expected.size()) << ::testing::PrintToString(values);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(values[i], expected[i], 1e-9) << i;
  EXPECT_EQ(recorder.progress[7].second, "Mengenali pembicara... 0%");
  EXPECT_EQ(recorder.progress[8].second, "Mengenali pembicara... 50%");

  // The labeler is called once with all four segments, not once per segment. With "auto" it
  // receives no speaker count and must find the number itself.
  ASSERT_EQ(speakers->segments.size(), 1u);
  EXPECT_EQ(speakers->segments[0].size(), 4u);
  EXPECT_EQ(speakers->counts[0], std::nullopt);
  EXPECT_EQ(speakers->media[0], (input.path() / "rapat.mp4").string());
  EXPECT_EQ(result.speakers, "2, dikenali otomatis");

  const std::string n = kLineBreak;
  // The byte order mark is a separate literal because a hex escape takes in every hex digit after
  // it, so a "1" written directly behind \xBF would become part of the escape.
  EXPECT_EQ(read_bytes(*result.srt_path),
            "\xEF\xBB\xBF"
            "1" +
                n + "00:00:00,000 --> 00:00:02,000" + n + "[Pembicara 1] halo semua apa kabar." + n + n + "2" + n +
                "00:00:02,500 --> 00:00:04,000" + n + "[Pembicara 2] sangat bagus terima kasih." + n + n + "3" + n +
                "00:00:04,500 --> 00:00:06,000" + n + "[Pembicara 2] mari kita mulai rapatnya." + n + n + "4" + n +
                "00:00:06,500 --> 00:00:08,000" + n + "[Pembicara 1] saya setuju dengan itu." + n);
  // Raw text names a speaker only when the voice changes, so the two middle segments share one
  // heading. Subtitles repeat the name on each cue, since a cue is shown by itself.
  EXPECT_EQ(read_bytes(*result.raw_txt_path), "Pembicara 1:" + n + "halo semua apa kabar." + n + "Pembicara 2:" + n +
                                                  "sangat bagus terima kasih." + n + "mari kita mulai rapatnya." + n +
                                                  "Pembicara 1:" + n + "saya setuju dengan itu.");
  EXPECT_THAT(recorder.log, Contains("Pembicara: 2, dikenali otomatis"));
}

// The text "3" must arrive as the number 3, and the summary must say that the user chose it. The
// labels hold three different voices to agree with that count.
TEST_F(SpeakerStageTest, AGivenCountReachesTheLabelerAndTheDocument) {
  speakers->labels = {0, 1, 2, 0};
  const ProcessResult result = run(file_options("3"));
  EXPECT_EQ(speakers->counts[0], 3);
  EXPECT_EQ(result.speakers, "3, ditentukan pengguna");
}

TEST_F(SpeakerStageTest, LabelsOffLeaveTheRunAsItWas) {
  const ProcessResult result = run(file_options("off"));
  EXPECT_TRUE(speakers->segments.empty());
  EXPECT_EQ(result.speakers, "");
  EXPECT_THAT(read_bytes(*result.srt_path), Not(HasSubstr("Pembicara")));
  // Without labelling, transcription keeps the full width of 0.60 up to 0.72. Three values follow
  // its last step, so that step is fourth from the end: 0.12 + 0.60 * 0.8 = 0.60.
  EXPECT_NEAR(recorder.values()[recorder.values().size() - 4], 0.12 + 0.60 * 0.8, 1e-9);
}

// A damaged model gives a general sentence as the warning and puts the technical text in the log
// behind "Rincian:". Any other labelling error becomes part of the warning itself, so its case has
// no detail to look for.
TEST_F(SpeakerStageTest, ARunThatCannotLabelStillWritesItsDocumentAndSaysWhy) {
  const struct {
    std::string model_error, error, warning, detail;
  } cases[] = {
      {"voice_encoder.bin: sha256 0000, expected 8bc1", "", "Label pembicara tidak dibuat: Model pengenal suara rusak.",
       "Rincian: voice_encoder.bin: sha256 0000, expected 8bc1"},
      {"", "Audio tidak dapat dibaca untuk mengenali pembicara.",
       "Label pembicara tidak dibuat: Audio tidak dapat dibaca untuk mengenali pembicara.", ""},
  };
  for (const auto& c : cases) {
    speakers->model_error = c.model_error;
    speakers->error = c.error;
    // The recorder outlives each pass, and an old line could satisfy Contains for the next case.
    recorder.log.clear();
    const ProcessResult result = run(file_options("auto"));
    EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path)) << c.warning;
    EXPECT_THAT(result.warnings, ElementsAre(c.warning));
    EXPECT_THAT(recorder.log, Contains(c.warning));
    if (!c.detail.empty()) EXPECT_THAT(recorder.log, Contains(c.detail));
    EXPECT_EQ(result.speakers, "");
    EXPECT_THAT(read_bytes(*result.srt_path), Not(HasSubstr("Pembicara")));
  }
}

// The cancel signal is raised from inside the labeler. Unlike a labelling error, which becomes a
// warning, it must leave process as CancelledError, and before any output has been written.
TEST_F(SpeakerStageTest, CancelWhileLabellingEndsTheRunWithNothingWritten) {
  speakers->while_labelling = [this] { cancel->set(); };
  EXPECT_THROW(run(file_options("auto")), CancelledError);
  EXPECT_TRUE(std::filesystem::is_empty(output.path()));
}

// The site's subtitles supply the text, so no speech model is loaded. The audio is downloaded only
// for telling the voices apart.
TEST_F(SpeakerStageTest, SiteSubtitlesAreLabelledFromTheLinksAudio) {
  extractor->info["subtitles"] = {{"id", Json::array()}};
  extractor->subtitle_files = {{"subtitle.id.vtt",
                                "WEBVTT\n\n00:00.000 --> 00:02.000\nSelamat pagi semua.\n\n"
                                "00:02.500 --> 00:04.000\nPagi juga, Pak.\n"}};
  extractor->media_files = {{"media.m4a", "audio"}};
  ProcessOptions options{"url", "https://contoh.id/watch?v=1", output.path()};
  options.speaker_labels = "2";
  // Replaces the fixture's four labels, because the subtitle file has two cues.
  speakers->labels = {0, 1};
  const ProcessResult result = run(options);

  EXPECT_EQ(result.source_method, "Subtitle yang tersedia pada platform");
  EXPECT_TRUE(speech->loads.empty());
  ASSERT_EQ(extractor->media_calls.size(), 1u);
  ASSERT_EQ(speakers->media.size(), 1u);
  EXPECT_EQ(std::filesystem::path(speakers->media[0]).filename(), "media.m4a");
  EXPECT_EQ(result.speakers, "2, ditentukan pengguna");
  EXPECT_THAT(read_bytes(*result.srt_path), HasSubstr("[Pembicara 2] Pagi juga, Pak."));
  const std::vector<double> values = recorder.values();
  EXPECT_NEAR(values[2], 0.12, 1e-9);  // the audio's download, then the voices from 0.25
  EXPECT_EQ(recorder.progress[2].second, "Mengunduh audio untuk mengenali pembicara...");
  EXPECT_NEAR(values[3], 0.25, 1e-9);

  // No audio: the site's text without labels, and why.
  extractor->media_error = "ERROR: HTTP Error 403: Forbidden";
  // Same options, but the audio download now fails. That costs the labels and adds one warning;
  // the subtitles were fetched separately and are still written.
  const ProcessResult unlabelled = run(options);
  EXPECT_EQ(unlabelled.speakers, "");
  ASSERT_EQ(unlabelled.warnings.size(), 1u);
  EXPECT_THAT(unlabelled.warnings[0], HasSubstr("Label pembicara tidak dibuat: audio tidak dapat diunduh"));
  EXPECT_THAT(read_bytes(*unlabelled.srt_path), HasSubstr("Pagi juga, Pak."));
}

}  // namespace
}  // namespace serinota
