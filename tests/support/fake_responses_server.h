// A loopback server that speaks the Responses API and records what it receives.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace serinota::testing_support {

// Stands in for the model service over real HTTP on 127.0.0.1. The constructor starts the server
// on a free port and points OPENAI_BASE_URL at it, so clients that read the variable afterwards
// come here. Each POST to /v1/responses is recorded and gets the oldest queued ScriptedAnswer, or
// a default text when none is queued. The handler runs on the server's threads, so a mutex guards
// the queue and the records. The variable belongs to the whole process, so use one server at a
// time.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  std::function<void()> before;  // runs in the handler before answering (a slow model, a cancel)
  // A body sent in pieces instead of `body`: each call gives the next piece, nothing ends it.
  std::function<std::optional<std::string>()> stream;
};

// A header sent twice keeps its last value, and names are looked up with their exact case.
struct ReceivedRequest {
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;
};

// Puts a reasoning item before the message, so a reader has to pick the output by type, not by
// position. The texts become separate parts of one message.
inline std::string response_body(const std::vector<std::string>& texts) {
  nlohmann::json content = nlohmann::json::array();
  for (const auto& t : texts)
    content.push_back({{"type", "output_text"}, {"text", t}, {"annotations", nlohmann::json::array()}});
  return nlohmann::json{{"id", "resp_1"},
                        {"object", "response"},
                        {"output",
                         {{{"type", "reasoning"}, {"id", "rs_1"}, {"summary", nlohmann::json::array()}},
                          {{"type", "message"}, {"id", "msg_1"}, {"role", "assistant"}, {"content", content}}}}}
      .dump();
}

class FakeResponsesServer {
 public:
  FakeResponsesServer() {
    server_.Post("/v1/responses", [this](const httplib::Request& request, httplib::Response& response) {
      ScriptedAnswer answer;
      {
        // Recording and taking the answer happen under one lock, so the nth recorded request gets
        // the nth answer if they were queued in time. It is released before the hook, which may
        // then be slow or call answer() and received() itself.
        std::lock_guard<std::mutex> lock(mutex_);
        ReceivedRequest received{request.path, request.body, {}};
        for (const auto& [name, value] : request.headers) received.headers[name] = value;
        received_.push_back(std::move(received));
        if (!answers_.empty()) {
          answer = answers_.front();
          answers_.pop_front();
        } else {
          answer.body = response_body({"Teks rapi."});
        }
      }
      if (answer.before) answer.before();
      response.status = answer.status;
      for (const auto& [name, value] : answer.headers) response.set_header(name, value);
      if (answer.stream) {
        // The provider runs after this handler has returned, so it keeps its own copy of the
        // stream function.
        response.set_chunked_content_provider("application/json",
                                              [stream = answer.stream](size_t, httplib::DataSink& sink) {
                                                const std::optional<std::string> piece = stream();
                                                if (!piece) {
                                                  sink.done();
                                                  return true;
                                                }
                                                return sink.write(piece->data(), piece->size());
                                              });
      } else {
        response.set_content(answer.body, "application/json");
      }
    });
    // Binding comes before the thread starts, so the port is known and base_url() is valid.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    setenv("OPENAI_BASE_URL", base_url().c_str(), 1);
  }

  ~FakeResponsesServer() {
    // Stopping must come before the join, as listen_after_bind returns only once the server stops.
    server_.stop();
    thread_.join();
    unsetenv("OPENAI_BASE_URL");
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // Queue the answer before the request that should get it, or that request receives the default.
  void answer(ScriptedAnswer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(a));
  }
  // Returns a copy, so a test can read it while further requests arrive.
  std::vector<ReceivedRequest> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<ScriptedAnswer> answers_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace serinota::testing_support
