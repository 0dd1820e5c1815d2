// The JSON-lines channel to one of the program's Python hosts (engine_host/host_protocol.py):
// one request, its events, one answer.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace serinota::platform {

// One line of a host's standard output. Every line is one of these; there is no "not ours".
struct HostAnswer {
  enum class Kind {
    answer,          // {"ok": true, ...}: the request is done; `fields` holds the answer
    event,           // {"ok": true, "event": "...", ...}: a report while the request goes on
    engine_error,    // {"ok": false, "error": "...", "kind": "..."}: the request failed
    protocol_error,  // anything else: the host and the program no longer understand each other
  };
  Kind kind = Kind::protocol_error;
  nlohmann::json fields;  // answer and event; engine_error: the whole line (a folder, a size)
  // engine_error: "media", "model_unavailable", "environment", "disk_full", "cache_unwritable",
  // "memory", or empty (the extractor host names none)
  std::string error_kind;
  std::string message;  // engine_error: the host's own text; protocol_error: what was wrong
};

HostAnswer parse_host_answer(std::string_view line);

// A media file's path into a request: as its own bytes ("path_hex") where the system's names are
// bytes, so that a name that is not UTF-8 is still one the host can open; else "path".
void put_media_path(nlohmann::json& request, const std::filesystem::path& path);

// How the user's sentences name a host's failures.
struct HostWords {
  std::string cannot_start;  // Python or the host cannot be started (the cause goes to the details)
  std::string unreadable;    // it wrote a line that is not an answer
  std::string stopped;       // it ended without an answer and said nothing, without the final stop
};

// A host process of the project's Python environment. Not thread-safe: one caller at a time.
class HostChannel {
 public:
  // Starts `script`, with `environment` added to the program's own. Throws DetailedError with
  // `words.cannot_start` when it cannot be started. `cancelled` is asked at least every 100 ms
  // while a request waits.
  HostChannel(const std::filesystem::path& script, HostWords words, std::function<bool()> cancelled,
              const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~HostChannel();  // asks the host to exit, then ends it and whatever it started
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  bool alive() const;

  // Sends one request and waits for its answer, handing each event to `on_event`. Returns the
  // answer: Kind::answer, or Kind::engine_error when the host could not do it (it still serves).
  // When `cancelled` or `give_up` says so, the host and whatever it started are killed at once
  // and CancelledError follows. A host that answers with a broken line is ended (DetailedError
  // with `words.unreadable`); one that dies gives its last line of standard error. After either,
  // every request throws the same again.
  HostAnswer request(const nlohmann::json& message, const std::function<void(const nlohmann::json&)>& on_event = {},
                     const std::function<bool()>& give_up = {});

  // Ends the host and whatever it started, at once.
  void kill();

 private:
  ChildProcess child_;
  HostWords words_;
  std::function<bool()> cancelled_;
  bool dead_ = false;
  std::string death_message_;
};

}  // namespace serinota::platform
