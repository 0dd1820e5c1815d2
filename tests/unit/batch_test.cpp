// The batch program's pure parts: the list, its expansion, the resume rule, the index contract,
// the command line, Slurm's array and script, and the politeness to sites.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QSysInfo>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "batch_folder.h"
#include "batch_prepare.h"
#include "batch_settings.h"
#include "command_line.h"
#include "commands.h"
#include "job_claim.h"
#include "leftovers.h"
#include "job_index.h"
#include "job_list.h"
#include "job_run.h"
#include "polite_extractor.h"
#include "slurm_submit.h"
#include "status_report.h"
#include "worker_protocol.h"
#include "support/fake_engines.h"
#include "support/test_support.h"

namespace serinota::batch {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// Turns a refusal into its text, so that a test can match the message. Just BatchInputError is
// caught: another exception type passes through and fails the test under its own name. The empty
// string means nothing was thrown, which makes a HasSubstr on a non-empty message fail, so a call
// that wrongly succeeds is noticed too.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const BatchInputError& error) {
    return error.what();
  }
  return "";
}

// The folder the test lists pretend to come from; relative files and output folders in a list are
// resolved against it. It is made absolute and normalised here because the tests compare whole
// paths as text. Nothing creates it, as reading a list given as a string needs the path and not
// the folder.
const std::filesystem::path kListFolder = std::filesystem::absolute("daftar").lexically_normal();

// Covers the two kinds of line, plain text and a JSON object, together with what surrounds them in
// real files: a byte order mark, CRLF and LF endings mixed, a comment, a blank line and spaces
// around a path with a space inside it.
TEST(JobList, ReadsLinksFilesAndManifestLines) {
  const std::string content =
      "\xEF\xBB\xBF# rapat DPR\r\n"
      "https://contoh.id/watch?v=1\r\n"
      "\n"
      "   rekaman/sidang 1.mp4  \n"
      "{\"url\": \"https://contoh.id/playlist?list=A\", \"language\": \"id\", \"srt\": false}\n"
      "{\"file\": \"/data/wawancara.m4a\", \"model\": \"base\", \"output\": \"hasil\"}\n"
      "{\"source\": \"rtmp://siaran.id/langsung\"}\n";
  const std::vector<ListEntry> entries = read_job_list(content, kListFolder);
  // An ASSERT, since the checks below index into the entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(entries.size(), 5u);
  const std::vector<std::tuple<int, std::string, std::string>> expected = {
      {2, "url", "https://contoh.id/watch?v=1"},
      {4, "file", path_utf8(kListFolder / "rekaman" / "sidang 1.mp4")},
      {5, "url", "https://contoh.id/playlist?list=A"},
      {6, "file",
       path_utf8(std::filesystem::absolute("/data/wawancara.m4a").lexically_normal())},  // Windows: on the list's drive
      {7, "url", "rtmp://siaran.id/langsung"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].line_number, std::get<0>(expected[i])) << i;
    EXPECT_EQ(entries[i].source_type, std::get<1>(expected[i])) << i;
    EXPECT_EQ(entries[i].source, std::get<2>(expected[i])) << i;
  }
  // The entry keeps the line's own text, trimmed but not resolved, beside the absolute path in its
  // source. Messages and later preparations refer to the line as the user wrote it.
  EXPECT_EQ(entries[1].line, "rekaman/sidang 1.mp4");
  // What remains in the settings once the source key is taken out. ordered_json compares objects
  // with their order, so the expected keys have to stand in the order in which the line gives
  // them.
  EXPECT_EQ(entries[2].settings, (Json{{"language", "id"}, {"srt", false}}));
  // A manifest's output folder is taken from the list's folder, like its files.
  EXPECT_EQ(entries[3].settings["output"], path_utf8(kListFolder / "hasil"));
}

// Speaker labels as a line or the command line gives them; jobs without them keep the settings
// (and so the keys) they had before labels existed.
TEST(JobList, SpeakerLabelsAreASettingOnlyWhenAskedFor) {
  // The setting as given and the code the options should end with. Letter case does not matter,
  // and the number 3 and the text "3" mean the same. An explicit "off" has to be indistinguishable
  // from no setting at all, otherwise it would give the job another key than its older record.
  const struct {
    Json settings;
    std::string code;
  } cases[] = {{Json::object(), "off"},
               {{{"speakers", "auto"}}, "auto"},
               {{{"speakers", "AUTO"}}, "auto"},
               {{{"speakers", 3}}, "3"},
               {{{"speakers", "off"}}, "off"}};
  // Goes there and back: apply_settings reads the value into the options, and settings_of must
  // then write "speakers" for the cases that are not "off" and leave it out for the two that are.
  for (const auto& c : cases) {
    ProcessOptions options{"url", "https://a.id", "/keluaran"};
    apply_settings(options, c.settings);
    EXPECT_EQ(options.speaker_labels, c.code) << c.settings;
    EXPECT_EQ(settings_of(options).contains("speakers"), c.code != "off") << c.settings;
  }
  // The command line hands the value on as text, "2" and not the number 2; turning it into a
  // setting is left to apply_settings, which accepts both.
  EXPECT_EQ(parse_command_line({"run", "arsip", "--input", "l.txt", "--speakers", "2"}).settings,
            (Json{{"speakers", "2"}}));
}

// The transcription mode as a line, the command line and the window's default give it; jobs in
// the default mode keep the settings (and so the keys) they had before the mode existed.
TEST(JobList, TranscriptionModeIsASettingOnlyWhenNotTheDefault) {
  // The same contract as for speaker labels, with "accurate" as the value that is left out of the
  // record. Naming the default explicitly must leave no trace, or a job prepared before the
  // setting existed would look like other work and run again.
  const struct {
    Json settings;
    std::string code;
  } cases[] = {{Json::object(), "accurate"},
               {{{"transcription", "fast"}}, "fast"},
               {{{"transcription", "FAST"}}, "fast"},
               {{{"transcription", "accurate"}}, "accurate"}};
  for (const auto& c : cases) {
    ProcessOptions options{"url", "https://a.id", "/keluaran"};
    apply_settings(options, c.settings);
    EXPECT_EQ(options.transcription_mode, c.code) << c.settings;
    EXPECT_EQ(settings_of(options).contains("transcription"), c.code != "accurate") << c.settings;
  }
  // Pins the default of a plain ProcessOptions. The omission tested above rests on it: a record
  // without "transcription" is read back as this value, so changing the default would silently
  // change what old records mean.
  EXPECT_EQ(ProcessOptions{}.transcription_mode, "accurate");
  EXPECT_EQ(parse_command_line({"run", "arsip", "--input", "l.txt", "--transcription", "fast"}).settings,
            (Json{{"transcription", "fast"}}));
  ProcessOptions options{"url", "https://a.id", "/keluaran"};
  // An unknown mode is refused while the settings are applied, not replaced by the default. The
  // exception is the one that reading a list reports with its line number.
  EXPECT_THROW(apply_settings(options, Json{{"transcription", "kilat"}}), BatchInputError);
}

// One list that must be refused. `name` becomes part of the test's name, so it may hold just
// letters, digits and underscores and must be unique in the table. `content` is a std::string
// because one case holds a NUL character, and `message` is a part of the expected text, not the
// whole.
struct ListFault {
  const char* name;
  std::string content;
  std::string message;
};

class ListFaults : public ::testing::TestWithParam<ListFault> {};

// Reading alone must find the fault: nothing is prepared, no site is asked and no folder is
// written. The line number in the message is part of what is checked.
TEST_P(ListFaults, NameTheLineOfTheFault) {
  EXPECT_THAT(error_of([&] { read_job_list(GetParam().content, kListFolder); }), HasSubstr(GetParam().message))
      << GetParam().content;
}

// Some rows depend on exact bytes. The NUL case passes its length, 15 for the first line with its
// break and 19 for the second, 34 in all, because a plain literal would end at the NUL. In the
// UTF-8 case 0x28 cannot follow 0xC3, as a continuation byte lies between 0x80 and 0xBF. One byte
// order mark is accepted at the start of a list, so the case with two has one left over. The long
// line is 13 bytes of address plus 9000, hence 9013.
INSTANTIATE_TEST_SUITE_P(
    JobList, ListFaults,
    ::testing::ValuesIn(std::vector<ListFault>{
        {"ALineThatIsNotJson", "https://a.id/1\n{\"url\": \"https://a.id/2\"\n", "Baris 2: bukan objek JSON yang sah."},
        {"NoUrlOrFile", "{\"language\": \"id\"}", "Baris 1: tidak ada \"url\" atau \"file\"."},
        {"BothUrlAndFile", "{\"url\": \"https://a.id\", \"file\": \"b.mp4\"}", "Baris 1: hanya satu dari"},
        {"AUrlThatIsNoText", "{\"url\": 7}", "Baris 1: \"url\" harus berupa teks"},
        {"AnUnknownSetting", "{\"url\": \"https://a.id\", \"speed\": 2}",
         "Baris 1: Pengaturan \"speed\" tidak dikenal."},
        {"AYesNoSettingThatIsText", "{\"url\": \"https://a.id\", \"srt\": \"ya\"}",
         "Baris 1: Pengaturan \"srt\" harus true atau false."},
        {"AnUnknownLanguage", "\n\n{\"url\": \"https://a.id\", \"language\": \"klingon\"}",
         "Baris 3: Nilai \"klingon\" untuk \"language\" tidak dikenal"},
        {"AnUnknownDevice", "{\"url\": \"https://a.id\", \"device\": \"tpu\"}",
         "Baris 1: Nilai \"tpu\" untuk \"device\" tidak dikenal"},
        {"ASpeakerCountOutOfRange", "{\"url\": \"https://a.id\", \"speakers\": 9}",
         "Baris 1: Nilai \"9\" untuk \"speakers\" tidak dikenal (pilihan: off, auto, 2, 3, 4, 5, 6)."},
        {"ASpeakerCountThatIsABoolean", "{\"url\": \"https://a.id\", \"speakers\": true}",
         "Baris 1: Pengaturan \"speakers\" harus berupa teks"},
        // A model is known by the engine, a hub's repository or a folder that exists.
        {"AnUnknownModel", "\n{\"url\": \"https://a.id\", \"model\": \"raksasa\"}",
         "Baris 2: Model Whisper \"raksasa\" tidak dikenal (pilihan: tiny, base, small, medium, large-v3, turbo, "},
        {"AModelFolderThatIsNotThere", "{\"url\": \"https://a.id\", \"model\": \"/tidak/ada/model\"}",
         "Baris 1: Folder model Whisper tidak ditemukan: /tidak/ada/model"},
        {"ARelativeModelFolderThatIsNotThere", "{\"url\": \"https://a.id\", \"model\": \"./model-saya\"}",
         "Baris 1: Folder model Whisper tidak ditemukan: ./model-saya"},
        {"ALineThatIsNotUtf8", "https://a.id/\xC3\x28\n", "Baris 1: bukan teks UTF-8."},
        {"OnlyComments", "# hanya komentar\n\n", "Daftar tidak berisi tautan atau file."},
        // Lines no link or path holds: refused at preparation, never run as a local file.
        {"ANulCharacter", std::string("https://a.id/1\nrekaman\0sidang.mp4\n", 34),
         "Baris 2: berisi karakter kendali (U+0000)."},
        {"AnEscapeCharacter", "https://a.id/1\x1b[2J\n", "Baris 1: berisi karakter kendali (U+001B)."},
        {"AC1ControlCharacter", "https://a.id/\xC2\x85x\n", "Baris 1: berisi karakter kendali (U+0085)."},
        {"ADoubleByteOrderMark", "\xEF\xBB\xBF\xEF\xBB\xBFhttps://a.id/1\n",
         "Baris 1: berisi tanda urutan bita (U+FEFF)"},
        {"AJsonArray", "[{\"url\": \"https://a.id/1\"}]\n", "Baris 1: larik JSON tidak diterima"},
        {"ALineTooLong", "https://a.id/" + std::string(9000, 'a') + "\n",
         "Baris 1: terlalu panjang (9013 bita; paling banyak 8192)."},
    }),
    [](const ::testing::TestParamInfo<ListFault>& info) { return std::string(info.param.name); });

// A list that cannot be read says why: a folder given for the list, a name that is not there.
TEST(JobList, AModelIsAnEngineNameARepositoryOrAFolderThatExists) {
  // The folder really has to be there: a model given as a path is checked on disk while the
  // settings are applied, as the refused folders in the table above show.
  TempDir folder;
  std::filesystem::create_directories(folder.path() / "model-saya");
  const std::string absolute = (folder.path() / "model-saya").string();
  // Normalises by text alone, without touching the disk or following links, and gives the UTF-8
  // form that the options hold.
  const auto normal = [](const std::string& path) { return path_utf8(std::filesystem::path(path).lexically_normal()); };
  // Given value on the left, kept value on the right. Names and repositories stay as they are,
  // even with a slash in them, while a path is normalised: "model-saya/../model-saya" collapses to
  // the folder itself, and a trailing slash survives because lexically_normal keeps it. Without
  // this, two spellings of one folder would count as different settings.
  const std::string cases[][2] = {
      {"base", "base"},
      {"tiny.en", "tiny.en"},
      {"distil-large-v3", "distil-large-v3"},
      {"Systran/faster-whisper-small", "Systran/faster-whisper-small"},
      {absolute + "/", normal(absolute + "/")},
      {absolute + "/../model-saya", normal(absolute)},
  };
  for (const auto& [given, kept] : cases) {
    ProcessOptions options;
    apply_settings(options, Json{{"model", given}});
    EXPECT_EQ(options.whisper_model, kept) << given;
  }
}

TEST(JobList, AListThatCannotBeReadSaysWhy) {
  TempDir place;
  const BatchFolder folder(place / "batch");
  // Prepares with no settings, no link reader and no log. The list is the first thing that can
  // fail, so these empty functions are not reached; a call to one would surface as
  // std::bad_function_call, which error_of does not catch.
  const auto prepare = [&](const std::filesystem::path& list) {
    return error_of([&] { prepare_batch(folder, list, Json::object(), Politeness{}, {}, {}); });
  };
  EXPECT_EQ(prepare(place.path()), "Daftar adalah sebuah folder, bukan file: " + path_for_display(place.path()));
  EXPECT_EQ(prepare(place / "tidak-ada.txt"),
            "Daftar tidak dapat dibaca (tidak ditemukan): " + path_for_display(place / "tidak-ada.txt"));
}

// A site of a few links: "kanal" is a channel of three videos, "rusak" cannot be listed, "kosong" is
// an empty playlist, every other link is one video. Counts what is asked.
struct FakeSite {
  // The links the reader was asked to list, in order. Tests clear it between steps to see what one
  // preparation asked by itself.
  std::vector<std::string> asked;
  // The returned reader holds a pointer to this object, so the site must outlive it. A temporary
  // site inside a call's arguments is enough when the reader is not kept, since the temporary
  // lives until the whole expression ends.
  LinkReader reader() {
    LinkReader reader;
    // The channel's videos come back as v3, v1, v2, which is neither sorted nor reversed, so a
    // change of their order on the way to the jobs shows up. An ordinary link answers with itself,
    // the form by which a single video is recognised.
    reader.list_playlist = [this](const std::string& url, const ProcessOptions&) -> std::vector<std::string> {
      asked.push_back(url);
      if (url == "https://a.id/kanal") return {"https://a.id/v3", "https://a.id/v1", "https://a.id/v2"};
      if (url == "https://a.id/rusak") throw std::runtime_error("ERROR: HTTP Error 404");
      if (url == "https://a.id/kosong") return {};
      return {url};
    };
    return reader;
  }
};

// A preparation again without settings keeps the first one's; one with other settings says
// what changed and sets the old jobs aside, without blaming lines that are all still there.
TEST(JobList, PreparingAgainKeepsTheSettingsOrSaysWhatChanged) {
  TempDir place;
  const BatchFolder folder(place / "batch");
  write_bytes(place / "daftar.txt", "https://a.id/1\nhttps://a.id/2\n");
  std::vector<std::string> notes;
  // Runs one preparation on the same batch folder and the same list. The notes are cleared first,
  // so each step sees its own messages and not those of the step before.
  const auto prepare = [&](const Json& settings) {
    notes.clear();
    return prepare_batch(folder, place / "daftar.txt", settings, Politeness{}, FakeSite().reader(),
                         [&](const std::string& note) { notes.push_back(note); });
  };
  // The steps build on each other and cannot be reordered. The first makes two jobs; repeating it
  // without settings changes nothing. Changing the model makes two new jobs and keeps the two old
  // ones as removed, four in all with two set aside. Repeating that gives four again but sets none
  // aside, because the old ones already are.
  const struct {
    const char* name;
    Json settings;
    size_t jobs, set_aside;
    std::string model, note;
  } steps[] = {
      {"first", {{"model", "base"}, {"srt", false}}, 2, 0, "base", ""},
      {"again without settings", Json::object(), 2, 0, "base", ""},
      {"one setting changed",
       {{"model", "small"}},
       4,
       2,
       "small",
       "Pengaturan berbeda dari persiapan sebelumnya (model: base → small): 2 tugas baru dibuat; tugas lama "
       "ditandai dihapus."},
      {"the same setting again", {{"model", "small"}}, 4, 0, "small", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const Preparation prepared = prepare(step.settings);
    EXPECT_EQ(prepared.jobs.size(), step.jobs);
    EXPECT_EQ(prepared.set_aside, step.set_aside);
    // Jobs that are not marked removed. This stays 2 through all the steps, as the list has two
    // lines, even when the folder holds four jobs.
    EXPECT_EQ(listed_jobs(prepared.jobs), 2u);
    for (const BatchJob& job : prepared.jobs) {
      // Jobs set aside keep the settings they were made with, so the old model in them is right
      // and they are left out of the check.
      if (job.removed) continue;
      EXPECT_EQ(job.options.whisper_model, step.model);
      // Just the first step says "srt": false. The third names the model alone, so a false here
      // shows that new settings are laid over the earlier ones instead of replacing them as a
      // whole.
      EXPECT_FALSE(job.options.save_srt) << "kept from the first preparation";
    }
    if (step.note.empty()) {
      EXPECT_THAT(notes, Not(::testing::Contains(HasSubstr("Pengaturan berbeda"))));
    } else {
      EXPECT_THAT(notes, ::testing::Contains(step.note));
    }
  }
}

// The jobs' sources in their stored order, with "-" before a removed one, so that one list of
// strings shows order, content and removal together.
std::vector<std::string> sources_of(const std::vector<BatchJob>& jobs) {
  std::vector<std::string> sources;
  for (const BatchJob& job : jobs) sources.push_back((job.removed ? "-" : "") + job.options.source_value);
  return sources;
}

// Defaults for expanding a list without a batch folder. The output folder is a fixed absolute path
// that nothing writes to, since expansion only makes job records.
ProcessOptions list_defaults() {
  ProcessOptions defaults;
  defaults.output_dir = "/keluaran";
  return defaults;
}

TEST(JobList, PlaylistsExpandInTheSitesOrder) {
  const std::vector<ListEntry> entries = read_job_list(
      "https://a.id/video\nhttps://a.id/kanal\nhttps://a.id/rusak\nhttps://a.id/kosong\nhttps://a.id/akhir\n",
      kListFolder);
  FakeSite site;
  LinkReader reader = site.reader();
  std::vector<std::string> log;
  // Five lines become six jobs: the channel gives three, the playlist without videos none and the
  // others one each. The failing link must not stop the rest of the list.
  const std::vector<BatchJob> jobs =
      expand_jobs(entries, list_defaults(), {}, reader, [&](const std::string& m) { log.push_back(m); });
  // A link that cannot be listed stays one job (it fails on its own); an empty playlist makes none.
  EXPECT_THAT(sources_of(jobs), ElementsAre("https://a.id/video", "https://a.id/v3", "https://a.id/v1",
                                            "https://a.id/v2", "https://a.id/rusak", "https://a.id/akhir"));
  // On a first expansion the index is the position. Results, logs and claims are filed under this
  // number, which is why later preparations may not renumber.
  for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(jobs[i].index, static_cast<int>(i));
  // A video from a playlist remembers the line it came from, not its own link. Matching by that
  // line is what lets a later preparation find all the jobs of a playlist without listing it
  // again.
  EXPECT_EQ(jobs[2].line, "https://a.id/kanal");
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("daftar putar kosong")));
}

TEST(JobList, EveryUnchangedLineKeepsItsJobsWhateverMovesAroundIt) {
  const std::string base = "https://a.id/a\nhttps://a.id/kanal\nhttps://a.id/b\n";
  // Each case is prepared on top of the same five jobs. `sources` is the stored order, not the new
  // list's: old jobs keep their places, new ones are appended and a vanished line leaves a "-"
  // behind. With "baru" placed on top of the list, its job still comes last, at index 5. `asked`
  // shows that unchanged lines cost no request; just with another model are all three lines asked
  // again.
  const struct {
    const char* name;
    std::string list;
    std::string model;  // the whole batch's model when prepared again
    std::vector<std::string> sources;
    std::vector<std::string> asked;
  } cases[] = {
      {"the same list",
       base,
       "",
       {"https://a.id/a", "https://a.id/v3", "https://a.id/v1", "https://a.id/v2", "https://a.id/b"},
       {}},
      {"a new line on top",
       "https://a.id/baru\n" + base,
       "",
       {"https://a.id/a", "https://a.id/v3", "https://a.id/v1", "https://a.id/v2", "https://a.id/b",
        "https://a.id/baru"},
       {"https://a.id/baru"}},
      {"the first line deleted, the rest reordered",
       "https://a.id/b\nhttps://a.id/kanal\n",
       "",
       {"-https://a.id/a", "https://a.id/v3", "https://a.id/v1", "https://a.id/v2", "https://a.id/b"},
       {}},
      {"a line changed",
       "https://a.id/a\nhttps://a.id/kanal\nhttps://a.id/c\n",
       "",
       {"https://a.id/a", "https://a.id/v3", "https://a.id/v1", "https://a.id/v2", "-https://a.id/b", "https://a.id/c"},
       {"https://a.id/c"}},
      {"a line twice",
       base + "https://a.id/a\n",
       "",
       {"https://a.id/a", "https://a.id/v3", "https://a.id/v1", "https://a.id/v2", "https://a.id/b"},
       {}},
      {"other settings are other work",
       base,
       "base",
       {"-https://a.id/a", "-https://a.id/v3", "-https://a.id/v1", "-https://a.id/v2", "-https://a.id/b",
        "https://a.id/a", "https://a.id/v3", "https://a.id/v1", "https://a.id/v2", "https://a.id/b"},
       {"https://a.id/a", "https://a.id/kanal", "https://a.id/b"}},
  };
  FakeSite site;
  LinkReader reader = site.reader();
  // The first preparation, with no earlier jobs: indices 0 to 4 for a, v3, v1, v2 and b. The loop
  // passes it unchanged to each case, so the cases do not influence one another.
  const std::vector<BatchJob> first =
      expand_jobs(read_job_list(base, kListFolder), list_defaults(), {}, reader, [](const std::string&) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.asked.clear();
    ProcessOptions defaults = list_defaults();
    if (!c.model.empty()) defaults.whisper_model = c.model;
    std::vector<std::string> log;
    const std::vector<BatchJob> again = expand_jobs(read_job_list(c.list, kListFolder), defaults, first, reader,
                                                    [&](const std::string& m) { log.push_back(m); });
    EXPECT_EQ(sources_of(again), c.sources);
    EXPECT_EQ(site.asked, c.asked);
    // Whatever happened to the list, the first five records must be the same at the same index, or
    // finished results would be matched with other jobs. This holds for removed jobs as well: the
    // mark is not part of what job_to_json writes, so setting a job aside does not alter its
    // record.
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(job_to_json(again[i]), job_to_json(first[i])) << i;
    if (std::string(c.name) == "a line twice") {
      EXPECT_THAT(log, ElementsAre("Baris 4 sama dengan baris 1; dilewati."));
    }
  }

  // A removed line that comes back is its old jobs again, not new ones.
  const std::vector<BatchJob> without = expand_jobs(read_job_list("https://a.id/b\n", kListFolder), list_defaults(),
                                                    first, reader, [](const std::string&) {});
  // Starts from the state in which a and the channel's three videos were set aside. Adding the
  // lines again must clear the marks and bring back the same places, so results finished before
  // the removal count once more.
  const std::vector<BatchJob> back =
      expand_jobs(read_job_list(base, kListFolder), list_defaults(), without, reader, [](const std::string&) {});
  EXPECT_EQ(sources_of(back), sources_of(first));
}

TEST(JobList, OnlyLinksThatMayBeListsAreAskedAndWhatWasLearntIsKept) {
  // One link for each answer: v9 is told to be a video, kanal a playlist and tanya may be either,
  // while dikenal is already known from an earlier, interrupted preparation.
  const std::string list = "https://a.id/v9\nhttps://a.id/kanal\nhttps://a.id/tanya\nhttps://a.id/dikenal\n";
  FakeSite site;
  LinkReader reader = site.reader();
  std::vector<std::string> classified;
  // Classifies links without listing them. What it is given is recorded, to show that a remembered
  // link is not even classified.
  reader.return_types = [&](const std::vector<std::string>& urls) {
    classified = urls;
    return std::vector<std::string>{"video", "playlist", "any", "video"};
  };
  const ProcessOptions defaults = list_defaults();
  // A stopped preparation had listed this one already.
  reader.remembered[line_key("https://a.id/dikenal", [&] {
    ProcessOptions options = defaults;
    options.source_type = "url";
    options.source_value = "https://a.id/dikenal";
    return options;
  }())] = {"https://a.id/d1", "https://a.id/d2"};
  // Notes what the expansion wants to keep for a preparation that continues after a stop. The key
  // starts with the link and a line break, so cutting at the first break leaves the link for a
  // readable comparison.
  std::vector<std::string> remembered;
  reader.remember = [&](const std::string& key, const std::vector<std::string>& links) {
    remembered.push_back(key.substr(0, key.find('\n')) + " → " + std::to_string(links.size()));
  };
  std::vector<std::pair<size_t, size_t>> progress;
  // Progress as pairs of links asked and links to ask. The total counts the listings that are
  // really needed: of the four lines, v9 is known to be a video and dikenal is remembered, so it
  // runs from (0, 2) to (2, 2).
  reader.progress = [&](size_t asked, size_t total) { progress.emplace_back(asked, total); };

  const std::vector<BatchJob> jobs =
      expand_jobs(read_job_list(list, kListFolder), defaults, {}, reader, [](const std::string&) {});
  EXPECT_THAT(classified, ElementsAre("https://a.id/v9", "https://a.id/kanal", "https://a.id/tanya"));
  // A video is taken as one job without a request, while "playlist" and "any" both lead to a
  // listing, since a link that may be a list has to be asked. The one that turns out to be a
  // single video is remembered as well, with one link.
  EXPECT_THAT(site.asked, ElementsAre("https://a.id/kanal", "https://a.id/tanya"));
  EXPECT_THAT(remembered, ElementsAre("https://a.id/kanal → 3", "https://a.id/tanya → 1"));
  EXPECT_THAT(sources_of(jobs), ElementsAre("https://a.id/v9", "https://a.id/v3", "https://a.id/v1", "https://a.id/v2",
                                            "https://a.id/tanya", "https://a.id/d1", "https://a.id/d2"));
  EXPECT_EQ(progress.front(), std::make_pair(size_t{0}, size_t{2}));
  EXPECT_EQ(progress.back(), std::make_pair(size_t{2}, size_t{2}));

  // An extractor that cannot tell: every link is asked, and the log says why.
  site.asked.clear();
  // Emptied so that dikenal has to be asked too. Together with a classifier that fails, all four
  // links are then listed: failing to classify costs requests but must not lose a line.
  reader.remembered.clear();
  reader.return_types = [](const std::vector<std::string>&) -> std::vector<std::string> {
    throw std::runtime_error("host mati");
  };
  std::vector<std::string> log;
  expand_jobs(read_job_list(list, kListFolder), defaults, {}, reader, [&](const std::string& m) { log.push_back(m); });
  EXPECT_EQ(site.asked.size(), 4u);
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("host mati")));
}

class Resume : public ::testing::Test {
 protected:
  // A job with index 0 and no line text, where just the source differs between calls. Tests that
  // need several jobs at once set the indices themselves.
  BatchJob job(const std::string& source) {
    BatchJob j;
    j.options.source_type = "url";
    j.options.source_value = source;
    j.options.output_dir = folder.path() / "out";
    return j;
  }
  // Declared before `batch`, whose initialiser uses its path; members are built in the order of
  // their declaration, and the folder is also removed last.
  TempDir folder;
  BatchFolder batch{folder.path() / "batch"};
};

TEST_F(Resume, OnlyADoneResultOfTheSameWorkIsSkipped) {
  // The job that asks whether it has to run. The variants below each differ from it in one
  // property, so a failing case points to the property that was compared wrongly.
  const BatchJob mine = job("https://a.id/1");
  BatchJob other_source = job("https://a.id/2");
  BatchJob other_model = mine;
  other_model.options.whisper_model = "medium";
  BatchJob other_line = mine;  // the line's text alone does not make other work
  other_line.line = "  https://a.id/1";
  // A result lets a job be skipped when two things hold: its status is "done" and the job recorded
  // in it is the same work. Source and model belong to the work, the line's text does not. A
  // result that cannot prove both, without its job or with a number for a status, leads to a run,
  // since repeating work is cheaper than leaving out a transcript.
  const struct {
    const char* name;
    std::optional<Json> result;
    bool runs;
  } cases[] = {
      {"never ran", std::nullopt, true},
      {"running", Json{{"status", "running"}, {"job", job_to_json(mine)}}, true},
      {"failed", Json{{"status", "failed"}, {"job", job_to_json(mine)}}, true},
      {"cancelled", Json{{"status", "cancelled"}, {"job", job_to_json(mine)}}, true},
      {"done", Json{{"status", "done"}, {"job", job_to_json(mine)}}, false},
      {"done, other line text", Json{{"status", "done"}, {"job", job_to_json(other_line)}}, false},
      {"done for another source", Json{{"status", "done"}, {"job", job_to_json(other_source)}}, true},
      {"done with another model", Json{{"status", "done"}, {"job", job_to_json(other_model)}}, true},
      {"done without its job", Json{{"status", "done"}}, true},
      {"status of the wrong type", Json{{"status", 1}, {"job", job_to_json(mine)}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_run(mine, c.result ? std::optional<JobResult>(JobResult(*c.result)) : std::nullopt), c.runs)
        << c.name;
}

TEST_F(Resume, ResultFilesSurviveARoundTripAndADamagedOneCountsAsMissing) {
  std::vector<BatchJob> jobs = {job("https://a.id/1"), job("https://a.id/2"), job("https://a.id/3")};
  for (int i = 0; i < 3; ++i) jobs[i].index = i;
  // The politeness is stored with the jobs, so a runner started later, perhaps on another
  // computer, reads the same limits. The values 3 and 7 are read back just below.
  batch.write_jobs(jobs, Politeness{3, 7});
  EXPECT_EQ(batch.read_jobs().size(), 3u);
  EXPECT_EQ(batch.read_politeness().site_requests, 3);
  EXPECT_EQ(batch.read_politeness().retry_wait_seconds, 7);
  batch.write_result(
      0, JobResult(Json{{"status", "done"}, {"job", job_to_json(jobs[0])}, {"files", {{"docx", "/out/a.docx"}}}}));
  // Cut in the middle of a string, so it is not valid JSON. The job has to count as never run
  // instead of stopping the whole batch with a parse error.
  write_bytes(batch.result_file(1), "{\"status\": \"do");  // a result cut by a crash of another program
  // A finished result under index 2 that belongs to another source. The index alone must not be
  // believed: job 2 stays pending, and the status shows it so as well.
  batch.write_result(2, JobResult(Json{{"status", "done"}, {"job", job_to_json(job("https://a.id/lama"))}}));
  EXPECT_THAT(pending_jobs(batch, jobs), ElementsAre(1, 2));

  const Json status = status_record(batch);
  EXPECT_EQ(status["jobs"][0]["status"], "done");
  EXPECT_EQ(status["jobs"][1]["status"], "pending");
  EXPECT_EQ(status["jobs"][2]["status"], "pending") << "a result of other work is not this job's";
  EXPECT_THAT(status_table(status), HasSubstr("Jumlah: 3 tugas, 1 selesai, 2 belum."));

  // Two different refusals: a folder without a job list was never prepared, while the list written
  // next is valid JSON whose job lacks its fields and counts as damaged. Each message leads the
  // user to another remedy.
  EXPECT_THAT(error_of([&] { BatchFolder(folder.path() / "kosong").read_jobs(); }), HasSubstr("belum disiapkan"));
  write_bytes(batch.jobs_file(), "{\"jobs\": [{\"index\": 0}]}");
  EXPECT_THAT(error_of([&] { batch.read_jobs(); }), HasSubstr("Daftar tugas batch rusak"));
}

// A claim file as another runner left it.
void leave_claim(const BatchFolder& folder, int index, const std::string& host, long long pid,
                 std::chrono::minutes age) {
  // The name has to match the one the claims themselves use, five digits with leading zeros: index
  // 3 gives "job-00003.claim".
  char name[32];
  std::snprintf(name, sizeof name, "job-%05d.claim", index);
  const std::filesystem::path file = folder.root() / "claims" / name;
  std::filesystem::create_directories(file.parent_path());
  write_bytes(file, Json{{"host", host}, {"pid", pid}}.dump());
  // The file's time of last change stands for the last renewal by its holder, so dating it back
  // plays a runner that has been silent for `age`. It must follow the write, which sets the time
  // to now.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

// A batch folder as the first version wrote it (format 1: indices by position, no "removed").
TEST_F(Resume, AFolderOfTheFirstFormatResumesAndKeepsItsIndicesWhenPreparedAgain) {
  // Written by hand instead of through write_jobs, which would produce the present format. The
  // file therefore holds "format": 1 and no "removed" mark, and that absence has to be read as
  // false.
  std::vector<BatchJob> jobs = {job("https://a.id/1"), job("https://a.id/2")};
  Json old = {
      {"format", 1}, {"politeness", {{"site_requests", 2}, {"retry_wait_seconds", 30}}}, {"jobs", Json::array()}};
  for (int i = 0; i < 2; ++i) {
    jobs[i].index = i;
    jobs[i].line = jobs[i].options.source_value;
    jobs[i].line_number = i + 1;
    old["jobs"].push_back(job_to_json(jobs[i]));
  }
  // write_bytes creates no folders, and no result has been written through the batch that would
  // have made this one.
  std::filesystem::create_directories(batch.root() / "results");
  write_bytes(batch.jobs_file(), old.dump(2));
  write_bytes(
      batch.result_file(0),
      Json{{"index", 0}, {"status", "done"}, {"job", job_to_json(jobs[0])}, {"files", {{"docx", "/a.docx"}}}}.dump());
  const std::vector<BatchJob> read = batch.read_jobs();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_FALSE(read[0].removed);
  // Job 0 is skipped thanks to its old result, so the key worked out today still matches the
  // record of the first format.
  EXPECT_THAT(pending_jobs(batch, read), ElementsAre(1));

  FakeSite site;
  LinkReader reader = site.reader();
  ProcessOptions defaults;
  defaults.output_dir = folder.path() / "out";
  // The new list drops the first link and puts another one on top. Job 0 stays as removed, the
  // second link keeps index 1 and the new one gets 2, although it is the first line now.
  const std::vector<BatchJob> again = expand_jobs(read_job_list("https://a.id/baru\nhttps://a.id/2\n", kListFolder),
                                                  defaults, read, reader, [](const std::string&) {});
  EXPECT_THAT(sources_of(again), ElementsAre("-https://a.id/1", "https://a.id/2", "https://a.id/baru"));
}

TEST_F(Resume, OneRunnerHoldsAJobAndAClaimWhoseRunnerIsGoneIsTakenOver) {
  // A process number above the largest one Linux gives out, so it stands for a runner on this
  // computer that has ended.
  constexpr long long kNoSuchProcess = 2000000000;
  const std::string here = QSysInfo::machineHostName().toStdString();
  using State = ClaimHolder::State;
  // On this computer the process decides and the age does not: a live one holds its claim after 30
  // minutes, a dead one loses it at once. A process elsewhere cannot be looked up, so the time
  // since its last renewal decides: 3 minutes is alive, 11 is abandoned. Taking over by request
  // turns a live claim elsewhere into ours, though its state beforehand is still seen as
  // elsewhere.
  const struct {
    const char* name;
    std::string host;
    long long pid;
    std::chrono::minutes age;
    bool take_over;
    State seen;
    bool taken;
  } cases[] = {
      {"no claim", "", 0, std::chrono::minutes(0), false, State::none, true},
      {"a live process here", here, static_cast<long long>(QCoreApplication::applicationPid()),
       std::chrono::minutes(30), false, State::here, false},
      {"a dead process here", here, kNoSuchProcess, std::chrono::minutes(0), false, State::abandoned, true},
      {"another computer, renewed lately", "simpul-7", 41, std::chrono::minutes(3), false, State::elsewhere, false},
      {"another computer, silent for long", "simpul-7", 41, std::chrono::minutes(11), false, State::abandoned, true},
      {"another computer, taken over", "simpul-7", 41, std::chrono::minutes(3), true, State::elsewhere, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    const BatchFolder folder(place / "batch");
    if (!c.host.empty()) leave_claim(folder, 3, c.host, c.pid, c.age);
    // Looking must not change anything: the state is read before take is called, and take then has
    // to come to the decision that fits it.
    EXPECT_EQ(claim_holder(folder, 3).state, c.seen);
    ClaimHolder holder;
    // Returns the claim, or null when somebody else holds the job, in which case `holder` names
    // them. The claim is declared after the temporary folder and so is released before the folder
    // is removed.
    const std::unique_ptr<JobClaim> claim = JobClaim::take(folder, 3, c.take_over, holder);
    EXPECT_EQ(claim != nullptr, c.taken);
    if (claim) {
      EXPECT_EQ(claim_holder(folder, 3).state, State::here);
      ClaimHolder second;
      // Asks with take_over set, and from the very process that holds the claim. Being the same
      // process gives no right to a second claim; otherwise two workers of one program could run
      // one job together.
      EXPECT_EQ(JobClaim::take(folder, 3, true, second), nullptr) << "a live claim of this computer is never taken";
      EXPECT_EQ(second.pid, static_cast<long long>(QCoreApplication::applicationPid()));
    } else {
      EXPECT_EQ(holder.host, c.host);
      EXPECT_EQ(holder.pid, c.pid);
    }
  }
  // Released when the job ends.
  ClaimHolder holder;
  { const auto claim = JobClaim::take(batch, 0, false, holder); }
  // The claim lived in the block above and was released by its destructor. The state is then none
  // rather than abandoned: the file is gone, not merely without a holder.
  EXPECT_EQ(claim_holder(batch, 0).state, State::none);
}

TEST_F(Resume, StatusTellsARunningJobFromOneWhoseRunnerIsGoneAndARemovedLine) {
  std::vector<BatchJob> jobs = {job("https://a.id/1"), job("https://a.id/2"), job("https://a.id/3"),
                                job("https://a.id/4")};
  for (int i = 0; i < 4; ++i) jobs[i].index = i;
  jobs[3].removed = true;
  batch.write_jobs(jobs, Politeness{});
  EXPECT_TRUE(batch.read_jobs()[3].removed);
  // A removed job has no result yet and would otherwise look pending; the mark alone keeps it from
  // being run.
  EXPECT_THAT(pending_jobs(batch, batch.read_jobs()), ElementsAre(0, 1, 2));
  // All three results say "running", so the differences in the status below can come from the
  // claims alone.
  for (int i = 0; i < 3; ++i)
    batch.write_result(i, JobResult(Json{{"status", "running"}, {"job", job_to_json(jobs[i])}}));
  ClaimHolder holder;
  // Kept in a variable until the end of the test, because the claim is released when the object
  // goes. A discarded return value would make job 0 look stopped.
  const auto mine = JobClaim::take(batch, 0, false, holder);  // this process runs job 0
  leave_claim(batch, 1, "simpul-7", 41, std::chrono::minutes(1));
  // job 2's worker was killed with its dispatcher: a result that says "running", nobody holding it.
  const Json status = status_record(batch);
  // The result and the claim are read together: "running" with a live holder stays running, here
  // or on another computer, and "running" without one becomes "stopped". The four jobs are thus
  // counted as 2 running, 1 stopped and 1 removed.
  EXPECT_EQ(status["jobs"][0]["status"], "running");
  EXPECT_EQ(status["jobs"][1]["status"], "running");
  EXPECT_EQ(status["jobs"][1]["runner"]["host"], "simpul-7");
  EXPECT_EQ(status["jobs"][2]["status"], "stopped");
  EXPECT_EQ(status["jobs"][3]["status"], "removed");
  const std::string table = status_table(status);
  EXPECT_THAT(table, HasSubstr("berjalan di simpul-7 (proses 41)"));
  EXPECT_THAT(table, HasSubstr("Jumlah: 4 tugas, 2 berjalan, 1 terhenti, 1 dihapus."));
}

TEST(WorkerProtocol, EveryLineIsClassified) {
  using Kind = WorkerLine::Kind;
  // The valid lines are made by the functions the worker itself uses, so writer and reader are
  // held to one form. The broken ones are typed out: "running" is a status but not an ending,
  // "selesai" is no status, progress lacks its message, and "claimed" must be true. A library may
  // print anything to the same stream, so a line of other text has to be classified and must not
  // throw.
  const struct {
    std::string line;
    Kind kind;
    std::string text;
  } cases[] = {
      {progress_line(RunStage::transcribe, 0.45, "Mentranskripsikan audio... 45%"), Kind::progress,
       "Mentranskripsikan audio... 45%"},
      {claimed_line(), Kind::claimed, ""},
      {elsewhere_line("simpul-7 (proses 41)"), Kind::elsewhere, "simpul-7 (proses 41)"},
      {done_before_line(), Kind::done_before, ""},
      {removed_line(), Kind::removed, ""},
      {outcome_line(JobStatus::failed, "Video tidak tersedia."), Kind::outcome, "Video tidak tersedia."},
      {outcome_line(JobStatus::cancelled, ""), Kind::outcome, ""},
      {"{\"outcome\": \"running\", \"detail\": \"x\"}", Kind::broken, ""},
      {"{\"outcome\": \"selesai\"}", Kind::broken, ""},
      {"{\"progress\": 0.5}", Kind::broken, ""},
      {"{\"claimed\": false}", Kind::broken, ""},
      {"[1, 2]", Kind::broken, ""},
      {"Traceback (most recent call last):", Kind::broken, ""},
      {"", Kind::broken, ""},
  };
  for (const auto& c : cases) {
    const WorkerLine read = read_worker_line(c.line);
    EXPECT_EQ(read.kind, c.kind) << c.line;
    EXPECT_EQ(read.text, c.text) << c.line;
  }
  // The table compares kind and text; these lines check the remaining fields, which have a meaning
  // just for their own kind of line.
  EXPECT_EQ(read_worker_line(outcome_line(JobStatus::cancelled, "")).status, JobStatus::cancelled);
  EXPECT_DOUBLE_EQ(read_worker_line(progress_line(RunStage::transcribe, 0.45, "x")).value, 0.45);
  EXPECT_EQ(read_worker_line(progress_line(RunStage::transcribe, 0.45, "x")).stage, RunStage::transcribe);
  // A stage is optional for the reader: without one the line is still progress and is shown as
  // starting, instead of being dropped as broken.
  EXPECT_EQ(read_worker_line("{\"progress\": 0.5, \"message\": \"x\"}").stage, RunStage::starting)
      << "a stage it does not know";
}

TEST(JobIndex, TheSchedulersVariableNamesExactlyOneJob) {
  // Stands in for the real environment, so the test neither depends on a scheduler nor alters the
  // process it runs in.
  const std::map<std::string, std::string> environment = {{"SLURM_ARRAY_TASK_ID", "4"},
                                                          {"AWS_BATCH_JOB_ARRAY_INDEX", "0"},
                                                          {"PBS_ARRAY_INDEX", "1"},
                                                          {"KOSONG", ""},
                                                          {"BUKAN", "4a"},
                                                          {"NEGATIF", "-1"}};
  // Tells a variable that is not set (nullopt) from one set to an empty text. Both end in the same
  // refusal, since an empty value must not be read as job 0.
  const EnvironmentLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The offset is subtracted from the value: 1 with offset 1 is job 0, while 0 with offset 1 gives
  // -1, which is refused and not wrapped or clamped. The batch has five jobs, so 4 is the last
  // valid index and 5 is refused. The number must fill the whole text: "4a" and " 2" are refused,
  // because running a wrong job unnoticed is worse than stopping.
  const struct {
    IndexRequest request;
    int index;  // -1: refused with `message`
    const char* message;
  } cases[] = {
      {{"3", std::nullopt, 0}, 3, ""},
      {{std::nullopt, "SLURM_ARRAY_TASK_ID", 0}, 4, ""},
      {{std::nullopt, "AWS_BATCH_JOB_ARRAY_INDEX", 0}, 0, ""},
      {{std::nullopt, "PBS_ARRAY_INDEX", 1}, 0, ""},  // a scheduler that counts from 1
      {{"5", std::nullopt, 0}, -1, "Tugas 5 tidak ada: batch ini berisi 5 tugas (0 sampai 4)."},
      {{std::nullopt, "AWS_BATCH_JOB_ARRAY_INDEX", 1}, -1, "Tugas -1 tidak ada"},
      {{std::nullopt, "NEGATIF", 0}, -1, "Tugas -1 tidak ada"},
      {{std::nullopt, "JOB_COMPLETION_INDEX", 0}, -1, "Variabel lingkungan JOB_COMPLETION_INDEX tidak diisi"},
      {{std::nullopt, "KOSONG", 0}, -1, "Variabel lingkungan KOSONG tidak diisi"},
      {{std::nullopt, "BUKAN", 0}, -1, "Nilai BUKAN bukan nomor tugas: \"4a\"."},
      {{" 2", std::nullopt, 0}, -1, "Nilai --index bukan nomor tugas"},
      {{"2", "SLURM_ARRAY_TASK_ID", 0}, -1, "tidak keduanya"},
      {{std::nullopt, std::nullopt, 0}, -1, "Nomor tugas tidak diberikan"},
  };
  for (const auto& c : cases) {
    if (c.index >= 0) {
      EXPECT_EQ(resolve_job_index(c.request, 5, lookup), c.index)
          << c.request.variable.value_or(c.request.index.value_or(""));
    } else {
      EXPECT_THAT(error_of([&] { resolve_job_index(c.request, 5, lookup); }), HasSubstr(c.message)) << c.message;
    }
  }
}

TEST(CommandLine, ReadsEveryForm) {
  // Mixes the two ways of giving a value, "--model=base" and "--language id", in one call, next to
  // flags without a value in their negative and positive forms.
  const CommandLine run = parse_command_line({"run", "arsip", "--input", "daftar.txt", "--model=base", "--language",
                                              "id", "--no-srt", "--raw-text", "--cookies", "firefox", "--workers", "3",
                                              "--site-requests", "1", "--retry-wait=5"});
  EXPECT_EQ(run.command, "run");
  EXPECT_EQ(*run.folder, std::filesystem::absolute("arsip").lexically_normal());
  // Flags arrive under the keys of the list's settings, yes/no flags as booleans, in the order
  // given. Workers and politeness are not among them: they steer the run, not the work, and so do
  // not enter a job's key.
  EXPECT_EQ(run.settings,
            (Json{{"model", "base"}, {"language", "id"}, {"srt", false}, {"raw_text", true}, {"cookies", "firefox"}}));
  EXPECT_EQ(run.workers, 3);
  EXPECT_EQ(run.politeness->site_requests, 1);
  EXPECT_EQ(run.politeness->retry_wait_seconds, 5);

  const CommandLine task =
      parse_command_line({"run", "arsip", "--index-from", "SLURM_ARRAY_TASK_ID", "--index-offset", "1"});
  // The variable's name is stored, not its value. Looking it up is the step of resolve_job_index,
  // tested above with the same offset rule.
  EXPECT_EQ(task.index.variable, "SLURM_ARRAY_TASK_ID");
  EXPECT_EQ(task.index.offset, 1);

  const CommandLine slurm =
      parse_command_line({"slurm", "arsip", "--parallel", "4", "--", "--partition=gpu", "--mem=8G"});
  EXPECT_EQ(slurm.parallel, 4);
  // What follows "--" is handed on untouched, although it looks like flags of this program; before
  // it, such words would be refused as unknown.
  EXPECT_THAT(slurm.sbatch_options, ElementsAre("--partition=gpu", "--mem=8G"));
}

// Each setting's row makes its flag, its key and its line of the help: a flag given on the
// command line arrives under its key, a job keeps it through its record, and the help names it.
TEST(CommandLine, EverySettingIsAFlagAKeyAndAHelpLine) {
  // Each value that is left out of the record at its default, such as the speaker labels and the
  // transcription mode, is set to something else here, so that settings_of has an entry for each
  // setting to be tried.
  ProcessOptions chosen;
  chosen.output_dir = std::filesystem::absolute("keluaran");
  chosen.whisper_model = "base";
  chosen.speaker_labels = "3";
  chosen.transcription_mode = "fast";
  chosen.cookie_browser = std::string(COOKIE_BROWSER_OPTIONS[3].label);
  chosen.save_raw_txt = true;
  const Json values = settings_of(chosen);
  const std::string help = usage_text();
  for (const Setting& setting : batch_settings()) {
    const std::string key(setting.key);
    // Fails for a setting that settings_of leaves out. A newly added setting that is omitted at
    // its default therefore needs a value in `chosen` above before this test can cover it.
    ASSERT_TRUE(values.contains(key)) << key;
    std::vector<std::string> arguments = {"run", "arsip", "--input", "daftar.txt"};
    // An empty value name marks a yes/no setting, which has two flags and takes no value. The flag
    // that says what the record holds is chosen, so true gives the plain form and false the "no"
    // form.
    if (setting.value_name.empty()) {
      arguments.push_back(values[key].get<bool>() ? setting.flag() : setting.no_flag());
    } else {
      arguments.push_back(setting.flag());
      // Text is passed without its JSON quotes; another type is written as JSON, which for a
      // number is just its digits.
      arguments.push_back(values[key].is_string() ? values[key].get<std::string>() : values[key].dump());
    }
    const CommandLine line = parse_command_line(arguments);
    EXPECT_EQ(line.settings, (Json{{key, values[key]}})) << setting.flag();
    // Starts from fresh options, so the value found afterwards can have come from the one flag
    // alone.
    ProcessOptions read;
    apply_settings(read, line.settings);
    EXPECT_EQ(settings_of(read)[key], values[key]) << key;
    // The help writes both forms of a yes/no flag at once: "--srt" loses its two dashes and
    // becomes "--[no-]srt".
    EXPECT_THAT(help, HasSubstr(setting.value_name.empty() ? "--[no-]" + setting.flag().substr(2) : setting.flag()));
  }
}

// A command line that must be refused, with a part of the message. `name` follows the same rule as
// in ListFault: letters, digits and underscores, unique in the table.
struct Refusal {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;
};

class CommandLineRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandLineRefusals, SayWhatCannotBeUsed) {
  EXPECT_THAT(error_of([&] { parse_command_line(GetParam().arguments); }), HasSubstr(GetParam().message));
}

// Most rows are a flag that exists but does not belong to the command, which has to be an error
// and not ignored: a user who gives --model without --input would otherwise believe that it took
// effect. The messages say what was found where that helps, as in "bukan 2." for two folders and
// "0" for the number of workers.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLineRefusals,
    ::testing::ValuesIn(std::vector<Refusal>{
        {"NoCommand", {}, "Perintah tidak diberikan."},
        {"AnUnknownCommand", {"transcribe", "x"}, "Perintah tidak dikenal: \"transcribe\"."},
        {"RunWithoutAFolder", {"run"}, "run memerlukan tepat satu folder batch."},
        {"RunWithTwoFolders", {"run", "a", "b"}, "bukan 2."},
        {"SettingsWithoutInput", {"run", "a", "--model", "base"}, "hanya berlaku bersama --input"},
        {"AnApiKeyFlag",
         {"run", "a", "--input", "l.txt", "--api-key", "sk-rahasia"},
         "API key tidak diterima dari baris perintah"},
        {"NoWorkers", {"run", "a", "--workers", "0"}, "--workers memerlukan bilangan bulat positif, bukan \"0\"."},
        {"WorkersWithAnIndex",
         {"run", "a", "--workers", "2", "--index", "1"},
         "--workers tidak dapat dipakai bersama --index"},
        {"InputWithoutAValue", {"run", "a", "--input"}, "--input memerlukan nilai."},
        {"AYesNoFlagWithAValue", {"run", "a", "--srt=ya"}, "--srt tidak menerima nilai."},
        {"AnUnknownFlag", {"run", "a", "--wat"}, "Pilihan tidak dikenal: --wat."},
        {"StatusWithInput", {"status", "a", "--input", "l.txt"}, "status hanya menerima folder batch dan --json."},
        {"StatusWithAnIndex", {"status", "a", "--index", "2"}, "status tidak menjalankan tugas"},
        {"PrefetchWithoutAModel", {"prefetch"}, "prefetch memerlukan --model NAMA."},
        {"PrepareWithoutInput", {"prepare", "a"}, "prepare memerlukan --input DAFTAR."},
        {"PrepareWithAnIndex", {"prepare", "a", "--input", "l.txt", "--index", "0"}, "prepare tidak menjalankan tugas"},
        {"StatusWithTakeOver", {"status", "a", "--take-over"}, "status hanya menerima folder batch dan --json."},
        {"RunWithJson", {"run", "a", "--json"}, "--json tidak berlaku untuk run."},
        {"UpdateExtractorWithAModel",
         {"update-extractor", "--model", "base"},
         "update-extractor hanya menerima --restore."},
        {"VersionWithAnArgument", {"--version", "x"}, "--version tidak menerima argumen lain."},
        {"PrefetchWithAFolder", {"prefetch", "x", "--model", "base"}, "prefetch tidak menerima argumen \"x\"."},
        {"RunWithTheSbatchSeparator", {"run", "a", "--", "--x"}, "Pilihan tidak dikenal: --."},
    }),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Slurm, ArrayHoldsThePendingJobsAndTheScriptRunsExactlyTheTasksJob) {
  // Neighbouring indices are joined, even just two of them: 0, 2, 3, 4, 7, 9, 10 becomes
  // "0,2-4,7,9-10". The limit on tasks at one time follows after "%", and 0 means no limit, so
  // nothing is appended. The gaps matter because just the pending jobs are submitted.
  const std::vector<std::tuple<std::vector<int>, int, std::string>> cases = {
      {{0, 1, 2, 3, 4, 5}, 2, "0-5%2"}, {{4}, 0, "4"}, {{0, 2, 3, 4, 7, 9, 10}, 3, "0,2-4,7,9-10%3"}};
  for (const auto& [indices, parallel, ranges] : cases) EXPECT_EQ(array_ranges(indices, parallel), ranges);

  // A folder with a quote, a space and a "%" stays one word for the shell and literal for Slurm.
  const std::filesystem::path folder = "/arsip/it's 100% rapat";
  // Inside single quotes the shell takes everything literally except the quote itself, which is
  // written by closing, adding an escaped quote and opening again. The "%" needs no care here, as
  // the script is read by the shell and not as a Slurm file pattern.
  EXPECT_EQ(
      slurm_script("/opt/serinota/bin/serinota-batch", folder),
      "#!/bin/sh\n# Written by serinota-batch: one task runs the job whose index Slurm gives it.\n"
      "exec '/opt/serinota/bin/serinota-batch' run '/arsip/it'\\''s 100% rapat' --index-from SLURM_ARRAY_TASK_ID\n");
  // The arguments go to sbatch as a list, so nothing is quoted for a shell. In --output a "%"
  // starts a pattern, hence "%%" for the folder's own and %A and %a for the array's job number and
  // the task's index. The user's options stand before the script, because sbatch passes whatever
  // comes after the script on to it.
  EXPECT_THAT(sbatch_arguments(folder, {1, 4}, 2, {"--time=1:00:00"}, folder / "serinota-batch.sbatch"),
              ElementsAre("--parsable", "--job-name=serinota-batch", "--array=1,4%2",
                          "--output=/arsip/it's 100%% rapat/logs/slurm-%A_%a.out", "--time=1:00:00",
                          path_utf8(folder / "serinota-batch.sbatch")));
}

TEST(Politeness, SitesAndRefusals) {
  const std::vector<std::pair<std::string, std::string>> sites = {
      {"https://www.YouTube.com/watch?v=1", "youtube.com"},
      {"http://127.0.0.1:8080/a.html", "127.0.0.1"},
      {"https://user:pw@m.facebook.com/x", "m.facebook.com"},
      {"http://[::1]:80/", "__1"},
      {"tiktok.com/@a", "tiktok.com"}};
  for (const auto& [url, site] : sites) EXPECT_EQ(site_of(url), site) << url;
  // Recognised by the number or by the words in any letter case, since extractors phrase the
  // answer differently. A 403 is another matter: waiting and trying again would not help there.
  EXPECT_TRUE(
      says_too_many_requests("ERROR: [youtube] x: Unable to download webpage: HTTP Error 429: Too Many Requests"));
  EXPECT_TRUE(says_too_many_requests("ERROR: too many requests, slow down"));
  EXPECT_FALSE(says_too_many_requests("ERROR: HTTP Error 403: Forbidden"));
}

// An extractor that answers after a pause, refusing the first `refusals` calls.
class BusySite : public VideoExtractor {
 public:
  explicit BusySite(int refusals) : refusals_(refusals) {}
  Json extract_info(const std::string&, const ExtractorSettings&) override {
    // Counts the callers that are inside at this moment; the highest count seen is what the test
    // compares with the number of slots.
    const int now = ++inside_;
    most_ = std::max(most_.load(), now);
    // Long enough for the calls of several threads to overlap. If the calls returned at once, they
    // would hardly meet, and a limit that does not work could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside_;
    // Comes after the caller has been counted out, so a refused call does not stay inside. With
    // `refusals` 2 the calls numbered 0 and 1 are refused and the third one answers.
    if (calls_++ < refusals_) throw std::runtime_error("ERROR: HTTP Error 429: Too Many Requests");
    return Json{{"title", "ok"}};
  }
  void download(const std::string&, const ExtractorSettings&) override {}
  Json extract_and_download(const std::string&, const ExtractorSettings&, const ProgressHook&) override { return {}; }
  std::filesystem::path prepare_filename(const Json&, const ExtractorSettings&) override { return {}; }
  void set_cancel_check(std::function<bool()>) override {}
  void end_session() override {}

  std::atomic<int> calls_{0};
  std::atomic<int> most_{0};

 private:
  int refusals_;
  std::atomic<int> inside_{0};
};

TEST(Politeness, ATooManyRequestsAnswerWaitsAndTriesAgainAndSlotsBoundTheRequests) {
  TempDir slot_folder;
  auto site = std::make_shared<BusySite>(2);
  std::vector<std::string> log;
  // One request at a time and no wait between tries, so the test does not really sleep for the
  // retries. Two refusals and one answer make three calls and two log lines.
  auto polite = make_polite_extractor(site, Politeness{1, 0}, slot_folder.path(),
                                      [&](const std::string& m) { log.push_back(m); });
  EXPECT_EQ(polite->extract_info("https://contoh.id/v", {})["title"], "ok");
  EXPECT_EQ(site->calls_.load(), 3);
  ASSERT_EQ(log.size(), 2u);
  // Written before the second try: the number names the try that comes next, and the total of four
  // includes the first.
  EXPECT_EQ(log[0],
            "Situs contoh.id menolak karena terlalu banyak permintaan (HTTP 429); mencoba lagi dalam 0 detik "
            "(percobaan 2 dari 4).");

  auto always = std::make_shared<BusySite>(100);
  // Has an empty log function, which must be tolerated, as the refusals are logged on the same
  // path.
  auto refused = make_polite_extractor(always, Politeness{1, 0}, slot_folder.path(), {});
  // After the last try the site's own exception comes through unchanged, so the caller can turn it
  // into a message for the user just as without the politeness.
  EXPECT_THROW(refused->extract_info("https://contoh.id/v", {}), std::runtime_error);
  EXPECT_EQ(always->calls_.load(), 4) << "three more tries, then the site's own error";

  // Four callers (as four workers would be), two slot_folder for the site: never more than two at once.
  auto crowded = std::make_shared<BusySite>(0);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      // Each thread builds its own extractor, as separate worker processes would. What they share
      // for the limit is the slot folder, so the bound has to come from the files there and not
      // from a lock inside one object.
      auto mine = make_polite_extractor(crowded, Politeness{2, 0}, slot_folder.path(), {});
      for (int k = 0; k < 5; ++k) mine->extract_info("https://ramai.id/v", {});
    });
  for (std::thread& caller : callers) caller.join();
  // 4 callers with 5 calls each. The number shows that waiting for a slot delays a request but
  // loses none.
  EXPECT_EQ(crowded->calls_.load(), 20);
  EXPECT_LE(crowded->most_.load(), 2);
}

// Job 0: a link, its documents into `output`.
BatchJob link_job(const std::filesystem::path& output) {
  // The line and the source are the same here, as for a list's plain link. The index stays at its
  // default, so the results, logs and claims of this job are those of number 0.
  BatchJob job;
  job.line = "https://contoh.id/watch?v=1";
  job.options.source_type = "url";
  job.options.source_value = job.line;
  job.options.output_dir = output;
  return job;
}

// What the fake speech engine hears: one segment of two seconds, enough for a document and an SRT.
// It is shared, so a test can change the script between two runs of the same engines.
std::shared_ptr<SpeechScript> spoken_segments() {
  auto speech = std::make_shared<SpeechScript>();
  speech->segments = {{0.0, 2.0, "selamat pagi semua, hari ini kita membahas anggaran"}};
  return speech;
}

// A site without subtitles whose media downloads.
std::shared_ptr<ExtractorScript> site_with_media(const Json& record) {
  // `record` is the information that comes with the download, in which tests set the title that
  // the output files are named after.
  auto site = std::make_shared<ExtractorScript>();
  site->media_files = {{"media.m4a", "audio"}};
  site->media_record = record;
  return site;
}

TEST(JobRun, TheResultFileTellsHowTheJobEnded) {
  TempDir folder;
  const BatchFolder batch(folder.path() / "batch");
  const BatchJob job = link_job(folder.path() / "out");
  auto speech = spoken_segments();
  auto site = site_with_media({{"ext", "m4a"}});
  const CancelFlagPtr cancel = std::make_shared<CancelFlag>();

  // ASSERT, because the next line takes the result out of an optional; a run that ended before
  // writing one would otherwise be undefined behaviour.
  ASSERT_EQ(run_job(batch, job, cancel, {}, fake_engines(speech, site)), JobOutcome::done);
  Json result = batch.read_result(0)->record();
  EXPECT_EQ(result["status"], "done");
  EXPECT_EQ(result["method"], "Transkripsi audio dengan Faster-Whisper");
  EXPECT_TRUE(std::filesystem::exists(result["files"]["docx"].get<std::string>()));
  EXPECT_EQ(result["line"], job.line);
  std::vector<std::string> stages;
  for (const Json& stage : result["stages"]) stages.push_back(stage["stage"]);
  // A superset and not the exact list: the run may pass through further stages, but reading the
  // link, transcribing and writing the document have to be recorded.
  EXPECT_THAT(stages, ::testing::IsSupersetOf({"Membaca informasi video dari tautan", "Mentranskripsikan audio",
                                               "Membuat dokumen Microsoft Word"}));
  EXPECT_THAT(read_bytes(batch.log_file(0)), HasSubstr("Tugas 0 selesai"));

  // The same job in the same folder, now with a site that refuses. The new result replaces the
  // finished one; it carries a sentence for the user in "error" and the extractor's own words in
  // "details".
  site->info_error = "ERROR: [generic] x: Unable to download webpage: HTTP Error 404: Not Found";
  ASSERT_EQ(run_job(batch, job, cancel, {}, fake_engines(speech, site)), JobOutcome::failed);
  result = batch.read_result(0)->record();
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["error"], "Video tidak ditemukan: mungkin sudah dihapus atau tautannya salah.");
  EXPECT_THAT(result["details"].get<std::string>(), HasSubstr("HTTP Error 404"));

  // A signal during the transcription: the engine's failure that follows is the cancel's.
  site->info_error.clear();
  // The engine fails with an error of its own after the flag has been set. Judged by the error
  // alone this would be "failed"; the flag has to win, or a stopped batch would show failures that
  // never were.
  speech->transcribe_error = "host ended";
  // Used as a moment inside the run: the number of devices is asked for on the way to the
  // transcription, so the flag is set after the run has begun. The answer 0 leaves the processor
  // as the device. This part must come last, as the flag is shared with the runs above and stays
  // set.
  speech->cuda_device_count = [cancel] {
    cancel->set();
    return 0;
  };
  // The first run's files, counted before the cancelled one; the same number afterwards shows that
  // a cancelled run publishes nothing and removes nothing of an earlier one.
  const size_t documents = std::distance(std::filesystem::directory_iterator(job.options.output_dir), {});
  ASSERT_EQ(run_job(batch, job, cancel, {}, fake_engines(speech, site)), JobOutcome::cancelled);
  EXPECT_EQ(batch.read_result(0)->record()["status"], "cancelled");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(job.options.output_dir), {}),
            static_cast<long>(documents));
}

// A job killed while publishing (its result still "running", the names it was writing noted) and
// run again: exactly one document and one SRT, under the names it had chosen.
TEST(JobRun, AnAttemptKilledWhilePublishingLeavesOneSetOfFilesAfterTheRerun) {
  // The SRT is written before the document, so the document marks a complete set. With both there
  // the rerun takes them over without transcribing; with neither or just the SRT it has to do the
  // work again.
  const struct {
    const char* name;
    bool srt_left;
    bool docx_left;
    bool transcribed_again;
  } cases[] = {
      {"killed before the first file", false, false, true},
      {"killed after the SRT", true, false, true},
      {"killed after the document", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const BatchFolder batch(folder.path() / "batch");
    const BatchJob job = link_job(folder.path() / "out");
    auto speech = spoken_segments();
    auto site = site_with_media({{"ext", "m4a"}, {"title", "Rapat a2"}});
    // A complete run first, to have real files and real names; the state of a killed attempt is
    // then cut out of it.
    ASSERT_EQ(run_job(batch, job, std::make_shared<CancelFlag>(), {}, fake_engines(speech, site)), JobOutcome::done);
    const Json done = batch.read_result(0)->record();
    const std::string docx = done["files"]["docx"];
    const std::string srt = done["files"]["srt"];

    // What the killed attempt left: its result as it was while publishing, some of its files.
    Json killed = {{"index", 0}, {"status", "running"}, {"job", job_to_json(job)}};
    // The note made before the first file is written: the chosen names and what is needed to
    // finish the result without another transcription.
    killed["publishing"] = {{"title", done["title"]},
                            {"files", done["files"]},
                            {"method", done["method"]},
                            {"language", done["language"]},
                            {"word_count", done["word_count"]}};
    // Replaces the "done" result. Otherwise the job would count as finished, and the rerun would
    // not be one.
    batch.write_result(0, JobResult(killed));
    if (!c.srt_left) std::filesystem::remove(srt);
    if (!c.docx_left) std::filesystem::remove(docx);
    // The rerun's own choice would have been the next free names if the old ones were left.

    speech->calls.clear();
    ASSERT_EQ(run_job(batch, job, std::make_shared<CancelFlag>(), {}, fake_engines(speech, site)), JobOutcome::done);
    const Json rerun = batch.read_result(0)->record();
    EXPECT_EQ(rerun["status"], "done");
    // The old names are used again even where the files are gone. Choosing afresh could give
    // another name beside a leftover SRT, and the folder would hold three files instead of two.
    EXPECT_EQ(rerun["files"]["docx"], docx);
    EXPECT_EQ(rerun["files"]["srt"], srt);
    // The note belongs to an unfinished attempt. Left in a finished result, it would claim that
    // files are still being written.
    EXPECT_FALSE(rerun.contains("publishing"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(job.options.output_dir), {}), 2);
    // The calls were cleared before the rerun, so a "transcribe" here can come from it alone.
    EXPECT_EQ(std::count(speech->calls.begin(), speech->calls.end(), "transcribe") > 0, c.transcribed_again);
  }
}

// A runner paused while it holds job 0 (a closed lid, a stopped cluster job) whose claim another
// runner took over meanwhile: when it goes on, it publishes nothing more, removes what it wrote
// that the other runner does not account for, and leaves the other's claim and result alone.
TEST(JobRun, ARunnerWhoseJobWasTakenOverPublishesNothingMore) {
  // The moments are found through log lines, which mark the steps of publishing. The sole case in
  // which files stay is the one where the other runner's result names them; then removing them
  // would destroy the documents of a finished job.
  const struct {
    const char* name;
    const char* at;             // the log line after which the job is taken over; empty: while transcribing
    bool other_adopts = false;  // the other runner found this one's whole set and made it its result
    size_t files_left = 0;
  } cases[] = {
      {"while transcribing", ""},
      {"after the SRT", "Subtitle SRT disimpan"},
      {"after the document, before the result", "Dokumen selesai"},
      {"after the document, the set adopted by the other runner", "Dokumen selesai", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const BatchFolder batch(folder.path() / "batch");
    const BatchJob job = link_job(folder.path() / "out");
    auto speech = spoken_segments();
    auto site = site_with_media({{"ext", "m4a"}, {"title", "Rapat 21"}});
    ClaimHolder holder;
    std::unique_ptr<JobClaim> claim = JobClaim::take(batch, 0, false, holder);
    ASSERT_TRUE(claim);
    const std::filesystem::path claim_file = batch.root() / "claims" / "job-00000.claim";
    // Another token, host and process than in our claim. The claim is recognised as lost by what
    // the file says, since the file itself is still in its place.
    const std::string theirs = Json{{"host", "simpul-9"}, {"pid", 77}, {"token", "lain"}}.dump();
    // Does in one step what another runner does over time: writes its claim over ours, then its
    // own result. Both are done from inside our run, by a callback, so the moment is exact and no
    // second process is needed.
    const auto take_over = [&] {
      write_bytes(claim_file, theirs);
      JobResult result = JobResult::begun(job, "simpul-9", 77, "logs/job-00000.log");
      if (c.other_adopts) {
        Json record = result.record();
        record["status"] = "done";
        // Enters the files found at this moment into the other's result, as a runner would that
        // takes over a complete set. There are just two kinds of file in the folder, so what is
        // not an SRT is the document.
        for (const auto& entry : std::filesystem::directory_iterator(job.options.output_dir))
          record["files"][entry.path().extension() == ".srt" ? "srt" : "docx"] = entry.path().string();
        result = JobResult(record);
      }
      batch.write_result(0, result);
    };
    if (!*c.at) speech->after_segment = [&](size_t) { take_over(); };
    JobReport report;
    report.log = [&](const std::string& line) {
      if (*c.at && line.find(c.at) != std::string::npos) take_over();
    };

    // The last argument lets the run ask whether the job is still its own. It is asked again at
    // later steps, because the claim can be lost at any time while the run is paused.
    EXPECT_EQ(run_job(batch, job, std::make_shared<CancelFlag>(), report, fake_engines(speech, site),
                      [&] { return claim->taken_by(); }),
              JobOutcome::taken_over);
    EXPECT_THAT(read_bytes(batch.log_file(0)),
                HasSubstr("Tugas 0 diambil alih oleh simpul-9 (proses 77); hasil proses ini dibuang."));
    EXPECT_THAT(read_bytes(batch.log_file(0)), Not(HasSubstr("Tugas 0 selesai")));
    const Json result = batch.read_result(0)->record();
    EXPECT_EQ(result["host"], "simpul-9") << "the result stays the other runner's";
    EXPECT_EQ(result["status"], c.other_adopts ? "done" : "running");
    // In the first case the output folder may not exist. With an error code the iterator is then
    // simply at its end and the count is 0, where the plain form would throw.
    std::error_code missing;
    EXPECT_EQ(
        static_cast<size_t>(std::distance(std::filesystem::directory_iterator(job.options.output_dir, missing), {})),
        c.files_left);
    // Releasing must compare before deleting: the file now carries the other runner's token, and
    // removing it would let a third runner start the same job.
    claim.reset();
    EXPECT_EQ(read_bytes(claim_file), theirs) << "a claim that became another's is not removed";
  }
}

// Videos that share a title, which every real archive has: each job plans names no other job
// planned, its document and SRT under one name, and a rerun never takes another job's set for
// its own.
TEST(JobRun, JobsOfOneTitleEachOwnTheirNames) {
  TempDir folder;
  const BatchFolder batch(folder.path() / "batch");
  std::vector<BatchJob> jobs;
  // Eight different links into one output folder. They share nothing but the title, so the names
  // collide while the work does not.
  for (int i = 0; i < 8; ++i) {
    jobs.push_back(link_job(folder.path() / "out"));
    jobs.back().index = i;
    jobs.back().options.source_value = "https://contoh.id/watch?v=" + std::to_string(i);
  }
  std::vector<std::thread> runners;
  for (const BatchJob& job : jobs)
    runners.emplace_back([&batch, job] {
      // Each runner gets engines of its own and the job by copy, so what the threads share is the
      // batch folder and the output folder, the same as for separate processes. Started together,
      // they plan their names at nearly the same moment.
      EXPECT_EQ(run_job(batch, job, std::make_shared<CancelFlag>(), {},
                        fake_engines(spoken_segments(), site_with_media({{"ext", "m4a"}, {"title", "Rapat Sungai"}}))),
                JobOutcome::done);
    });
  for (std::thread& runner : runners) runner.join();
  std::set<std::string> documents;
  for (const BatchJob& job : jobs) {
    const Json result = batch.read_result(job.index)->record();
    const std::filesystem::path docx = result["files"]["docx"].get<std::string>();
    documents.insert(docx.string());
    // The pair has one stem, so that a document and its subtitles can be found together. Choosing
    // the two names separately could pair a document with the number of another job's SRT.
    EXPECT_EQ(result["files"]["srt"], (docx.parent_path() / docx.stem()).string() + ".srt") << job.index;
  }
  // Eight distinct documents, and with their subtitles 16 files: no job overwrote another's and
  // none was written twice.
  EXPECT_EQ(documents.size(), jobs.size());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "out"), {}), 16);

  // An attempt of job 8 that died while publishing had noted job 0's names (as two jobs planning
  // at once once could): its rerun writes a set of its own and leaves job 0's alone.
  BatchJob late = jobs[0];
  // Job 0's options under another number and another link, so it counts as work of its own.
  late.index = 8;
  late.options.source_value = "https://contoh.id/watch?v=8";
  const Json first = batch.read_result(0)->record();
  Json killed = {{"index", 8}, {"status", "running"}, {"job", job_to_json(late)}};
  // Names files that are complete and really there, which is just what the rerun of a killed job
  // looks for. They belong to job 0's finished result, however, and so must not be taken as this
  // job's set.
  killed["publishing"] = {{"title", first["title"]}, {"files", first["files"]}};
  batch.write_result(8, JobResult(killed));
  ASSERT_EQ(run_job(batch, late, std::make_shared<CancelFlag>(), {},
                    fake_engines(spoken_segments(), site_with_media({{"ext", "m4a"}, {"title", "Rapat Sungai"}}))),
            JobOutcome::done);
  const Json rerun = batch.read_result(8)->record();
  // Names of its own, with both of job 0's files still in place; the two new files bring the count
  // from 16 to 18.
  EXPECT_NE(rerun["files"]["docx"], first["files"]["docx"]);
  EXPECT_TRUE(std::filesystem::is_regular_file(first["files"]["docx"].get<std::string>()));
  EXPECT_TRUE(std::filesystem::is_regular_file(first["files"]["srt"].get<std::string>()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "out"), {}), 18);
}

// A failed attempt's copy of its transcript goes once the job has its document; a result that
// names another kind of file is not trusted with removing it.
TEST(JobRun, AnEarlierAttemptsRecoveryCopyGoesWhenTheJobSucceeds) {
  // The two cases differ in nothing but the file's name, so it is the name that decides whether
  // the path in a result may be deleted.
  const struct {
    const char* name;
    const char* copy;
    bool removed;
  } cases[] = {
      {"the copy the attempt left", "Rapat_cadangan.txt", true},
      {"a file that is no recovery copy", "catatan.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const BatchFolder batch(folder.path() / "batch");
    const BatchJob job = link_job(folder.path() / "out");
    std::filesystem::create_directories(job.options.output_dir);
    const std::filesystem::path copy = job.options.output_dir / c.copy;
    write_bytes(copy, "transkrip");
    // The earlier attempt's result. Its status leads to a new run, and the path it carries is how
    // the later run learns of the copy.
    batch.write_result(
        0, JobResult(
               Json{{"index", 0}, {"status", "failed"}, {"job", job_to_json(job)}, {"recovery_copy", copy.string()}}));
    ASSERT_EQ(run_job(batch, job, std::make_shared<CancelFlag>(), {},
                      fake_engines(spoken_segments(), site_with_media({{"ext", "m4a"}}))),
              JobOutcome::done);
    EXPECT_EQ(std::filesystem::exists(copy), !c.removed);
    // The log has to agree with the disk: the removal is reported when it took place and not when
    // the file was left alone.
    EXPECT_EQ(read_bytes(batch.log_file(0)).find("Cadangan dari percobaan sebelumnya dihapus") != std::string::npos,
              c.removed);
  }
}

// What killed runs left, gone at the start of the next run whatever it then does; what a live
// process is writing stays.
TEST(Leftovers, HalfWrittenFilesOfGoneWritersAreSweptEverywhereTheBatchWrites) {
  TempDir folder;
  const BatchFolder batch(folder.path() / "batch");
  BatchJob job = link_job(folder.path() / "out");
  // Above Linux's largest process id, and odd, which no Windows process id is.
  constexpr long gone = 0x7ffffff1;
  // Makes a half-written file whose name holds the writer's process number as eight hexadecimal
  // digits, such as ".serinota-7ffffff1-0123456789ab.tmp". The sweep can tell from the name alone
  // whether the writer still runs, without opening the file.
  const auto temporary = [](const std::filesystem::path& where, long writer) {
    char name[64];
    std::snprintf(name, sizeof name, ".serinota-%08lx-0123456789ab.tmp", writer);
    std::filesystem::create_directories(where);
    write_bytes(where / name, "setengah");
    return where / name;
  };
  // One leftover in the batch's own folder and one in the output folder, which is known just from
  // the jobs; this is why the sweep is given the list of jobs as well.
  const std::filesystem::path gone_result = temporary(batch.root() / "results", gone);
  const std::filesystem::path gone_output = temporary(job.options.output_dir, gone);
  // Carries the number of this test's own process, which is certainly alive. It lies beside a
  // leftover in the same folder, so the sweep has to decide file by file.
  const std::filesystem::path live_output = temporary(job.options.output_dir, QCoreApplication::applicationPid());
  sweep_leftovers(batch, {job});
  EXPECT_FALSE(std::filesystem::exists(gone_result));
  EXPECT_FALSE(std::filesystem::exists(gone_output));
  EXPECT_TRUE(std::filesystem::exists(live_output));
}

}  // namespace
}  // namespace serinota::batch
