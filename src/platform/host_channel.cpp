/*
 * Talks to a Python child in lines of JSON: a request goes out, and lines are read until an answer
 * or an engine error, with events passed to a callback on the way. Requests carry no number, so an
 * answer belongs to its request by order alone and only one can be open at a time. An unreadable
 * line, a cancel or the child's end makes the channel dead for good; later requests throw the kept
 * message without touching the child.
 */
#include "platform/host_channel.h"

#include <stdexcept>

#include "base/utf8_path.h"
#include "platform/python_env.h"
#include "base/errors.h"

namespace serinota::platform {
namespace {

HostAnswer broken(std::string what) {
  HostAnswer answer;
  answer.kind = HostAnswer::Kind::protocol_error;
  answer.message = std::move(what);
  return answer;
}

}  // namespace

HostAnswer parse_host_answer(std::string_view line) {
  // Python's JSON writer would put NaN or Infinity here; the parser refuses them, as it should.
  nlohmann::json value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return broken("bukan JSON");
  if (!value.is_object()) return broken("bukan objek JSON");
  const auto ok = value.find("ok");
  if (ok == value.end() || !ok->is_boolean()) return broken("tanpa \"ok\"");

  HostAnswer answer;
  if (ok->get<bool>()) {
    const auto event = value.find("event");
    if (event != value.end() && !event->is_string()) return broken("\"event\" bukan teks");
    // Decided before the move below, because `event` is an iterator into `value`. {"ok":true} is
    // an answer, {"ok":true,"event":"x"} an event.
    answer.kind = event == value.end() ? HostAnswer::Kind::answer : HostAnswer::Kind::event;
    answer.fields = std::move(value);
    return answer;
  }
  answer.kind = HostAnswer::Kind::engine_error;
  const auto error = value.find("error");
  if (error != value.end() && error->is_string()) answer.message = error->get<std::string>();
  if (answer.message.empty()) answer.message = "Galat mesin transkripsi.";
  const auto kind = value.find("kind");
  if (kind != value.end() && kind->is_string()) answer.error_kind = kind->get<std::string>();
  // Moved last, as `error` and `kind` point into it.
  answer.fields = std::move(value);
  return answer;
}

HostChannel::HostChannel(const std::filesystem::path& script, HostWords words, std::function<bool()> cancelled,
                         const std::vector<std::pair<std::string, std::string>>& environment)
    : child_(venv_program("python"), {"-u", path_utf8(script)}),
      words_(std::move(words)),
      cancelled_(std::move(cancelled)) {
  child_.set_environment("PYTHONIOENCODING", "utf-8");
  // Applied after the encoding, so a caller's pair of the same name wins. The -u above makes
  // Python write unbuffered, so an answer does not sit in the host.
  for (const auto& [name, value] : environment) child_.set_environment(name, value);
  try {
    child_.start();
  } catch (const std::exception& error) {
    throw DetailedError(words_.cannot_start, error.what());
  }
}

HostChannel::~HostChannel() {
  if (child_.running()) {
    try {
      child_.write_line(R"({"op":"exit"})");
      // Nothing may leave a destructor, and stop below ends the host whether or not the farewell
      // arrived.
      child_.close_input();  // the host also ends when its input closes
    } catch (...) {
    }
  }
  child_.stop();
}

bool HostChannel::alive() const { return !dead_ && child_.running(); }

void HostChannel::kill() { child_.kill(); }

HostAnswer HostChannel::request(const nlohmann::json& message,
                                const std::function<void(const nlohmann::json&)>& on_event,
                                const std::function<bool()>& give_up) {
  if (dead_) throw std::runtime_error(death_message_);
  const auto stop_waiting = [&] { return (cancelled_ && cancelled_()) || (give_up && give_up()); };
  // Without indentation, and with line breaks in strings escaped, the message is one line. Invalid
  // UTF-8 is replaced where dump would otherwise throw.
  child_.write_line(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  while (std::optional<std::string> line = child_.read_line(stop_waiting)) {
    HostAnswer answer = parse_host_answer(*line);
    switch (answer.kind) {
      case HostAnswer::Kind::answer:
      case HostAnswer::Kind::engine_error:
        return answer;
      case HostAnswer::Kind::event:
        if (on_event) on_event(answer.fields);
        continue;
      case HostAnswer::Kind::protocol_error:
        // After a line that cannot be read, later lines could no longer be matched to requests, so
        // the channel ends here.
        dead_ = true;
        death_message_ = words_.unreadable;
        child_.kill();
        throw DetailedError(death_message_, answer.message + ": " + line->substr(0, 300));
    }
  }
  dead_ = true;
  // read_line returns empty for a cancel and for the child's end alike; asking again tells them
  // apart. A yes from `give_up` counts as a cancel too.
  if (stop_waiting()) {
    child_.kill();
    death_message_ = kCancelledMessage;
    throw CancelledError();
  }
  // wait comes before kill, so the child's own ending and its last error text are what gets
  // reported. With no error text, exit code 3 gives the stopped message followed by " (kode 3).".
  const ChildProcess::Ending ending = child_.wait();
  death_message_ = child_.last_error_line();
  if (death_message_.empty())
    death_message_ = ending.kind == ChildProcess::Ending::Kind::exited
                         ? words_.stopped + " (kode " + std::to_string(ending.code) + ")."
                         : words_.stopped + ".";
  child_.kill();  // whatever it started goes with it
  throw std::runtime_error(death_message_);
}

void put_media_path(nlohmann::json& request, const std::filesystem::path& path) {
#ifdef _WIN32
  request["path"] = path_utf8(path);
#else
  // A path here is any bytes, while JSON text must be UTF-8, so each byte travels as two hex
  // digits: 0xC3 gives 12 and 3, hence "c3". The unsigned char keeps bytes above 127 from becoming
  // negative indexes.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : path.native()) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  request["path_hex"] = hex;
#endif
}

}  // namespace serinota::platform
