/*
 * Checks how one line from the engine host is sorted into answer, event, engine error or protocol
 * error, and how engine errors are then worded for the user. parse_host_answer does the sorting
 * and never needs a second line. engine_error_message takes its result, along with the names of
 * model and file, and chooses a sentence by the error kind.
 */
#include <gtest/gtest.h>

#include "speech/engine_errors.h"

namespace serinota {
namespace {

using platform::HostAnswer;
using platform::parse_host_answer;
using Kind = HostAnswer::Kind;

struct AnswerCase {
  const char* name;
  std::string line;
  Kind kind;
  // The host's "kind", filled only for engine errors that carry one; it is empty in all other
  // rows.
  std::string error_kind;
  std::string message;
};

// Every line is an outcome: a broken line ends the request instead of being skipped.
class ParseHostAnswer : public testing::TestWithParam<AnswerCase> {};
TEST_P(ParseHostAnswer, Classifies) {
  const HostAnswer answer = parse_host_answer(GetParam().line);
  EXPECT_EQ(answer.kind, GetParam().kind);
  EXPECT_EQ(answer.error_kind, GetParam().error_kind);
  EXPECT_EQ(answer.message, GetParam().message);
}
// The checks build on each other, and the first that fails gives the message: valid JSON, then an
// object, then a boolean "ok", then an "event" that is text. A 1 does not pass for true. With "ok"
// false the error text is taken over, or a general sentence if there is none. In "InvalidUtf8" the
// byte C3 announces a second byte that 28 cannot be, so the whole line is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHostAnswer,
    testing::Values(
        AnswerCase{"Answer", R"({"ok": true, "duration": 12.5, "language": "id"})", Kind::answer, "", ""},
        AnswerCase{"EmptyAnswer", R"({"ok":true})", Kind::answer, "", ""},
        AnswerCase{"Event", R"({"ok": true, "event": "fetch_progress", "done": 1})", Kind::event, "", ""},
        AnswerCase{"EngineError", R"({"ok": false, "error": "CUDA failed"})", Kind::engine_error, "", "CUDA failed"},
        AnswerCase{"EngineErrorWithKind",
                   R"({"ok": false, "error": "[Errno 1094995529] Invalid data", "kind": "media"})", Kind::engine_error,
                   "media", "[Errno 1094995529] Invalid data"},
        AnswerCase{"EngineErrorWithoutText", R"({"ok": false})", Kind::engine_error, "", "Galat mesin transkripsi."},
        // Python's JSON writer puts these bare words where a number cannot be.
        AnswerCase{"NaN", R"({"ok": true, "duration": NaN})", Kind::protocol_error, "", "bukan JSON"},
        AnswerCase{"Infinity", R"({"ok": true, "segment": {"start": 0, "end": Infinity}})", Kind::protocol_error, "",
                   "bukan JSON"},
        AnswerCase{"CutLine", R"({"ok": true, "segm)", Kind::protocol_error, "", "bukan JSON"},
        AnswerCase{"LibraryNoise", "Downloading model.bin: 100%", Kind::protocol_error, "", "bukan JSON"},
        AnswerCase{"Empty", "", Kind::protocol_error, "", "bukan JSON"},
        AnswerCase{"InvalidUtf8", "{\"ok\": true, \"language\": \"\xC3\x28\"}", Kind::protocol_error, "", "bukan JSON"},
        AnswerCase{"Array", "[1, 2]", Kind::protocol_error, "", "bukan objek JSON"},
        AnswerCase{"NoOk", R"({"segment": null})", Kind::protocol_error, "", "tanpa \"ok\""},
        AnswerCase{"OkNotBoolean", R"({"ok": 1})", Kind::protocol_error, "", "tanpa \"ok\""},
        AnswerCase{"EventNotText", R"({"ok": true, "event": 3})", Kind::protocol_error, "", "\"event\" bukan teks"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineErrorMessage, PlainSentencesForTheFailuresUsersMeet) {
  auto error = [](const char* kind) {
    // Goes through the real parser instead of filling the fields by hand. For "media" the line
    // ends in "kind": "media"}.
    HostAnswer a = parse_host_answer(std::string(R"({"ok": false, "error": "raw text", "kind": ")") + kind + "\"}");
    return engine_error_message(a, "small", "rapat.mp4");
  };
  EXPECT_EQ(error("media"), "File media tidak dapat dibaca atau tidak berisi audio: rapat.mp4");
  EXPECT_EQ(error("model_unavailable"),
            "Model Whisper 'small' belum ada di komputer ini dan tidak dapat diunduh. Periksa koneksi internet, lalu "
            "coba lagi.");
  EXPECT_EQ(error("environment"), engine_environment_message());
  // Running out of memory is no fault of the file.
  EXPECT_EQ(error("memory"),
            "Memori komputer tidak cukup untuk memproses rapat.mp4. Tutup program lain, lalu coba lagi.");
  EXPECT_EQ(error("something new"), "raw text");  // other engine errors keep their own words
}

}  // namespace
}  // namespace serinota
