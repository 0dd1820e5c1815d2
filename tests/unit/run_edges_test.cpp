// Where a run meets long titles, odd file names and output folders it cannot use.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <set>
#include <thread>

#include "base/text_file.h"
#include "core.h"
#include "support/fake_engines.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the real processor on scripted engines. A test fills the speech and extractor scripts,
// calls process, then reads back what the fakes noted (paths, loads, calls, urls) and what the
// recorder heard. The scripts and the cancel flag are held by shared pointers, so a hook can still
// act on them in the middle of a run.
class RunEdges : public ::testing::Test {
 protected:
  // The member initialisers have run by now, so speech is not null. The recovery copy test expects
  // exactly these two sentences, capitalised, so a change here changes that text too.
  RunEdges() { speech->segments = {{0.0, 2.0, "halo semua selamat datang."}, {2.0, 5.0, "hari ini kita belajar."}}; }
  // Each call builds a new processor on the same recorder, flag and scripts: a cancel flag that
  // was set, or paths already noted, carry over to a second run in the same test.
  VideoTranscriptProcessor processor() {
    return VideoTranscriptProcessor(recorder.on_progress(), recorder.on_log(), cancel, fake_engines(speech, extractor));
  }
  // Existing subtitles are turned down so that the run goes through the speech script. The output
  // folder is only named here, not created; a test that needs it beforehand must make it.
  ProcessOptions url_options() {
    ProcessOptions options{"url", "https://contoh.id/watch?v=1", output.path() / "out"};
    options.prefer_existing_subtitle = false;
    options.save_raw_txt = true;
    return options;
  }

  TempDir input, output;
  Recorder recorder;
  CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  std::shared_ptr<SpeechScript> speech = std::make_shared<SpeechScript>();
  std::shared_ptr<ExtractorScript> extractor = std::make_shared<ExtractorScript>();
};

// Counts units, not bytes: 100 times "漢" is 300 bytes, 60 times "😀" is 240.
std::string repeat(std::string_view unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

struct TitleCase {
  const char* name;
  std::string title;
};
// Takes WithParamInterface and not TestWithParam, because RunEdges already brings the
// testing::Test base and a second one would be ambiguous.
class LongTitles : public RunEdges, public ::testing::WithParamInterface<TitleCase> {};

// Titles whose 150 characters take more than the file system's 255 bytes once named.
TEST_P(LongTitles, ProduceAllTheirFiles) {
  // size() is in bytes, so stems of more than 235 bytes are skipped under Wine.
  if (testing_support::running_under_wine() && safe_windows_filename(GetParam().title).size() + 20 > 255)
    GTEST_SKIP() << "names that NTFS takes but Wine's Linux file system, counting bytes, cannot";
  extractor->info = {{"title", GetParam().title}, {"webpage_url", "https://contoh.id/watch?v=1"}};
  extractor->media_files = {{"media.m4a", "audio"}};
  extractor->media_record = {{"ext", "m4a"}};
  const ProcessOptions options = url_options();
  std::filesystem::create_directories(options.output_dir);
  const std::string stem = safe_windows_filename(GetParam().title);
  // Occupies the plain name, so the run has to choose " (1)". That ending takes 9 bytes with the
  // extension, so where a name may have 255 bytes the stem must keep to 246.
  write_bytes(options.output_dir / (stem + ".docx"), "");  // numbered names fit as well

  const ProcessResult result = processor().process(options);
  // Only the file name is shortened; the title is reported whole.
  EXPECT_EQ(result.title, GetParam().title);
  EXPECT_EQ(result.docx_path, options.output_dir / (stem + " (1).docx"));
  EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path));
  EXPECT_TRUE(std::filesystem::is_regular_file(*result.srt_path));
  EXPECT_TRUE(std::filesystem::is_regular_file(*result.raw_txt_path));
  for (const auto& entry : std::filesystem::directory_iterator(options.output_dir))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith("."))) << "a temporary file was left";
}
INSTANTIATE_TEST_SUITE_P(Cases, LongTitles,
                         testing::Values(TitleCase{"Ascii300", repeat("a", 300)},
                                         TitleCase{"Cjk100", repeat("漢", 100)}, TitleCase{"Emoji60", repeat("😀", 60)},
                                         TitleCase{"AccentedE150", repeat("é", 150)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw bytes must reach the engine, because only they name the file on disk, while the title
// and the document's name must be valid UTF-8.
TEST_F(RunEdges, LocalNameThatIsNotUtf8ReachesTheEngineUnchanged) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16: a name that is not UTF-8 is a Linux matter";
#endif
  // The byte E9 would open a three-byte UTF-8 sequence, but a full stop follows it, so it is
  // invalid and turns into one U+FFFD in the title.
  const auto video = input / "rekaman caf\xE9.mp4";  // Latin-1, as old archives name files
  write_bytes(video, "not really a video");
  ProcessOptions options{"file", video.string(), output.path() / "out"};
  const ProcessResult result = processor().process(options);

  // Stops the test here if nothing was noted, since paths[0] would then be out of range.
  ASSERT_EQ(speech->paths.size(), 1u);
  EXPECT_EQ(speech->paths[0], video.string());
  EXPECT_EQ(result.title, "rekaman caf\uFFFD");
  EXPECT_EQ(result.docx_path.filename().string(), "rekaman caf\uFFFD.docx");
  EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path));
}

TEST_F(RunEdges, OutputFolderThatCannotBeWrittenFailsBeforeAnyWork) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine lets every folder be written: no unwritable folder to show this with";
#endif
  ProcessOptions options = url_options();
  options.output_dir = "/proc";  // a folder that not even root may create files in
  try {
    processor().process(options);
    ADD_FAILURE() << "no error";
  } catch (const CancelledError&) {
    ADD_FAILURE() << "cancelled";
  } catch (const DetailedError& error) {
    EXPECT_THAT(error.what(), StartsWith("Folder keluaran tidak dapat ditulis: /proc ("));
    // The system's own reason is kept apart in details(), and the message must not contain it.
    EXPECT_FALSE(error.details().empty());
    EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr(error.details()))) << "the reason in Indonesian";
  }
  // No address fetched, no model loaded and no progress reported: the folder is tried before the
  // costly steps, so a user does not wait for a transcript that cannot be saved.
  EXPECT_TRUE(extractor->urls.empty());
  EXPECT_TRUE(speech->loads.empty());
  EXPECT_TRUE(recorder.progress.empty());
}

TEST_F(RunEdges, OutputFolderThatCannotBeCreatedSaysSo) {
  write_bytes(output / "berkas", "a file, not a folder");
  ProcessOptions options = url_options();
  // A parent that is a plain file makes creating the folder fail, whatever rights the user has.
  options.output_dir = output / "berkas" / "hasil";
#ifdef _WIN32
  try {
    processor().process(options);
    ADD_FAILURE() << "no error";
  } catch (const DetailedError& error) {
    // Just the start is compared, up to the bracket that opens the reason.
    EXPECT_THAT(error.what(),
                StartsWith("Folder keluaran tidak dapat dibuat: " + path_for_display(options.output_dir) + " ("));
  }
#else
  try {
    processor().process(options);
    ADD_FAILURE() << "no error";
  } catch (const DetailedError& error) {
    EXPECT_EQ(std::string(error.what()), "Folder keluaran tidak dapat dibuat: " + options.output_dir.string() +
                                             " (sebagian jalurnya adalah file, bukan folder)");
    // The standard text for ENOTDIR, left in English for the details while the message explains it
    // in Indonesian.
    EXPECT_EQ(error.details(), "Not a directory");
  }
#endif
}

TEST_F(RunEdges, AnEmptyMediaFileSaysThatItIsEmpty) {
  write_bytes(input / "kosong.mp4", "");
  ProcessOptions options{"file", (input / "kosong.mp4").string(), output / "hasil"};
  // The message gives the file name without its folder, and the engine is neither loaded nor
  // called for such a file.
  EXPECT_THROW_MSG(processor().process(options), std::runtime_error, "File media kosong (0 bita): kosong.mp4");
  EXPECT_TRUE(speech->loads.empty());
  EXPECT_TRUE(speech->calls.empty());
}

TEST_F(RunEdges, CancelledRunLeavesNoProbeAndNoRecoveryCopy) {
  extractor->media_files = {{"media.m4a", "audio"}};
  extractor->media_record = {{"ext", "m4a"}};
  // Sets the flag from inside the transcription, after the first segment, when the output folder
  // has been tried and some text exists.
  speech->after_segment = [this](size_t) { cancel->set(); };
  const ProcessOptions options = url_options();
  EXPECT_THROW(processor().process(options), CancelledError);
  // is_empty throws for a missing path, so this also needs the folder to be there: url_options
  // does not create it, the run does.
  EXPECT_TRUE(std::filesystem::is_empty(options.output_dir));
}

// A killed run's work folder (its subtitle, its prepared audio) goes with the next run; a running
// process's folder stays.
TEST_F(RunEdges, WorkFoldersOfKilledRunsAreRemovedByTheNextRun) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const std::filesystem::path killed = temp / "serinota_7ffffff0_abcdef";  // no such process
  // owned_prefix marks the folder as belonging to this test's process, which is alive during the
  // run, so the cleaning must pass it by.
  const std::filesystem::path running = temp / (files::owned_prefix("serinota_") + "ghijkl");
  for (const auto& folder : {killed, running}) {
    std::filesystem::create_directories(folder);
    write_bytes(folder / "media.m4a", "audio");
  }
  extractor->media_files = {{"media.m4a", "audio"}};
  extractor->media_record = {{"ext", "m4a"}};
  processor().process(url_options());
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_TRUE(std::filesystem::exists(running / "media.m4a"));
  // This folder lies in the system's temporary directory, outside the fixture's own folders, and
  // runs of this process leave it alone, so the test has to remove it.
  std::filesystem::remove_all(running);
}

// Runs of different files with the same name, into one folder.
class SharedFolder : public RunEdges {
 protected:
  // The parent folders differ but the file is "rapat.wav" each time and the output folder is
  // shared, so all runs want "rapat.docx". Without subtitles the folder holds only documents,
  // which the count in RunsAtOnceKeepEveryDocument relies on.
  ProcessOptions file_options(const std::string& folder) {
    const auto video = input / folder / "rapat.wav";
    std::filesystem::create_directories(video.parent_path());
    write_bytes(video, "x");
    ProcessOptions options{"file", video.string(), output / "bersama"};
    options.save_srt = false;
    return options;
  }
  // Static and without the fixture's recorder or cancel flag, so that runs nested in each other or
  // on several threads share nothing but the speech script they are handed.
  static VideoTranscriptProcessor quiet(LogCallback log, std::shared_ptr<SpeechScript> speech) {
    return VideoTranscriptProcessor({}, std::move(log), nullptr,
                                    fake_engines(speech, std::make_shared<ExtractorScript>()));
  }
  static std::vector<std::string> documents_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order. Sorted, "rapat (1).docx" comes before "rapat.docx",
    // as a space is lower than a full stop.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The name a run chose is taken by another run before it writes: it takes the next number and
// reports the name it wrote; the other run's document stays.
TEST_F(SharedFolder, NameTakenMeanwhileGivesWayToTheNextNumber) {
  ProcessOptions first = file_options("a");
  first.save_srt = true;  // written after the document's name is chosen, before the document
  const ProcessOptions second = file_options("b");
  // Stays empty unless the log line below appears, so the later ASSERT_TRUE proves that the second
  // run really came in between.
  std::optional<ProcessResult> inner;
  VideoTranscriptProcessor outer = quiet(
      [&](const std::string& line) {
        // Runs the whole second run inside the first one's log callback, which makes the clash
        // happen each time without threads. The inner run gets an empty log callback and so cannot
        // start another.
        if (line.rfind("Subtitle SRT disimpan", 0) == 0) inner = quiet({}, speech).process(second);
      },
      speech);
  const ProcessResult result = outer.process(first);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->docx_path.filename(), "rapat.docx");
  EXPECT_EQ(result.docx_path.filename(), "rapat (1).docx");
  // The subtitle keeps the plain name, as it was written before the clash.
  EXPECT_EQ(documents_in(first.output_dir), (std::vector<std::string>{"rapat (1).docx", "rapat.docx", "rapat.srt"}));
}

// Many runs at once: every run's document exists under the name it reported.
TEST_F(SharedFolder, RunsAtOnceKeepEveryDocument) {
  constexpr int kRuns = 4;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes its own element and the vector never grows, so
    // no lock is needed.
    std::vector<std::filesystem::path> written(kRuns);
    for (int i = 0; i < kRuns; ++i) {
      // The input files are made on the main thread, and the options are copied into the lambda
      // because this variable ends with the loop pass.
      const ProcessOptions options = file_options(std::to_string(round) + "-" + std::to_string(i));
      threads.emplace_back([options, &written, i] {
        // Each thread has its own script, since the fakes write what they see into it.
        auto speech = std::make_shared<SpeechScript>();
        speech->segments = {{0.0, 2.0, "halo semua selamat datang."}};
        written[i] = quiet({}, speech).process(options).docx_path;
      });
    }
    // The paths may be read only after the joins, and the threads must end before the vector they
    // write to does.
    for (auto& thread : threads) thread.join();
    // Two runs that reported the same name would collapse into one entry here.
    std::set<std::filesystem::path> distinct(written.begin(), written.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kRuns)) << "round " << round;
    // The folder is kept between rounds, so the count goes 4, 8, up to 20, and later rounds start
    // among names already taken. An overwritten document or a leftover file would change it.
    EXPECT_EQ(documents_in(output / "bersama").size(), static_cast<size_t>((round + 1) * kRuns)) << "round " << round;
  }
}

// A folder removed while the run works is made again for the files.
TEST_F(RunEdges, OutputFolderRemovedDuringTheRunIsMadeAgain) {
  write_bytes(input / "rapat.wav", "x");
  ProcessOptions options{"file", (input / "rapat.wav").string(), output / "hasil"};
  // The hook can run once for each segment; removing a folder that is already gone does nothing.
  // It refers to options, which must outlive the run.
  speech->after_segment = [&](size_t) { std::filesystem::remove_all(options.output_dir); };
  const ProcessResult result = processor().process(options);
  EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path));
  EXPECT_TRUE(std::filesystem::is_regular_file(*result.srt_path));
}

// A folder that cannot be used any more: the transcript goes to the user's Documents folder, and
// the message names it.
TEST_F(RunEdges, OutputFolderLostDuringTheRunLeavesTheCopyInDocuments) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names the Documents folder through the shell, not HOME: not shown under Wine";
#endif
  TempDir home;
  std::filesystem::create_directories(home / "Documents");
  // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
  const std::string previous_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().string().c_str(), 1);
  // The Documents folder can be set in the XDG configuration, so this too points into the
  // temporary home and keeps the real user's setting out of the test.
  setenv("XDG_CONFIG_HOME", (home / ".config").string().c_str(), 1);
  write_bytes(input / "rapat.wav", "x");
  ProcessOptions options{"file", (input / "rapat.wav").string(), output / "hasil"};
  speech->after_segment = [&](size_t) {
    std::filesystem::remove_all(options.output_dir);
    // Removing the folder alone would not do, since the run makes it again; a file in its place
    // blocks that.
    write_bytes(options.output_dir, "a file where the folder was");
  };
  try {
    processor().process(options);
    ADD_FAILURE() << "no error";
  } catch (const RecoveryCopyError& error) {
    // The copy takes the input's stem, "rapat", and lies directly in Documents.
    const auto copy = home / "Documents" / "rapat_cadangan.txt";
    EXPECT_THAT(error.what(), ::testing::EndsWith("Transkrip tersimpan sebagai cadangan: " + copy.string()));
    EXPECT_EQ(error.copy(), copy) << "the copy's place on its own, for the batch's result";
    EXPECT_EQ(read_bytes(copy), "Halo semua selamat datang. Hari ini kita belajar.");
  } catch (const std::exception& error) {
    // Turns other standard exceptions into a recorded failure, so that control still reaches the
    // lines that restore the environment.
    ADD_FAILURE() << "not a recovery copy's error: " << error.what();
  }
  // The environment belongs to the whole process, so later tests would otherwise see the temporary
  // home.
  setenv("HOME", previous_home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

// A writer killed between writing and publishing leaves its temporary file; the next run in that
// folder removes it, but not the file of a writer that still runs.
TEST_F(RunEdges, TemporaryFilesOfGoneWritersAreRemoved) {
  const std::filesystem::path folder = output / "hasil";
  std::filesystem::create_directories(folder);
#ifdef _WIN32
  // A writer id that no process has (Windows ids are multiples of four).
  write_bytes(folder / ".serinota-fffffff1-0123456789ab.tmp", "half a document");
#else
  // A real child process gives the temporary file an owner that has truly existed and is then
  // gone.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    write_bytes(files::temporary_sibling(folder / "rapat.docx"), "half a document");
    // _exit skips destructors and exit handlers; a normal exit in the child could clean up or
    // report on the parent's behalf.
    _exit(0);  // as if killed before the rename
  }
  // Until it is waited for, an ended child remains as a zombie and its id still counts as a
  // process, so the file would seem to have a living owner.
  waitpid(writer, nullptr, 0);
#endif
  const std::filesystem::path running = files::temporary_sibling(folder / "rapat.srt");  // this process's
  write_bytes(running, "being written");
  std::vector<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    before.push_back(entry.path().filename().string());
  // Both files must be there before the run, or the check at the end would prove nothing about
  // removal.
  ASSERT_EQ(before.size(), 2u);

  write_bytes(input / "rapat.wav", "x");
  processor().process(ProcessOptions{"file", (input / "rapat.wav").string(), folder});
  std::vector<std::string> temporary;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".serinota-", 0) == 0)
      temporary.push_back(entry.path().filename().string());
  // The new document and subtitle are filtered out by the prefix. A temporary file that the run
  // itself left behind would show up here as well and fail the comparison.
  EXPECT_EQ(temporary, std::vector<std::string>{running.filename().string()});
}

}  // namespace
}  // namespace serinota
