// Where a run meets long titles, odd file names and output folders it cannot use.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "core.h"
#include "support/fake_engines.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RunEdges : public ::testing::Test {
 protected:
  RunEdges() { speech->segments = {{0.0, 2.0, "halo semua selamat datang."}, {2.0, 5.0, "hari ini kita belajar."}}; }
  VideoTranscriptProcessor processor() {
    return VideoTranscriptProcessor(recorder.on_progress(), recorder.on_log(), cancel, fake_engines(speech, extractor));
  }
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

std::string repeat(std::string_view unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

struct TitleCase {
  const char* name;
  std::string title;
};
class LongTitles : public RunEdges, public ::testing::WithParamInterface<TitleCase> {};

// Titles whose 150 characters take more than the file system's 255 bytes once named.
TEST_P(LongTitles, ProduceAllTheirFiles) {
  extractor->info = {{"title", GetParam().title}, {"webpage_url", "https://contoh.id/watch?v=1"}};
  extractor->media_files = {{"media.m4a", "audio"}};
  extractor->media_record = {{"ext", "m4a"}};
  const ProcessOptions options = url_options();
  std::filesystem::create_directories(options.output_dir);
  const std::string stem = safe_windows_filename(GetParam().title);
  write_bytes(options.output_dir / (stem + ".docx"), "");  // numbered names fit as well

  const ProcessResult result = processor().process(options);
  EXPECT_EQ(result.title, GetParam().title);
  EXPECT_EQ(result.docx_path, options.output_dir / (stem + " (1).docx"));
  EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path));
  EXPECT_TRUE(std::filesystem::is_regular_file(*result.srt_path));
  EXPECT_TRUE(std::filesystem::is_regular_file(*result.raw_txt_path));
  for (const auto& entry : std::filesystem::directory_iterator(options.output_dir))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith("."))) << "a temporary file was left";
}
INSTANTIATE_TEST_SUITE_P(Cases, LongTitles, testing::Values(
    TitleCase{"Ascii300", repeat("a", 300)},
    TitleCase{"Cjk100", repeat("漢", 100)},
    TitleCase{"Emoji60", repeat("😀", 60)},
    TitleCase{"AccentedE150", repeat("é", 150)}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunEdges, LocalNameThatIsNotUtf8ReachesTheEngineUnchanged) {
  const auto video = input / "rekaman caf\xE9.mp4";  // Latin-1, as old archives name files
  write_bytes(video, "not really a video");
  ProcessOptions options{"file", video.string(), output.path() / "out"};
  const ProcessResult result = processor().process(options);

  ASSERT_EQ(speech->paths.size(), 1u);
  EXPECT_EQ(speech->paths[0], video.string());
  EXPECT_EQ(result.title, "rekaman caf\uFFFD");
  EXPECT_EQ(result.docx_path.filename().string(), "rekaman caf\uFFFD.docx");
  EXPECT_TRUE(std::filesystem::is_regular_file(result.docx_path));
}

TEST_F(RunEdges, OutputFolderThatCannotBeWrittenFailsBeforeAnyWork) {
  ProcessOptions options = url_options();
  options.output_dir = "/proc";  // a folder that not even root may create files in
  try {
    processor().process(options);
    ADD_FAILURE() << "no error";
  } catch (const CancelledError&) {
    ADD_FAILURE() << "cancelled";
  } catch (const DetailedError& error) {
    EXPECT_THAT(error.what(), StartsWith("Folder keluaran tidak dapat ditulis: /proc ("));
    EXPECT_FALSE(error.details().empty());
  }
  EXPECT_TRUE(extractor->urls.empty());
  EXPECT_TRUE(speech->loads.empty());
  EXPECT_TRUE(recorder.progress.empty());
}

TEST_F(RunEdges, OutputFolderThatCannotBeCreatedSaysSo) {
  write_bytes(output / "berkas", "a file, not a folder");
  ProcessOptions options = url_options();
  options.output_dir = output / "berkas" / "hasil";
  EXPECT_THROW_MSG(processor().process(options), DetailedError,
                   "Folder keluaran tidak dapat dibuat: " + options.output_dir.string() + " (Not a directory)");
}

TEST_F(RunEdges, CancelledRunLeavesNoProbeAndNoRecoveryCopy) {
  extractor->media_files = {{"media.m4a", "audio"}};
  extractor->media_record = {{"ext", "m4a"}};
  speech->after_segment = [this](size_t) { cancel->set(); };
  const ProcessOptions options = url_options();
  EXPECT_THROW(processor().process(options), CancelledError);
  EXPECT_TRUE(std::filesystem::is_empty(options.output_dir));
}

}  // namespace
}  // namespace serinota
