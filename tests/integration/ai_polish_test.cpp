/*
 * Runs the AI polishing client, and the whole transcript pipeline around it, against a local fake
 * HTTP service, so requests, retries, limits and cancellation are checked without a real model. A
 * test first queues scripted answers, then makes the call, then compares the returned text, the
 * requests the server received and the recorded log and progress. The answers are used up in
 * order, one per request, so a retry takes the next one. Several answers carry a hook or a body
 * generator that acts while the request is open, which is how cancelling, stalling and endless
 * bodies are staged. The later fixture adds fake speech and extraction engines to drive a full
 * run.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "ai/polish.h"
#include "ai/responses_client.h"
#include "core.h"
#include "support/fake_engines.h"
#include "support/fake_responses_server.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The expected prompt, spelled out here in full, so any change to the wording the client sends
// fails the exact request comparison. With speaker labels it is only the beginning of what is
// sent.
constexpr const char* kInstructions =
    "Anda adalah editor transkrip berbahasa Indonesia. Rapikan teks tanpa meringkas dan tanpa menambah informasi "
    "baru. Hapus kata pengisi, pengulangan yang tidak bermakna, dan fragmen rusak. Perbaiki ejaan, tanda baca, serta "
    "struktur kalimat agar mudah dibaca. Pertahankan nama, angka, istilah teknis, kutipan, urutan gagasan, dan "
    "seluruh informasi substantif. Jangan membuat judul, daftar, catatan, pembukaan, atau penutup tambahan. "
    "Keluarkan hanya teks akhir dalam paragraf biasa.";

// GoogleTest builds a new fixture for each test, so queued answers, recorded output and the cancel
// flag never carry over. Within one test they are shared by every call, which matters where a test
// polishes more than once.
class Polish : public ::testing::Test {
 protected:
  // Always passes the fixture's cancel flag and recorder, so a hook can cancel the call in
  // progress and the test can read the log afterwards. It leaves out the speaker label argument;
  // the label test calls the function directly for that.
  std::string polish(const std::string& text, const std::string& key = "sk-test",
                     const std::string& model = "gpt-5-mini") {
    return polish_with_openai(text, key, model, cancel, recorder.on_log(), recorder.on_progress());
  }
  FakeResponsesServer server;
  Recorder recorder;
  CancelFlagPtr cancel = std::make_shared<CancelFlag>();
};

// Gives one capital and 3999 small letters: 4000 characters with no space or sentence end to split
// at. The tests rely on two blocks never sharing a chunk, so the number of blocks is the number of
// requests.
std::string block(char letter) {
  return std::string(1, static_cast<char>(std::toupper(letter))) + std::string(3999, letter);
}

TEST_F(Polish, SendsExactlyTheFourFieldsWithTheTrimmedKey) {
  server.answer({200, response_body({"Halo ", "semua."})});
  // The key has blanks and a line break around it and the model is only blanks: the first must
  // arrive trimmed, the second must fall back to gpt-5-mini.
  EXPECT_EQ(polish("halo semua", "  sk-rahasia \n", "   "), "Halo semua.");
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/responses");
  EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer sk-rahasia");
  EXPECT_THAT(requests[0].headers.at("Content-Type"), HasSubstr("application/json"));
  // Comparing whole JSON objects makes an additional field fail as surely as a missing one, while
  // the order of the fields does not matter.
  EXPECT_EQ(
      json::parse(requests[0].body),
      (json{{"model", "gpt-5-mini"}, {"instructions", kInstructions}, {"input", "halo semua"}, {"store", false}}));

  EXPECT_THAT(recorder.log, ElementsAre("Penyuntingan AI bagian 1/1"));
  // Even a single chunk gives two events: 0/1 before its request and 1.0 once all is done.
  ASSERT_EQ(recorder.progress.size(), 2u);
  EXPECT_EQ(recorder.progress[0], (std::pair<double, std::string>{0.0, "Penyuntingan AI bagian 1/1..."}));
  EXPECT_EQ(recorder.progress[1], (std::pair<double, std::string>{1.0, "Penyuntingan AI selesai."}));
}

TEST_F(Polish, EmptyAnswerKeepsTheChunk) {
  server.answer({200, response_body({"Satu rapi."})});
  // Two kinds of empty answer follow: text that is blank once trimmed, and an output list with no
  // items. Both must leave the original chunk in place rather than drop part of the transcript.
  server.answer({200, response_body({"  \n "})});
  server.answer({200, json{{"output", json::array()}}.dump()});
  server.answer({200, response_body({"Empat rapi."})});
  const std::string text = block('a') + "\n\n" + block('b') + "\n\n" + block('c') + "\n\n" + block('d');
  // Chunks are joined again with a blank line whether they were replaced or kept, so the
  // paragraphs stay in their order.
  EXPECT_EQ(polish(text), "Satu rapi.\n\n" + block('b') + "\n\n" + block('c') + "\n\nEmpat rapi.");
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(json::parse(requests[1].body)["input"], block('b'));
  EXPECT_THAT(recorder.log, ElementsAre("Penyuntingan AI bagian 1/4", "Penyuntingan AI bagian 2/4",
                                        "Penyuntingan AI bagian 3/4", "Penyuntingan AI bagian 4/4"));
  // Progress is reported before each chunk as finished chunks over the total, 0/4 to 3/4, with 1.0
  // at the end. Kept chunks count like replaced ones.
  EXPECT_EQ(recorder.values(), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
}

TEST_F(Polish, ServiceErrorCarriesItsMessageButNeverTheKey) {
  server.answer({401, R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error"}})"});
  // Written out instead of using a throw macro because the same message is checked twice, once for
  // its exact text and once for the absence of the key.
  try {
    polish("teks", "sk-sangat-rahasia");
    FAIL() << "no error";
  } catch (const CancelledError&) {
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "API key OpenAI ditolak. Periksa kembali API key Anda.\n\nIncorrect API key provided.");
    EXPECT_THAT(std::string(error.what()), Not(HasSubstr("sk-sangat-rahasia")));
  }
  EXPECT_EQ(server.received().size(), 1u);  // 401 is not retried
  for (const auto& line : recorder.log) EXPECT_THAT(line, Not(HasSubstr("sk-sangat-rahasia")));
}

TEST_F(Polish, RateLimitIsRetriedHonouringRetryAfter) {
  // A wait of zero seconds lets the retry follow at once. The second queued answer is reached only
  // if the client asks again.
  server.answer({429, R"({"error":{"message":"Rate limit"}})", {{"Retry-After", "0"}}});
  server.answer({200, response_body({"Berhasil."})});
  EXPECT_EQ(polish("teks"), "Berhasil.");
  EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(Polish, ServerErrorsGiveUpAfterTwoRetries) {
  // Three answers cover the first attempt and two retries. The body is HTML, not JSON, so the
  // error has no service message to quote and must name the HTTP status.
  for (int i = 0; i < 3; ++i) server.answer({503, "<html>down</html>", {{"Retry-After", "0"}}});
  EXPECT_THROW_MSG(polish("teks"), std::runtime_error, "HTTP 503 Service Unavailable");
  EXPECT_EQ(server.received().size(), 3u);
}

TEST_F(Polish, CancelDuringARequestStopsBeforeTheNextChunk) {
  // The hook sets the flag while the first request is open and then holds the answer back for 300
  // ms. The second block would need a second request, so a count of one shows that the run ended
  // there.
  server.answer({200, response_body({"Satu."}), {}, [this] {
                   cancel->set();
                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                 }});
  EXPECT_THROW(polish(block('a') + "\n\n" + block('b')), CancelledError);
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(Polish, BlankKeyIsRefusedBeforeAnyRequest) {
  EXPECT_THROW_MSG(polish("teks", " \t "), InvalidValueError,
                   "API key OpenAI diperlukan ketika penyuntingan AI diaktifkan.");
  // No request and no log line: the key is checked before the first chunk is even announced.
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(recorder.log.empty());
}

// Trimming removes line breaks only at the ends of a key. One in the middle would end the
// Authorization header and start another, so the key is refused before anything is sent.
TEST_F(Polish, KeyWithALineBreakInsideIsRefused) {
  EXPECT_THROW(polish("teks", "sk-a\r\nX-Injected: 1"), std::runtime_error);
  EXPECT_TRUE(server.received().empty());
}

TEST(PolishConnection, UnreachableServiceReportsCurlsMessage) {
  setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
  try {
    // Also covers a null cancel flag and empty callbacks: the call has to get as far as the
    // connection failure without using them.
    polish_with_openai("teks", "sk", "m", nullptr, {}, {});
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(std::string(error.what()), ::testing::StartsWith("Layanan AI tidak dapat dihubungi. Periksa koneksi "
                                                                 "internet dan alamat layanan.\n\n"));
    EXPECT_THAT(std::string(error.what()), HasSubstr("127.0.0.1"));
  }
  unsetenv("OPENAI_BASE_URL");
}

TEST_F(Polish, RunWithPolishingMapsProgressAndCountsThePolishedWords) {
  TempDir input, output;
  write_bytes(input / "rapat.mp4", "x");
  auto speech = std::make_shared<SpeechScript>();
  // The leading filler word appears in the raw text file but not in the input sent to the model,
  // which shows that local cleaning happens between the two.
  speech->segments = {{0, 2, "eh halo semua selamat datang."}, {2, 4, "kita mulai rapat hari ini."}};
  auto extractor = std::make_shared<ExtractorScript>();
  server.answer({200, response_body({"Halo semua, selamat datang di rapat hari ini."})});
  ProcessOptions options{"file", (input / "rapat.mp4").string(), output.path()};
  options.ai_polish = true;
  options.openai_api_key = "sk-test";
  options.save_raw_txt = true;
  VideoTranscriptProcessor processor(recorder.on_progress(), recorder.on_log(), cancel,
                                     fake_engines(speech, extractor));
  const ProcessResult result = processor.process(options);

  // The polished sentence has 8 words, while the assembled text has 4 + 5 = 9. With 8 of 9 words
  // the answer is also long enough to be accepted.
  EXPECT_EQ(result.word_count, 8);  // the polished text, not the assembled one
  EXPECT_EQ(read_bytes(*result.raw_txt_path),
            "eh halo semua selamat datang." + kLineBreak + "kita mulai rapat hari ini.");
  // Takes the last six events, since those before them belong to earlier stages. The polisher's
  // own 0 to 1 is mapped onto 0.8 to 0.9 of the run, so its 0.0 shows as 0.8 and its 1.0 as 0.9.
  std::vector<std::pair<double, std::string>> tail(recorder.progress.end() - 6, recorder.progress.end());
  EXPECT_EQ(tail[0].second, "Membersihkan dan menyusun ulang transkrip...");
  EXPECT_EQ(tail[1], (std::pair<double, std::string>{0.8, "Merapikan struktur kalimat dengan AI..."}));
  EXPECT_EQ(tail[2], (std::pair<double, std::string>{0.8, "Penyuntingan AI bagian 1/1..."}));
  EXPECT_NEAR(tail[3].first, 0.9, 1e-12);
  EXPECT_EQ(tail[3].second, "Penyuntingan AI selesai.");
  EXPECT_EQ(tail[4].second, "Membuat dokumen Microsoft Word...");
  EXPECT_THAT(recorder.log, ::testing::Contains("Penyuntingan AI bagian 1/1"));
  EXPECT_EQ(json::parse(server.received().at(0).body)["input"],
            "Halo semua selamat datang. Kita mulai rapat hari ini.");
}

TEST_F(Polish, ASummaryInsteadOfAnEditKeepsTheChunk) {
  const std::string text =
      "Rapat dimulai pukul sembilan pagi. Ketua membuka rapat dan membacakan agenda hari ini. Agenda pertama adalah "
      "laporan keuangan bulan lalu. Bendahara menjelaskan bahwa pengeluaran naik sepuluh persen.";  // 27 words
  // Four words against 27 is about 15 %, far too short for an edit, so the original text is
  // returned and the log gives both counts.
  server.answer({200, response_body({"Rapat membahas laporan keuangan."})});
  EXPECT_EQ(polish(text), text);
  EXPECT_THAT(recorder.log,
              ElementsAre("Penyuntingan AI bagian 1/1",
                          "Penyuntingan AI bagian 1/1 tidak dipakai: hasil terlalu pendek (4 dari 27 kata)."));
  // At 60 % of the words an answer counts as an edit.
  server.answer({200, response_body({"Satu dua tiga empat lima enam tujuh delapan sembilan."})});
  // Nine words for fifteen is exactly 60 %, so this pins the limit as inclusive.
  EXPECT_EQ(polish("a b c d e f g h i j k l m n o"), "Satu dua tiga empat lima enam tujuh delapan sembilan.");
}

// With speaker labels the model is asked to keep them, and an answer that lost, changed or moved a
// turn's label is not used: who said what matters more than the polish.
TEST_F(Polish, AnAnswerThatLosesASpeakerLabelKeepsTheChunk) {
  const std::string text =
      "Pembicara 1: Jadi rapatnya kita mulai sekarang saja ya.\n\n"
      "Pembicara 2: Baik, saya setuju dengan usulan itu.";
  // The refused answers are long enough to pass the word count, for example 14 of 17 words with
  // the turns merged. Only the label check can turn them down.
  const struct {
    const char* name;
    std::string answer;
    bool used;
  } cases[] = {
      {"labels kept",
       "Pembicara 1: Jadi, rapatnya kita mulai sekarang saja.\n\nPembicara 2: Baik, saya setuju "
       "dengan usulan itu.",
       true},
      {"turns merged", "Pembicara 1: Jadi, rapatnya kita mulai sekarang saja. Baik, saya setuju dengan usulan itu.",
       false},
      {"label renamed",
       "Pembicara 1: Jadi, rapatnya kita mulai sekarang saja.\n\nPembicara 3: Baik, saya setuju "
       "dengan usulan itu.",
       false},
      {"label moved into the text",
       "Jadi, rapatnya kita mulai sekarang saja, kata Pembicara 1.\n\nPembicara 2: "
       "Baik, saya setuju dengan usulan itu.",
       false},
  };
  for (const auto& c : cases) {
    server.answer({200, response_body({c.answer})});
    // The recorder lives through the whole loop. Without clearing it, the refusal logged for one
    // case would satisfy the check of the next.
    recorder.log.clear();
    // The final true switches on the label rules, which affect both the instructions sent and the
    // check of the answer.
    EXPECT_EQ(
        polish_with_openai(text, "sk-test", "gpt-5-mini", cancel, recorder.on_log(), recorder.on_progress(), true),
        c.used ? c.answer : text)
        << c.name;
    if (!c.used)
      EXPECT_THAT(recorder.log, ::testing::Contains("Penyuntingan AI bagian 1/1 tidak dipakai: label pembicara hilang "
                                                    "atau berubah."))
          << c.name;
  }
  // The label rule is added after the usual instructions, not put in their place.
  const std::string instructions = json::parse(server.received().back().body)["instructions"];
  EXPECT_THAT(instructions, ::testing::StartsWith(kInstructions));
  EXPECT_THAT(instructions, HasSubstr("pertahankan setiap label persis seperti tertulis"));
}

// A service that takes the request and never answers: the client's time-outs are minutes long.
TEST_F(Polish, CancelAbandonsARequestThatNeverAnswers) {
  // Shared between the test and the server's hook, so the flag stays valid for whichever of them
  // finishes last. The hook polls it every 100 ms and gives up by itself after 600 rounds, about a
  // minute.
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.answer({200, response_body({"Terlambat."}), {}, [released] {
                   for (int i = 0; i < 600 && !*released; ++i)
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 }});
  // The test's own thread is blocked inside the polishing call, so the cancel has to come from
  // another one. The 300 ms give the request time to reach the server first.
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->set();
  });
  EXPECT_THROW(polish("teks yang lama sekali diproses"), CancelledError);
  EXPECT_FALSE(*released) << "the request was answered, not abandoned";
  *released = true;
  // Joining is required: destroying a std::thread that is still joinable ends the program.
  canceller.join();
  EXPECT_EQ(server.received().size(), 1u);
}

// One scripted 200 body and what is expected of it. The name becomes part of the test's name, so
// it must be unique within its suite and hold only letters, digits or underscores. The reason is
// read only by the suite that checks the log.
struct UnfinishedCase {
  const char* name;
  std::string body;
  std::string reason;
};
class UnfinishedAnswers : public Polish, public ::testing::WithParamInterface<UnfinishedCase> {};

// A 200 that is not a completed response keeps the chunk as it was, says why, and the run goes on.
TEST_P(UnfinishedAnswers, KeepTheChunkAndSayWhy) {
  const std::string text = "satu dua tiga empat lima enam tujuh delapan sembilan sepuluh.";
  server.answer({200, GetParam().body});
  EXPECT_EQ(polish(text), "satu dua tiga empat lima enam tujuh delapan sembilan sepuluh.");
  // The exact list shows that the chunk was announced once and refused once, with no further
  // attempt logged.
  EXPECT_THAT(recorder.log, ElementsAre("Penyuntingan AI bagian 1/1",
                                        "Penyuntingan AI bagian 1/1 tidak dipakai: jawaban "
                                        "tidak lengkap (" +
                                            GetParam().reason + ")."));
}
// Builds an otherwise usable answer with the given status. Its 7 words are enough for the 10-word
// text, so a refusal can only come from the status. The extra keys are merged last and replace
// top-level keys of the same name; an empty object changes nothing.
std::string with_status(const std::string& status, const json& extra) {
  json body = json::parse(response_body({"Satu dua tiga empat lima enam tujuh."}));  // 70 % of the words
  body["status"] = status;
  body.update(extra);
  return body.dump();
}
// The reason given is the most specific text available: the incomplete reason or the error
// message, and otherwise the bare status. The last case has an error object but no status, and
// must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnfinishedAnswers,
    ::testing::Values(
        UnfinishedCase{"OutputLimit",
                       with_status("incomplete", {{"incomplete_details", {{"reason", "max_output_tokens"}}}}),
                       "max_output_tokens"},
        UnfinishedCase{"IncompleteWithoutReason", with_status("incomplete", json::object()), "incomplete"},
        UnfinishedCase{"Failed",
                       with_status("failed", {{"error", {{"code", "server_error"}, {"message", "The model failed."}}}}),
                       "The model failed."},
        UnfinishedCase{"FailedWithoutMessage", with_status("failed", json::object()), "failed"},
        UnfinishedCase{"ErrorObject", R"({"error":{"message":"Overloaded.","type":"server_error"}})", "Overloaded."}),
    [](const auto& info) { return std::string(info.param.name); });

// Fields of the wrong type read as absent: the chunk stays as it was, never a library's type error.
class WrongTypedAnswers : public Polish, public ::testing::WithParamInterface<UnfinishedCase> {};
TEST_P(WrongTypedAnswers, KeepTheChunk) {
  const std::string text = "satu dua tiga empat lima enam tujuh delapan sembilan sepuluh.";
  server.answer({200, GetParam().body});
  EXPECT_EQ(polish(text), text);
}
// Each body is valid JSON with one field of an unexpected type, at a different depth from the
// output list down to the text itself. Some have no status, so they reach the reading of the
// output, find no usable text and keep the chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongTypedAnswers,
    ::testing::Values(
        UnfinishedCase{"ItemTypeNumber", R"({"status":"completed","output":[{"type":7,"content":[]}]})", ""},
        UnfinishedCase{"TextNumber", R"({"output":[{"type":"message","content":[{"type":"output_text","text":5}]}]})",
                       ""},
        UnfinishedCase{"ContentTypeNull", R"({"output":[{"type":"message","content":[{"type":null,"text":"x"}]}]})",
                       ""},
        UnfinishedCase{"ContentText", R"({"output":[{"type":"message","content":"Teks."}]})", ""},
        UnfinishedCase{"OutputObject", R"({"output":{"type":"message"}})", ""},
        UnfinishedCase{"ReasonNumber", R"({"status":"incomplete","incomplete_details":{"reason":9},"output":[]})", ""},
        UnfinishedCase{"ErrorText", R"({"error":"boom","output":[]})", ""},
        UnfinishedCase{"ErrorMessageNumber", R"({"status":"failed","error":{"message":3}})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal whose error object lacks a text message is told by its HTTP status.
TEST_F(Polish, RefusalWithoutATextMessageGivesItsStatus) {
  // The four bodies have no message, a number as message, an array as error, and an array as the
  // whole document. All parse as JSON, so it is the lookup of the message that must cope with
  // them.
  for (const char* body : {R"({"error":{"type":"invalid_request_error"}})", R"({"error":{"message":42}})",
                           R"({"error":[1]})", R"([1,2])"}) {
    SCOPED_TRACE(body);
    server.answer({400, body});
    EXPECT_THROW_MSG(polish("satu dua tiga."), std::runtime_error, "HTTP 400 Bad Request");
  }
}

TEST_F(Polish, CompletedStatusIsUsed) {
  // Counterpart to the refused statuses: the same 7-word answer, here for 8 words of input, is
  // accepted once the status says completed.
  server.answer({200, with_status("completed", json::object())});
  EXPECT_EQ(polish("satu dua tiga empat lima enam tujuh delapan."), "Satu dua tiga empat lima enam tujuh.");
}

// A service that never stops sending: reading ends at the limit, with one request and no retry.
TEST_F(Polish, EndlessAnswerEndsAtTheLimit) {
  const std::string piece(64 * 1024, 'x');
  // The generator returns a piece every time it is asked and never an empty optional, so the body
  // has no end of its own. At 64 KiB a piece, 32 MB is reached after 512 pieces.
  server.answer({200, "", {}, {}, [piece]() -> std::optional<std::string> { return piece; }});
  EXPECT_THROW_MSG(polish("teks"), std::runtime_error,
                   "Jawaban layanan OpenAI lebih besar dari 32 MB dan tidak dibaca lagi.");
  EXPECT_EQ(server.received().size(), 1u);
}

// A service that answers a byte now and then holds a run no longer than the stall time.
TEST_F(Polish, TricklingAnswerIsGivenUp) {
  // One byte every 1.5 seconds is about 0.67 bytes a second, just below the limit of one. Data
  // keeps arriving, so a check for complete silence would not end this request.
  server.answer({200, "", {}, {}, []() -> std::optional<std::string> {
                   std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                   return std::string("{");
                 }});
  // The client is used directly because the polishing function takes no limits. The 3 is the stall
  // time in seconds, and it comes back in the error message.
  ResponsesClient client("sk-test", ClientLimits{32u << 20, 3, 600});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW_MSG(client.create_response("gpt-5-mini", "x", "teks"), std::runtime_error,
                   "Jawaban layanan OpenAI terhenti: kurang dari satu bita per detik selama 3 detik.");
  // A wide margin over the 3 seconds, so a slow machine does not fail the test while a wait of
  // minutes still would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(server.received().size(), 1u);
}

// The model may think long before its answer begins: silence before the first byte is no stall.
TEST_F(Polish, SilenceBeforeTheAnswerIsNoStall) {
  // The hook stays silent for 4 seconds, twice the stall time of 2 set below, before any of the
  // answer is sent. The call succeeds only if that wait is not counted as a stall.
  server.answer({200, response_body({"Akhirnya."}), {}, [] { std::this_thread::sleep_for(std::chrono::seconds(4)); }});
  ResponsesClient client("sk-test", ClientLimits{32u << 20, 2, 600});
  EXPECT_EQ(client.create_response("gpt-5-mini", "x", "teks").text, "Akhirnya.");
}

// Adds what a full run needs: temporary folders, an input file and fake engines. The two helpers
// do the setup as they are called, one writing the video file and the other filling in the speech
// segments, so a test must call both before processing starts.
class PolishRun : public Polish {
 protected:
  ProcessOptions options() {
    write_bytes(input / "rapat.mp4", "x");
    ProcessOptions o{"file", (input / "rapat.mp4").string(), output.path()};
    o.ai_polish = true;
    o.openai_api_key = "sk-test";
    return o;
  }
  VideoTranscriptProcessor processor() {
    speech->segments = {{0, 2, "halo semua selamat datang."}, {2, 4, "kita mulai rapat hari ini."}};
    return VideoTranscriptProcessor(recorder.on_progress(), recorder.on_log(), cancel, fake_engines(speech, extractor));
  }
  TempDir input, output;
  std::shared_ptr<SpeechScript> speech = std::make_shared<SpeechScript>();
  std::shared_ptr<ExtractorScript> extractor = std::make_shared<ExtractorScript>();
};

TEST_F(PolishRun, FailureAfterTheTranscriptLeavesARecoveryCopy) {
  server.answer({401, R"({"error":{"message":"Incorrect API key provided."}})"});
  const auto copy = output.path() / "rapat_cadangan.txt";
  // The same sentence is expected twice: after the service's message in the error, and as a log
  // line.
  const std::string sentence = "Transkrip tersimpan sebagai cadangan: " + copy.string();
  EXPECT_THROW_MSG(processor().process(options()), std::runtime_error,
                   "API key OpenAI ditolak. Periksa kembali API key Anda.\n\nIncorrect API key provided. " + sentence);
  // The copy holds the cleaned and assembled text, with capitals and sentences joined, not the raw
  // segments. It is the text the polisher was given, so only the polishing is lost.
  EXPECT_EQ(read_bytes(copy), "Halo semua selamat datang. Kita mulai rapat hari ini.");
  EXPECT_THAT(recorder.log, ::testing::Contains(sentence));
}

TEST_F(PolishRun, CancelDuringARequestEndsAsCancelledWithoutACopy) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.answer({200, response_body({"Terlambat."}), {}, [this, released] {
                   // Cancelling from inside the hook guarantees that the request is already open,
                   // with no timing to guess. The hook then holds the answer back until the test
                   // releases it.
                   cancel->set();
                   for (int i = 0; i < 600 && !*released; ++i)
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 }});
  EXPECT_THROW(processor().process(options()), CancelledError);
  *released = true;
  // A cancelled run leaves the output folder empty: no document and, unlike after a failure, no
  // recovery copy.
  EXPECT_TRUE(std::filesystem::is_empty(output.path()));
}

}  // namespace
}  // namespace serinota
