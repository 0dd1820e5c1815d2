#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core.h"
#include "speech/engine_errors.h"
#include "support/media.h"
#include "support/test_support.h"
#include "support/word_errors.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// The test framework builds a new fixture for each test, so the folders, the collected lines and
// the cancel flag start fresh every time.
class RealEngine : public ::testing::Test {
 protected:
  ProcessOptions options(const std::filesystem::path& media) {
    // The output folder is a subfolder that is not created here, so the run has to make it itself.
    ProcessOptions o{"file", media.string(), output.path() / "hasil"};
    o.whisper_model = model;
    o.save_raw_txt = true;
    return o;
  }

  TempDir input, output;
  std::string model = small_model_path();
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::string> log;
  CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  // This member comes after cancel because members are initialised in order and the processor
  // takes that pointer. The callbacks capture the fixture itself, so they fill the two lists above
  // during process().
  VideoTranscriptProcessor processor{[this](double v, const std::string& m) { progress.emplace_back(v, m); },
                                     [this](const std::string& m) { log.push_back(m); }, cancel};
};

TEST_F(RealEngine, LocalVideoBecomesDocumentSubtitlesAndRawText) {
  // The title comes from the file name without its extension, and the document shows it in
  // capitals: speech.mp4 gives "speech" and then "SPEECH".
  const auto video = make_speech_mp4(input.path(), kSpokenSentence);
  const ProcessResult result = processor.process(options(video));

  EXPECT_EQ(result.source_method, "Transkripsi video lokal dengan Faster-Whisper");
  EXPECT_EQ(result.language, "Bahasa Inggris");
  EXPECT_EQ(result.title, "speech");
  // The model chooses capitals by itself, so texts are lowered before words are looked for.
  const std::string raw = ascii_lower(read_bytes(*result.raw_txt_path));
  const std::string srt = ascii_lower(read_bytes(*result.srt_path));
  for (const char* word : {"weather", "jakarta", "price", "rice"}) {
    EXPECT_THAT(raw, HasSubstr(word));
    EXPECT_THAT(srt, HasSubstr(word));
  }
  // The subtitles begin with the three bytes of a UTF-8 byte order mark; lowering ASCII letters
  // leaves them as they are.
  EXPECT_EQ(srt.substr(0, 3), "\xEF\xBB\xBF");

  int status = 0;
  const auto doc = nlohmann::json::parse(run_capture(
      {venv_python().string(), SERINOTA_TEST_SOURCE "/document/read_docx.py", result.docx_path.string()}, &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(doc["body"][0]["text"], "SPEECH");
  EXPECT_THAT(ascii_lower(doc["body"].back()["text"].get<std::string>()), HasSubstr("jakarta"));

  // front() and back() need at least one report, so an empty list ends the test first.
  ASSERT_FALSE(progress.empty());
  EXPECT_NEAR(progress.front().first, 0.08, 1e-9);
  EXPECT_NEAR(progress.back().first, 1.0, 1e-9);
  // Equal neighbours are allowed, a step back is not: 0.08 followed by 0.08 passes, 0.5 followed
  // by 0.4 fails.
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i].first, progress[i - 1].first) << progress[i].second;
  EXPECT_THAT(log, ::testing::Contains("Perangkat transkripsi: cpu (int8)"));
  EXPECT_THAT(log, ::testing::Contains("Bahasa terdeteksi: Bahasa Inggris"));
}

// Both roads of the engine host on the same minute of speech, English and Indonesian: segments in
// order and inside the audio; on the fast road also of sentence length, with the spoken words.
TEST_F(RealEngine, BothTranscriptionModesGiveTheSpokenSentencesInOrder) {
  const char* topics[] = {"the weather in Jakarta", "the price of rice", "the new train line", "the school holidays"};
  std::string english;
  for (int i = 0; english.size() < 700; ++i)
    english += "Point number " + std::to_string(i + 1) + " of today is about " + topics[i % 4] + " and what it means. ";
  std::string indonesian;
  while (indonesian.size() < 700) indonesian += std::string(kIndonesianSpeech) + " ";
  const struct {
    std::string language, voice, text, model;
    // Percent of the words, well above what either road measured (en 13-16 %, id 30-73 %: the
    // base model often mishears espeak-ng's Indonesian, but it does not skip it).
    double most_wrong;
  } clips[] = {
      {"en", "en-us", english, small_model_path(), 25},
      {"id", "id", indonesian, base_model_path(input.path()), 85},
  };
  for (const auto& clip : clips) {
    const auto wav = make_speech_wav(input.path(), clip.text, clip.language + ".wav", clip.voice);
    for (const std::string mode : {"accurate", "fast"}) {
      const std::string name = clip.language + ", " + mode;
      const std::unique_ptr<SpeechEngine> engine = make_faster_whisper_engine();
      std::unique_ptr<SpeechModel> speech = engine->load_model(clip.model, "cpu", "int8", {});
      // A window that fails is decoded again by sampling: with its seed fixed, every run of the
      // test hears the same.
      engine->set_random_seed(1);
      TranscriptionSettings settings;
      settings.language = clip.language;
      settings.mode = mode;
      const MediaInfo info = speech->transcribe(wav, settings, {});
      ASSERT_TRUE(info.duration);
      EXPECT_GT(*info.duration, 40.0) << "the clip must fill more than one window";
      std::string heard;
      double last_start = -1, longest = 0;
      int count = 0;
      while (const std::optional<EngineSegment> segment = speech->next_segment()) {
        EXPECT_GE(segment->start, last_start) << name;
        EXPECT_LE(segment->start, segment->end) << name;
        EXPECT_LE(segment->end, *info.duration + 0.5) << name;
        last_start = segment->start;
        longest = std::max(longest, segment->end - segment->start);
        heard += ascii_lower(segment->text.value_or("")) + " ";
        ++count;
      }
      const WordErrors errors = word_errors(clip.text, heard);
      std::printf("%s: %d segments, longest %.1f s, %.1f %% of words wrong, %d of %d dropped\n", name.c_str(), count,
                  longest, errors.rate(), errors.deletions, errors.reference);
      // The library's own sequential decoding falls into a repetition loop now and then and skips
      // a window: its order and times are checked above, the bounds are the fast road's, ours.
      if (mode == "accurate") continue;
      EXPECT_GT(count, 5) << name;
      EXPECT_LT(longest, 20.0) << name << ": a segment is a sentence or two, not a whole window";
      EXPECT_LT(errors.rate(), clip.most_wrong) << name << ": " << heard;
      EXPECT_LT(errors.deletions, errors.reference / 10) << name << ": words dropped in " << heard;
    }
  }
}

// The file can be read and has an audio track, so the error must speak of missing text and not of
// unreadable media.
TEST_F(RealEngine, SilenceGivesNoText) {
  const auto video = make_silence_mp4(input.path(), 3);
  EXPECT_THROW_MSG(processor.process(options(video)), std::runtime_error,
                   "Tidak ada teks yang berhasil diekstrak dari video.");
}

// The user reads one plain sentence; the engine's own text goes to the failure details.
TEST_F(RealEngine, UnreadableMediaIsSaidInIndonesian) {
  write_bytes(input / "catatan.mp4", "ini bukan video sama sekali");
  // This file is a sound video without any audio track. It gives the same sentence as the text
  // file above but other details, which shows that the cause is kept.
  const auto silent_video = input / "gambar.mp4";
  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=32x32:d=1", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", silent_video.string()});
  for (const auto& [file, detail] : {std::pair<std::string, std::string>{"catatan.mp4", "Invalid data"},
                                     std::pair<std::string, std::string>{"gambar.mp4", "no audio stream"}}) {
    // The exception is caught by hand because both its sentence and its details are checked.
    // Handlers are tried in order, so the specific type stands before the general one, which only
    // reports what else was thrown.
    try {
      processor.process(options(input / file));
      ADD_FAILURE() << "no error for " << file;
    } catch (const DetailedError& error) {
      EXPECT_STREQ(error.what(), ("File media tidak dapat dibaca atau tidak berisi audio: " + file).c_str());
      EXPECT_THAT(error.details(), HasSubstr(detail));
    } catch (const std::exception& error) {
      ADD_FAILURE() << file << ": " << error.what();
    }
  }
}

TEST_F(RealEngine, NameThatIsNotUtf8IsTranscribed) {
  const auto spoken = make_speech_mp4(input.path(), kSpokenSentence);
  // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a sequence of three bytes, and the
  // dot after it cannot continue one, so the name is invalid.
  const auto latin1 = input / "rekaman caf\xE9.mp4";
  std::filesystem::rename(spoken, latin1);
  const ProcessResult result = processor.process(options(latin1));
  // The title shows the replacement character for the bad byte, while the file itself still has to
  // be opened under its original bytes.
  EXPECT_EQ(result.title, "rekaman caf\uFFFD");
  EXPECT_THAT(ascii_lower(read_bytes(*result.raw_txt_path)), HasSubstr("jakarta"));
}

// A model that is not on this computer, with no hub to fetch it from.
TEST_F(RealEngine, ModelThatCannotBeFetchedIsSaidInIndonesian) {
  // An empty cache hides any copy of the model that this computer already has.
  TempDir cache;
  setenv("HF_HOME", cache.path().c_str(), 1);
  // The hub is moved to a local port where no server is expected, so the download fails without a
  // network. Both variables must be set before process() starts the host, which inherits them.
  setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
  auto o = options(make_speech_mp4(input.path(), "Hello there."));
  o.whisper_model = "base";
  o.device = "cpu";
  try {
    processor.process(o);
    ADD_FAILURE() << "no error";
  } catch (const DetailedError& error) {
    EXPECT_STREQ(error.what(),
                 "Model Whisper 'base' belum ada di komputer ini dan tidak dapat diunduh. Periksa koneksi "
                 "internet, lalu coba lagi.");
    // The details are only required to exist, because their wording comes from the libraries
    // below.
    EXPECT_FALSE(error.details().empty());
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  unsetenv("HF_HOME");
  unsetenv("HF_ENDPOINT");
}

// The model is given as a path that does not exist. The wording is the engine's own, so the test
// asks only for a message that is not empty.
TEST_F(RealEngine, UnknownModelFailsOnCpuWithTheEnginesMessage) {
  auto o = options(make_speech_mp4(input.path(), "Hello there."));
  o.whisper_model = (input / "no-such-model").string();
  o.device = "cpu";
  try {
    processor.process(o);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_FALSE(std::string(error.what()).empty());
  }
}

TEST_F(RealEngine, CancelAfterFirstSegmentStopsTheHost) {
  // The [[_:1500]] marks are pauses for the synthesiser. They part the sentences into segments, so
  // work is still left when the cancel comes after the first one.
  const auto video = make_speech_mp4(
      input.path(),
      "This is the first sentence of the test. [[_:1500]] Here comes a second sentence after a pause. "
      "[[_:1500]] And a third one follows after another pause. [[_:1500]] The fourth sentence ends the test.");
  PrivateTempFolder temp;
  VideoTranscriptProcessor cancelling(
      [&](double, const std::string& m) {
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the word. Only then is the flag set, from inside the run.
        if (m.rfind("Mentranskripsikan", 0) == 0) cancel->set();
      },
      {}, cancel);
  auto o = options(video);
  EXPECT_THROW(cancelling.process(o), CancelledError);
  // By the time the exception arrives the host must be gone and the work folder removed.
  // is_empty() throws for a missing path, so the output folder has to exist and hold nothing.
  EXPECT_TRUE(child_processes_with("whisper_host.py").empty());
  EXPECT_FALSE(temp.holds_work_folder()) << temp.listing();
  EXPECT_TRUE(std::filesystem::is_empty(o.output_dir));
}

// A long medium: the engine reads all of it and finds its speech before the first segment.
std::filesystem::path make_long_speech(const std::filesystem::path& folder, int minutes) {
  // The sentence is synthesised once and then repeated, which is much quicker than speaking for
  // minutes.
  const auto wav = make_speech_wav(folder, kSpokenSentence, "sentence.wav");
  const auto media = folder / "kuliah.m4a";
  // Looping with -1 never ends by itself, so -t has to set the length: 10 minutes give 600
  // seconds, about 3.6 MB at 48 kbit/s.
  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", wav.string(), "-t",
            std::to_string(minutes * 60), "-c:a", "aac", "-b:a", "48k", media.string()});
  return media;
}

// Whether a process has ended (gone, or a zombie that nobody reaped yet).
bool process_ended(int pid) {
  const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may hold spaces or parentheses itself, so the last
  // one is searched. The state letter is two places further: in "41 (python) Z" the parenthesis is
  // at 10 and the Z at 12.
  const size_t after_name = stat.rfind(')');
  // An empty text counts as a process that is gone; a text without a parenthesis counts as one
  // still running.
  return stat.empty() || (after_name != std::string::npos && stat.compare(after_name + 2, 1, "Z") == 0);
}

// The process may be a grandchild, which waitpid cannot wait for, so its state is polled every 20
// ms. The state is looked at before the clock, so even a limit of zero gets one look.
bool ends_within(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// On the fast road the host decodes several windows at once between two segments: a cancel then
// ends it at once too, not when its batch is done.
TEST_F(RealEngine, CancelDuringABatchedWindowEndsTheRunAtOnce) {
  // Five minutes: a second batch of windows is being decoded when the first batch's segments come.
  const auto media = make_long_speech(input.path(), 5);
  std::atomic<bool> decoding{false};
  VideoTranscriptProcessor watched(
      [&](double, const std::string& m) {
        if (m.starts_with("Mentranskripsikan audio... ") && m != "Mentranskripsikan audio... 0%" &&
            m.find("menyiapkan") == std::string::npos)
          decoding = true;
      },
      {}, cancel);
  auto o = options(media);
  o.transcription_mode = "fast";
  auto run = std::async(std::launch::async, [&] { watched.process(o); });
  while (!decoding && run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  ASSERT_TRUE(decoding) << "no segment came";
  const std::set<int> hosts = child_processes_with("whisper_host.py");
  ASSERT_EQ(hosts.size(), 1u);
  const auto asked = std::chrono::steady_clock::now();
  cancel->set();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the run waited for the batch";
  EXPECT_THROW(run.get(), CancelledError);
  EXPECT_TRUE(ends_within(*hosts.begin(), std::chrono::milliseconds(1000)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
}

// A cancel during the engine's preparation of a long file ends the run at once, not when the
// engine reaches its next segment.
TEST_F(RealEngine, CancelDuringPreparationEndsTheRunAtOnce) {
  const auto media = make_long_speech(input.path(), 10);
  PrivateTempFolder temp;
  // The callback writes this in the thread of the run while the test reads it here, hence the
  // atomic.
  std::atomic<bool> preparing{false};
  VideoTranscriptProcessor watched(
      [&](double, const std::string& m) {
        if (m.find("menyiapkan audio") != std::string::npos) preparing = true;
      },
      {}, cancel);
  // The async policy forces a thread of its own. A deferred run would start only at get(), and the
  // loop below would wait for ever.
  auto run = std::async(std::launch::async, [&] { watched.process(options(media)); });
  // wait_for also serves as the pause between two looks. A run that ends early leaves the loop
  // too, so a failure before the preparation cannot hang the test.
  while (!preparing && run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  ASSERT_TRUE(preparing) << "the status never told the preparation";
  // Half a second lets the engine get well into its work, so the cancel meets a busy host and not
  // one just starting.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The process id is noted before the cancel, since afterwards the host can no longer be found by
  // its name.
  const std::set<int> hosts = child_processes_with("whisper_host.py");
  ASSERT_EQ(hosts.size(), 1u);
  cancel->set();
  // Far below the seconds that the preparation of 10 minutes takes.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the run waited for the engine";
  // get() throws again here what ended the run in its own thread.
  EXPECT_THROW(run.get(), CancelledError);
  EXPECT_TRUE(process_ended(*hosts.begin()));
  EXPECT_FALSE(temp.holds_work_folder()) << temp.listing();
}

// The engine host ends with the program that started it, also when that program is killed.
TEST_F(RealEngine, EngineEndsWithAKilledProgram) {
  const auto media = make_long_speech(input.path(), 10);
  // After fork() the child does nothing but replace itself with the program, since little else is
  // allowed in the copy of a process that may have several threads.
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    execl(SERINOTA_ONE_RUN, SERINOTA_ONE_RUN, media.c_str(), model.c_str(), output.path().c_str(), nullptr);
    // This is reached only if the program could not be started. _exit skips destructors and exit
    // handlers, so the child does not delete the temporary folders that the parent still uses.
    _exit(127);
  }
  int host = 0;
  // Up to 500 looks with 20 ms between them give the program about ten seconds to start its
  // engine; the loop ends at the first host found.
  for (int i = 0; i < 500 && host == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::set<int> hosts = child_processes_of(program, "whisper_host.py");
    if (!hosts.empty()) host = *hosts.begin();
  }
  ASSERT_NE(host, 0) << "the program never started the engine";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // SIGKILL cannot be caught, so the program gets no chance to stop its host, which has to notice
  // the end by itself. waitpid then clears away the dead child.
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  const bool ended = ends_within(host, std::chrono::seconds(3));
  // A host that stayed is killed so that a failed test leaves no engine running. The outcome is
  // stored first, because this kill would change it.
  if (!ended) kill(host, SIGKILL);
  EXPECT_TRUE(ended) << "the engine host outlived the program";
}

// A file whose second half is damaged decodes to half its announced length: the run succeeds
// with what there is, and says so.
TEST_F(RealEngine, PartlyReadableFileIsWarnedAbout) {
  std::string text;
  // Five repeats make the file long enough that half of it still holds whole sentences.
  for (int i = 0; i < 5; ++i) text += std::string(kSpokenSentence) + " ";
  const auto wav = make_speech_wav(input.path(), text, "utuh.wav");
  const auto whole = input / "utuh.mp3";
  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-i", wav.string(), "-c:a", "libmp3lame", whole.string()});
  const std::string bytes = read_bytes(whole);
  const auto cut = input / "rusak.mp3";
  // An MP3 is a row of small frames, so the first half of the bytes still decodes, while the
  // header at the start goes on announcing the whole length.
  write_bytes(cut, bytes.substr(0, bytes.size() / 2));

  const ProcessResult result = processor.process(options(cut));
  // The count is asserted first because the next check reads element 0.
  ASSERT_EQ(result.warnings.size(), 1u);
  // The pattern must match the whole message. The two numbers are left open, since they depend on
  // the synthesised speech and on where the cut falls.
  EXPECT_THAT(result.warnings[0], ::testing::MatchesRegex("Peringatan: hanya [0-9]+ dari [0-9]+ detik audio yang dapat "
                                                          "dibaca; transkrip mungkin tidak lengkap\\."));
  EXPECT_THAT(log, ::testing::Contains(result.warnings[0]));
  EXPECT_THAT(ascii_lower(read_bytes(*result.raw_txt_path)), HasSubstr("jakarta"));
  // The whole file gives no warning.
  EXPECT_TRUE(processor.process(options(whole)).warnings.empty());
}

// Files as people have them: the audio track that holds the speech is the one transcribed, and a
// file warns of a partial read only when it states a length for its audio that was not decoded.
TEST_F(RealEngine, TheSpeakingTrackIsReadAndOnlyAStatedLengthWarns) {
  const auto first = make_speech_wav(input.path(), kSpokenSentence, "satu.wav");
  // This sentence shares no telling word with the first one, so "weather" or "harbour" in a
  // transcript shows which track was read.
  const auto second =
      make_speech_wav(input.path(), "The harbour master counted twelve fishing boats before the storm.", "dua.wav");
  std::string five;
  for (int i = 0; i < 5; ++i) five += std::string(kSpokenSentence) + " ";
  const auto long_wav = make_speech_wav(input.path(), five, "panjang.wav");
  const std::string silence = "anullsrc=r=16000:cl=mono";
  const std::string video20 = "color=c=black:s=160x120:r=5:d=20";
  // Adds the common arguments in front and the output path at the end, runs the tool and returns
  // the path, so a call can stand directly in the table. The list is taken by value, so the
  // changes stay in here.
  auto ffmpeg = [&](const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-loglevel", "error", "-y"});
    arguments.push_back((input / name).string());
    run_tool(arguments);
    return input / name;
  };
  const struct {
    const char* name;
    std::filesystem::path file;
    const char* heard;    // a word of the speech that must be in the transcript
    const char* unheard;  // a word of another track, which must not
    const char* track_line;
    // It is false in every row; the file that must warn is built and checked after the loop.
    bool warned;
  } cases[] = {
      {"speech on the second track only",
       ffmpeg("kedua.mp4", {"-f", "lavfi", "-t", "8", "-i", silence, "-i", first.string(), "-map", "0:a", "-map", "1:a",
                            "-c:a", "aac"}),
       "weather", "", "Trek audio 2 dari 2 dipakai.", false},
      {"the track marked default before the first",
       ffmpeg("bawaan.mkv", {"-i", second.string(), "-i", first.string(), "-map", "0:a", "-map", "1:a", "-c:a",
                             "libopus", "-disposition:a:0", "0", "-disposition:a:1", "default"}),
       "weather", "harbour", "Trek audio 2 dari 2 dipakai.", false},
      {"one track: read as always, no track line", ffmpeg("satu.m4a", {"-i", first.string(), "-c:a", "aac"}), "weather",
       "", "", false},
      {"Matroska with 20 s of video and less audio",
       ffmpeg("video.mkv", {"-f", "lavfi", "-i", video20, "-i", first.string(), "-c:v", "libx264", "-c:a", "libopus"}),
       "weather", "", "", false},
      {"WebM with 20 s of video and less audio",
       ffmpeg("video.webm", {"-f", "lavfi", "-i", video20, "-i", first.string(), "-c:v", "libvpx", "-deadline",
                             "realtime", "-c:a", "libvorbis"}),
       "weather", "", "", false},
      {"raw ADTS AAC, whose length is an estimate",
       ffmpeg("suara.aac", {"-i", first.string(), "-c:a", "aac", "-b:a", "48k"}), "weather", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one processor and one log. Without this, a track line from an earlier row
    // would fail the rows that expect none.
    log.clear();
    const ProcessResult result = processor.process(options(c.file));
    const std::string raw = ascii_lower(read_bytes(*result.raw_txt_path));
    EXPECT_THAT(raw, HasSubstr(c.heard));
    // Rows without such a word skip the check, because an empty text is found in every transcript
    // and the negated match would fail.
    if (*c.unheard) {
      EXPECT_THAT(raw, ::testing::Not(HasSubstr(c.unheard)));
    }
    if (*c.track_line) {
      EXPECT_THAT(log, ::testing::Contains(c.track_line));
    } else {
      // A row that names no line must have none at all, whatever track number it might tell.
      EXPECT_THAT(log, ::testing::Not(::testing::Contains(HasSubstr("Trek audio"))));
    }
    // The list must be empty exactly when no warning is expected: with warned false, empty() has
    // to be true.
    EXPECT_EQ(result.warnings.empty(), !c.warned) << ::testing::PrintToString(result.warnings);
  }

  // A faststart MP4 cut in half states the whole length before its samples: the warning stays.
  const auto whole = ffmpeg("utuh.mp4", {"-i", long_wav.string(), "-c:a", "aac", "-movflags", "+faststart"});
  const std::string bytes = read_bytes(whole);
  // With the index in front, the first half still opens. In the usual layout the index comes last
  // and would be cut away, and the file would fail instead of warning.
  write_bytes(input / "terpotong.mp4", bytes.substr(0, bytes.size() / 2));
  const ProcessResult cut = processor.process(options(input / "terpotong.mp4"));
  ASSERT_EQ(cut.warnings.size(), 1u);
  EXPECT_THAT(cut.warnings[0], HasSubstr("detik audio yang dapat dibaca"));
}

// A header may announce far more than the file holds (here 20 million frames, about six days, in
// an MP3 of 100 KB): the engine reads what is there instead of failing to reserve memory for it.
TEST_F(RealEngine, FileThatAnnouncesAHugeLengthIsTranscribed) {
  const auto wav = make_speech_wav(input.path(), kSpokenSentence, "jujur.wav");
  const auto honest = input / "jujur.mp3";
  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-i", wav.string(), "-c:a", "libmp3lame", honest.string()});
  std::string bytes = read_bytes(honest);
  // The encoder writes "Info" for a constant bit rate and "Xing" for a variable one; the layout
  // behind both is the same.
  size_t tag = bytes.find("Info");
  if (tag == std::string::npos) tag = bytes.find("Xing");
  ASSERT_NE(tag, std::string::npos) << "no Info tag in the MP3";
  // Four bytes of flags follow the four letters, highest byte first, so tag + 7 holds the lowest
  // flags. Its bit 0 says that a frame count stands at tag + 8; without it the loop below would
  // overwrite something else.
  ASSERT_TRUE(bytes[tag + 7] & 1) << "the Info tag carries no frame count";
  const uint32_t frames = 20'000'000;
  // The count is stored highest byte first, so the shifts are 24, 16, 8 and 0: 20,000,000 is
  // 0x01312D00 and becomes the bytes 01, 31, 2D, 00.
  for (int i = 0; i < 4; ++i) bytes[tag + 8 + i] = static_cast<char>(frames >> (24 - 8 * i));
  const auto lying = input / "bohong.mp3";
  write_bytes(lying, bytes);

  const ProcessResult result = processor.process(options(lying));
  EXPECT_THAT(ascii_lower(read_bytes(*result.raw_txt_path)), HasSubstr("jakarta"));
}

}  // namespace
}  // namespace serinota

namespace serinota {
namespace {

// An environment whose interpreter is the tests' fake child program playing a broken host.
class FakeEnvironment {
 public:
  // Lays the fake program out as a virtual environment has its interpreter, so the adapter starts
  // it as if it were Python. It must be built before the engine starts a host; the name passed in
  // chooses the fault to play.
  explicit FakeEnvironment(const char* host) {
    const auto bin = folder_.path() / (kWindows ? "Scripts" : "bin");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(SERINOTA_FAKE_CHILD, bin / (kWindows ? "python.exe" : "python"));
    setenv("SERINOTA_VENV", folder_.path().c_str(), 1);
    setenv("FAKE_CHILD_HOST", host, 1);
  }
  // The variables are removed before the member folder_ is deleted, so they never point to a
  // missing folder, and this also happens when a check ends the test early.
  ~FakeEnvironment() {
    unsetenv("SERINOTA_VENV");
    unsetenv("FAKE_CHILD_HOST");
  }

 private:
#ifdef _WIN32
  static constexpr bool kWindows = true;
#else
  static constexpr bool kWindows = false;
#endif
  testing_support::TempDir folder_;
};

// A host that dies on its first request, as a CUDA library that aborts the process would.
TEST(EngineAdapter, DyingHostFailsWithItsLastErrorLine) {
  FakeEnvironment environment("dying");
  auto engine = make_faster_whisper_engine();
  try {
    engine->load_model("small", "cuda", "float16", {});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    // What the dying process last wrote becomes the message, so the user learns the cause and not
    // merely that the host is gone.
    EXPECT_STREQ(error.what(), "CUDA error: no kernel image is available");
  }
  // The next call starts a new host, which dies the same way.
  EXPECT_THROW(engine->load_model("small", "cpu", "int8", {}), std::runtime_error);
}

// Python's JSON writer can put NaN where a number belongs; such a line is no answer to wait past.
TEST(EngineAdapter, UnreadableAnswerEndsTheRequestAndTheHost) {
  FakeEnvironment environment("nan");
  auto engine = make_faster_whisper_engine();
  try {
    engine->get_cuda_device_count();
    ADD_FAILURE() << "no error";
  } catch (const DetailedError& error) {
    EXPECT_STREQ(error.what(), "Mesin transkripsi memberi jawaban yang tidak dapat dibaca.");
    // The line that could not be read is kept in the details.
    EXPECT_THAT(error.details(), HasSubstr("NaN"));
  }
  // The engine object still exists here, so the host was ended because of the bad answer and not
  // by a destructor.
  EXPECT_TRUE(child_processes_with("whisper_host.py").empty());
}

// Fields of the engine's answers with the wrong type read as absent, as missing ones do.
TEST(EngineAdapter, WrongTypedAnswerFieldsReadAsAbsent) {
  FakeEnvironment environment("script");
  // The fake host gives one line after another, so their order follows the calls below: two lines
  // for load_model, two for transcribe, one for each next_segment, and the last for the release. A
  // call that reads one line more or less shifts everything after it.
  setenv("FAKE_CHILD_ANSWERS",
         "{\"ok\": true, \"event\": \"fetch_progress\", \"done\": \"1\", \"total\": [2]}\n"
         "{\"ok\": true}\n"
         "{\"ok\": true, \"event\": \"prepare\", \"done\": \"0.5\"}\n"
         "{\"ok\": true, \"duration\": \"12\", \"language\": 5}\n"
         "{\"ok\": true, \"segment\": {\"start\": \"0\", \"end\": null, \"text\": 7}}\n"
         "{\"ok\": true, \"segment\": \"satu\"}\n"
         "{\"ok\": true}",  // the release
         1);
  auto engine = make_faster_whisper_engine();
  int fetch_reports = 0;
  LoadObserver observer;
  observer.on_fetch = [&](const ModelFetch& fetch) {
    ++fetch_reports;
    // The text "1" and the list [2] are not numbers, so both sizes read as 0, yet the report
    // itself still arrives once.
    EXPECT_EQ(fetch.done_bytes, 0);
    EXPECT_EQ(fetch.total_bytes, 0);
  };
  auto model = engine->load_model("tiny", "cpu", "int8", observer);
  EXPECT_EQ(fetch_reports, 1);
  std::vector<double> prepared;
  const MediaInfo info = model->transcribe("a.mp4", {}, [&](double done) { prepared.push_back(done); });
  // Unlike a fetch report, a preparation report without a usable number is dropped and the
  // callback is not called.
  EXPECT_TRUE(prepared.empty());
  EXPECT_FALSE(info.duration.has_value());
  EXPECT_FALSE(info.language.has_value());
  const std::optional<EngineSegment> segment = model->next_segment();
  ASSERT_TRUE(segment.has_value());
  // A missing time falls back to 0, for the text "0" as for null, whereas a missing text stays
  // without a value.
  EXPECT_EQ(segment->start, 0.0);
  EXPECT_EQ(segment->end, 0.0);
  EXPECT_FALSE(segment->text.has_value());
  // Here the segment itself is a plain text and no object. There are no fields to read as absent,
  // so the whole answer is refused.
  EXPECT_THROW_MSG(model->next_segment(), std::runtime_error,
                   "Mesin transkripsi memberi jawaban yang tidak dapat dibaca.");
  unsetenv("FAKE_CHILD_ANSWERS");
}

// Both hosts say what is missing and what this user can do about it: an installed user has no
// set-up script, but a package to install again.
TEST(EngineAdapter, MissingEnvironmentIsSaidInIndonesian) {
  testing_support::TempDir venv, package;
  // The environment is an empty folder, so neither host finds an interpreter to start.
  setenv("SERINOTA_VENV", venv.path().c_str(), 1);
  // The installed case is imitated by a bin folder with a share folder beside it that holds the
  // constraints file.
  std::filesystem::create_directories(package / "bin");
  std::filesystem::create_directories(package / "share");
  write_bytes(package / "share" / "python-constraints.txt", "faster-whisper==1.2.1\n");
  const struct {
    const char* name;
    std::filesystem::path program_folder;
    const char* advice;
  } installations[] = {
      {"source tree", {}, "Jalankan scripts/setup di folder sumber Serinota, lalu coba lagi."},
      {"package", package / "bin",
       "Pasang ulang paket Serinota (sudo apt install --reinstall serinota), lalu coba lagi."},
  };
  for (const auto& installation : installations) {
    SCOPED_TRACE(installation.name);
    // The program folder is a setting of the whole process. It is set before the engine and the
    // extractor are made, so both give the advice of this installation.
    set_program_folder(installation.program_folder);
    auto engine = make_faster_whisper_engine();
    EXPECT_THROW_MSG(
        engine->load_model("small", "cpu", "int8", {}), DetailedError,
        std::string("Mesin transkripsi (faster-whisper) belum terpasang dengan lengkap di komputer ini. ") +
            installation.advice);
    // The expected error is about the environment, so the address never has to answer.
    auto extractor = make_yt_dlp_extractor();
    EXPECT_THROW_MSG(extractor->extract_info("http://127.0.0.1:1/", {}), DetailedError,
                     std::string("Pengekstrak video (yt-dlp) belum terpasang dengan lengkap di komputer ini. ") +
                         installation.advice);
  }
  // Puts the program folder back to empty, as in the first row, so later tests are not taken for
  // an installed package.
  set_program_folder({});
  unsetenv("SERINOTA_VENV");
}

}  // namespace
}  // namespace serinota
