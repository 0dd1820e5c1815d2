// Speaker labels from the real voice encoder, on Indonesian dialogues that espeak-ng speaks in
// voices of known turns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <fstream>

#include "core.h"
#include "platform/python_env.h"
#include "support/fake_engines.h"
#include "support/dialogue.h"
#include "support/media.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::Contains;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Each case starts with a new folder and a new labeler, so no state passes from one case to the
// next.
TEST(Speakers, VoicesOfADialogueAreToldApart) {
  const struct {
    const char* name;
    std::vector<std::string> voices;
    // Empty leaves the labeler to find the number of speakers itself; a value is handed to label()
    // as the known number.
    std::optional<int> count;
    int expected;
  } cases[] = {
      {"two clearly different voices", {"id+m3", "id+f2"}, std::nullopt, 2},
      {"two voices of one sex", {"id+f2", "id+f4"}, std::nullopt, 2},
      {"one voice", {"id+m3"}, std::nullopt, 1},
      {"three voices", {"id+m3", "id+f2", "id+f4"}, std::nullopt, 3},
      {"two similar voices, counted by the user", {"id+m1", "id+m3"}, 2, 2},
  };
  for (const auto& c : cases) {
    TempDir folder;
    const Dialogue dialogue = make_dialogue(folder.path(), c.voices, 16);
    const std::unique_ptr<SpeakerLabeler> labeler = make_voice_speaker_labeler();
    std::vector<double> progress;
    const SpeakerLabels found =
        labeler->label(dialogue.file, 1, dialogue.segments, c.count, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(found.count, c.expected) << c.name;
    // A size mismatch ends the whole test, not just this case: the remaining cases do not run.
    ASSERT_EQ(found.labels.size(), dialogue.segments.size()) << c.name;
    // The bound is strict for short dialogues: with 16 segments, one wrong label gives 15/16 =
    // 0.9375, which already fails.
    EXPECT_GE(share_right(found.labels, dialogue.segments), 0.95)
        << c.name << ": " << ::testing::PrintToString(found.labels);
    // back() on an empty vector is undefined, so an empty list has to stop the test here.
    ASSERT_FALSE(progress.empty()) << c.name;
    EXPECT_DOUBLE_EQ(progress.back(), 1.0) << c.name;
  }
}

// The fast road decodes several windows at once and cuts its own segments: each must still lie
// within one turn, so that the voices are told apart on them as on the true turns.
TEST(Speakers, TheFastRoadsSegmentsAreLabelledByTheirTurns) {
  TempDir folder;
  const Dialogue dialogue = make_dialogue(folder.path(), {"id+m3", "id+f2"}, 12);
  const std::unique_ptr<SpeechEngine> engine = make_faster_whisper_engine();
  const std::unique_ptr<SpeechModel> model = engine->load_model(base_model_path(folder.path()), "cpu", "int8", {});
  TranscriptionSettings settings;
  settings.language = "id";
  settings.mode = "fast";
  model->transcribe(dialogue.file, settings, {});
  std::vector<TranscriptSegment> heard;
  // An empty optional ends the stream. Every heard segment gets the same 0 as its last field, so
  // the labeler learns nothing from it about who speaks.
  while (const std::optional<EngineSegment> segment = model->next_segment())
    heard.push_back({segment->start, segment->end, segment->text.value_or(""), 0});
  // The engine may join or split turns, so the number need not match: for 12 turns, 6 segments are
  // enough. With none at all, the loops below would check nothing.
  ASSERT_GE(heard.size(), dialogue.segments.size() / 2);

  // The true speaker of a segment: the turn it overlaps most.
  std::vector<int> truth;
  for (const TranscriptSegment& segment : heard) {
    // Starting at 0 means that a turn which does not touch the segment cannot win. If no turn
    // does, the speaker stays -1.
    double most = 0;
    int speaker = -1;
    for (const TranscriptSegment& turn : dialogue.segments) {
      // Negative when the two lie apart. A segment of 3-7 s against a turn of 2-6 s gives 6 - 3 =
      // 3 s; against a turn of 8-10 s it gives 7 - 8 = -1.
      const double overlap = std::min(segment.end, turn.end) - std::max(segment.start, turn.start);
      if (overlap > most) most = overlap, speaker = turn.speaker;
    }
    // The segment of 3-7 s with 3 s inside its best turn reaches only 0.75 of its length and
    // fails.
    EXPECT_GE(most, 0.8 * (segment.end - segment.start))
        << segment.start << "-" << segment.end << " runs over a change of speaker: " << segment.text;
    truth.push_back(speaker);
  }
  const SpeakerLabels found = make_voice_speaker_labeler()->label(dialogue.file, 1, heard, std::nullopt, {});
  EXPECT_EQ(found.count, 2);
  ASSERT_EQ(found.labels.size(), heard.size());
  int right = 0;
  // Numbers are compared directly, without matching them up first, so the labeler has to number
  // the voices as the dialogue does.
  for (size_t i = 0; i < heard.size(); ++i) right += found.labels[i] == truth[i];
  // Integer division rounds the bound down: 12 segments need 108 / 10 = 10 right labels, so two
  // may be wrong.
  EXPECT_GE(right, static_cast<int>(heard.size()) * 9 / 10)
      << ::testing::PrintToString(found.labels) << " against " << ::testing::PrintToString(truth);
}

// A whole run with labels: the speech engine is a stand-in that hears the dialogue's lines, the
// voices are told by the real encoder.
TEST(Speakers, ALabelledRunWritesTurnsIntoEveryOutput) {
  TempDir folder, output;
  const Dialogue dialogue = make_dialogue(folder.path(), {"id+m3", "id+f2"}, 4);
  auto speech = std::make_shared<SpeechScript>();
  speech->info = {dialogue.segments.back().end + 0.5, "id"};
  // The script repeats the true times, because the real encoder listens to the dialogue's audio at
  // the times these segments give.
  for (const TranscriptSegment& segment : dialogue.segments)
    speech->segments.push_back({segment.start, segment.end, segment.text});
  Engines engines = fake_engines(speech, std::make_shared<ExtractorScript>());
  // Only the labeler is replaced; the other engines stay fake.
  engines.make_speaker_labeler = make_voice_speaker_labeler;
  ProcessOptions options{"file", dialogue.file.string(), output.path()};
  options.speaker_labels = "auto";
  options.save_raw_txt = true;
  const ProcessResult result = VideoTranscriptProcessor({}, {}, nullptr, engines).process(options);

  EXPECT_EQ(result.speakers, "2, dikenali otomatis");
  const std::string srt = read_bytes(*result.srt_path);
  EXPECT_THAT(srt, HasSubstr("[Pembicara 1] Selamat pagi, hari ini"));
  EXPECT_THAT(srt, HasSubstr("[Pembicara 2] terima kasih. Berapa lama"));
  EXPECT_THAT(srt, HasSubstr("[Pembicara 1] Menurut perkiraan"));
  EXPECT_THAT(srt, HasSubstr("[Pembicara 2] Apakah warga"));
  const std::string n = kLineBreak;
  // The whole file is compared: a label line before each text, no blank line between turns and no
  // line break after the last.
  EXPECT_EQ(read_bytes(*result.raw_txt_path), "Pembicara 1:" + n + kLines[0] + n + "Pembicara 2:" + n + kLines[1] + n +
                                                  "Pembicara 1:" + n + kLines[2] + n + "Pembicara 2:" + n + kLines[3]);

  int status = 0;
  // The output is parsed before the status is checked, so a script that prints no JSON throws
  // here.
  const Json doc = Json::parse(run_capture(
      {venv_python().string(), SERINOTA_TEST_SOURCE "/document/read_docx.py", result.docx_path.string()}, &status));
  ASSERT_EQ(status, 0);
  const Json& rows = doc["body"][1]["cells"];
  // Indexing a const Json array past its end is undefined, so the size is asserted before any row
  // is read.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3][0]["text"], "Pembicara");
  EXPECT_EQ(rows[3][1]["text"], "2, dikenali otomatis");
  const Json& body = doc["body"];
  ASSERT_EQ(body.size(), 7u);  // title, table, heading, four turns
  for (size_t turn = 0; turn < 4; ++turn) {
    // Turns follow the three opening blocks: turn 3 reads body[6], the last of seven.
    const Json& paragraph = body[3 + turn];
    ASSERT_EQ(paragraph["runs"].size(), 2u) << paragraph;
    // Turns 0, 1, 2, 3 give speakers 1, 2, 1, 2.
    EXPECT_EQ(paragraph["runs"][0], "Pembicara " + std::to_string(turn % 2 + 1) + ": ");
    EXPECT_EQ(paragraph["run_bold"][0], true);
  }
}

// The model is checked by its hash when it loads: a damaged one labels nothing, says so in one
// sentence, and the run still writes its document.
TEST(Speakers, ADamagedVoiceModelLeavesTheDocumentUnlabelled) {
  TempDir folder, output;
  std::string model = read_bytes(platform::voice_model_file());
  // Flipping one bit keeps the file's length, so only a check of its content can notice the
  // damage.
  model[model.size() / 2] = static_cast<char>(model[model.size() / 2] ^ 0x40);
  const auto damaged = folder.path() / "voice_encoder.bin";
  write_bytes(damaged, model);
  // Set before the run, which loads the model, and removed after it so that later tests in this
  // process do not get the damaged copy.
  setenv("SERINOTA_VOICE_MODEL", damaged.c_str(), 1);

  const Dialogue dialogue = make_dialogue(folder.path(), {"id+m3", "id+f2"}, 2);
  auto speech = std::make_shared<SpeechScript>();
  for (const TranscriptSegment& segment : dialogue.segments)
    speech->segments.push_back({segment.start, segment.end, segment.text});
  Engines engines = fake_engines(speech, std::make_shared<ExtractorScript>());
  engines.make_speaker_labeler = make_voice_speaker_labeler;
  Recorder recorder;
  ProcessOptions options{"file", dialogue.file.string(), output.path()};
  options.speaker_labels = "auto";
  const ProcessResult result = VideoTranscriptProcessor({}, recorder.on_log(), nullptr, engines).process(options);
  unsetenv("SERINOTA_VOICE_MODEL");

  const std::string sentence =
      "Label pembicara tidak dibuat: Model pengenal suara rusak atau tidak lengkap; pasang ulang Serinota.";
  EXPECT_THAT(recorder.log, Contains(sentence));
  // Exactly one warning: the failure must not be reported a second time in other words.
  EXPECT_THAT(result.warnings, ::testing::ElementsAre(sentence));
  EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path));
  EXPECT_EQ(result.speakers, "");
  EXPECT_THAT(read_bytes(*result.srt_path), ::testing::Not(HasSubstr("Pembicara")));
}

// Cancel while the voices are compared ends the labelling at once, its host with it.
TEST(Speakers, CancelWhileLabellingEndsTheHost) {
  TempDir folder;
  // The process id keeps hosts of another test run at the same time from being counted.
  const std::string mark = "speakers-cancel-" + std::to_string(getpid());
  // Has to be set before label() starts the host, since a child process gets its environment when
  // it starts.
  setenv("SERINOTA_TEST_MARK", mark.c_str(), 1);
  const Dialogue dialogue = make_dialogue(folder.path(), {"id+m3", "id+f2"}, 16);
  const std::unique_ptr<SpeakerLabeler> labeler = make_voice_speaker_labeler();
  std::atomic<bool> cancelled{false};
  labeler->set_cancel_check([&] { return cancelled.load(); });
  EXPECT_THROW(labeler->label(dialogue.file, 1, dialogue.segments, std::nullopt,
                              [&](double f) {
                                // The callback only sets the flag; label() has to notice it
                                // through the cancel check and throw. Waiting for 0.2 puts the
                                // cancel in the middle of the work.
                                if (f > 0.2) cancelled = true;
                              }),
               CancelledError);
  // The labeler is still alive here, so the host must have been ended by the cancel and not by the
  // labeler's destructor.
  EXPECT_TRUE(processes_marked("SERINOTA_TEST_MARK", mark).empty());
  unsetenv("SERINOTA_TEST_MARK");
}

}  // namespace
}  // namespace serinota
