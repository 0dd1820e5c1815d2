/*
 * Sends one request to the Responses API and turns the reply into text, a reason for
 * incompleteness or an exception. Each attempt has its own Reply, which the libcurl callbacks fill
 * and watch while curl_easy_perform blocks: on_header notes the start of the answer, on_body
 * collects it within the size limit, and on_transfer ends it on cancel or stall. Afterwards
 * create_response reads the flags in Reply to tell these endings apart, then returns, waits and
 * tries again, or throws a sentence for the user.
 */
#include "ai/responses_client.h"
#include "base/version.h"
#include "json_fields.h"
#include "messages/failure_sentences.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

namespace serinota {
namespace {

using nlohmann::json;

constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";
// Retries come on top of the first try, so a call makes at most three requests.
constexpr int kMaxRetries = 2;
constexpr long kConnectTimeoutSeconds = 30;

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

using Clock = std::chrono::steady_clock;

// All that one attempt learns. It starts fresh each time, so no flag, body or header of a failed
// attempt reaches the next. The pointers are borrowed and must outlive the transfer.
struct Reply {
  CURLcode curl = CURLE_OK;
  std::string curl_error;
  long status = 0;
  std::string reason;
  std::string body;
  std::optional<double> retry_after_seconds;

  // What the transfer watch needs.
  const CancelFlag* cancel = nullptr;
  const ClientLimits* limits = nullptr;
  bool begun = false;  // a status line arrived
  bool too_large = false;
  bool stalled = false;
  // The stall check works in windows: when the current one began, and how many bytes had arrived
  // by then.
  Clock::time_point window_start;
  curl_off_t window_bytes = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  // Tested before appending, so the body never grows past the limit, not even by one block.
  if (reply->body.size() + size * count > reply->limits->max_body_bytes) {
    reply->too_large = true;
    return 0;  // ends the transfer
  }
  reply->body.append(data, size * count);
  return size * count;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

// Called once per header line. The data has no terminating zero, hence the copy by length.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {  // a new status line (also after a redirect or 100)
    // Only the first status line starts the stall window; later ones leave it running.
    if (!reply->begun) reply->window_start = Clock::now();
    reply->begun = true;
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    // The reason is what follows the second space: "Too Many Requests" in "HTTP/1.1 429 Too Many
    // Requests". It stays empty when the line has none, as in HTTP/2.
    reply->reason = second == std::string::npos ? "" : trimmed(line.substr(second + 1));
    // A wait asked for by an earlier reply does not apply to this one.
    reply->retry_after_seconds.reset();
  }
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Header names ignore case, so they are compared in lower case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = trimmed(line.substr(colon + 1));
    char* end = nullptr;
    // The millisecond header wins in whichever order the two arrive: it overwrites, while
    // "retry-after" only fills an empty value.
    if (name == "retry-after-ms") {
      const double ms = std::strtod(value.c_str(), &end);
      if (end != value.c_str()) reply->retry_after_seconds = ms / 1000.0;
    } else if (name == "retry-after" && !reply->retry_after_seconds) {
      const double seconds = std::strtod(value.c_str(), &end);
      // The whole value must be a number. The date form of this header is ignored, and back_off
      // then picks its own wait.
      if (end != value.c_str() && *end == '\0') reply->retry_after_seconds = seconds;
    }
  }
  return size * count;
}

// libcurl calls this at least once a second, also while no byte moves. Before the answer begins
// the model may think as long as the time-out allows; once it has begun, it must keep coming.
int on_transfer(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* reply = static_cast<Reply*>(user);
  // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  if (reply->cancel && reply->cancel->is_set()) return 1;
  if (!reply->begun) return 0;
  const auto window = std::chrono::seconds(reply->limits->stall_seconds);
  if (Clock::now() - reply->window_start < window) return 0;
  // The same number serves as seconds and as bytes, which means one byte per second: with 60, a
  // window that brought 59 bytes is a stall, and one that brought 60 starts the next window.
  if (received - reply->window_bytes < reply->limits->stall_seconds) {
    reply->stalled = true;
    return 1;
  }
  reply->window_start = Clock::now();
  reply->window_bytes = received;
  return 0;
}

// Sleeps for `duration`, or less when the run is cancelled meanwhile.
void wait_unless_cancelled(std::chrono::milliseconds duration, const CancelFlagPtr& cancel) {
  // Sleeps in slices of at most 50 ms so that a cancel is noticed quickly; the last slice is cut
  // to the time left.
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (cancel && cancel->is_set()) throw CancelledError();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
  }
}

bool retryable(const Reply& reply) {
  // An answer that began and then stalled or would not end: asking again costs the same.
  if (reply.too_large || reply.stalled || (reply.curl == CURLE_OPERATION_TIMEDOUT && reply.begun)) return false;
  // A time-out gets here only when no status line had arrived; cancelled transfers have already
  // thrown in create_response.
  if (reply.curl != CURLE_OK) return true;  // connection errors and time-outs
  return reply.status == 408 || reply.status == 409 || reply.status == 429 || reply.status >= 500;
}

// Picks the most specific text there is. The size and stall flags come first, because libcurl
// reports both only as a general write or callback error.
std::string raw_error_message(const Reply& reply) {
  if (reply.too_large)
    return "Jawaban layanan OpenAI lebih besar dari " + std::to_string(reply.limits->max_body_bytes >> 20) +
           " MB dan tidak dibaca lagi.";
  if (reply.stalled)
    return "Jawaban layanan OpenAI terhenti: kurang dari satu bita per detik selama " +
           std::to_string(reply.limits->stall_seconds) + " detik.";
  if (reply.curl != CURLE_OK) return reply.curl_error.empty() ? curl_easy_strerror(reply.curl) : reply.curl_error;
  // A body that is not JSON, such as a proxy's page, must not throw here; the message then falls
  // back to the status, for example "HTTP 503 Service Unavailable".
  const json body = json::parse(reply.body, nullptr, false);
  if (const json* error = json_fields::object(body, "error"))
    if (const auto message = json_fields::text(*error, "message"); message && !message->empty()) return *message;
  std::string text = "HTTP " + std::to_string(reply.status);
  if (!reply.reason.empty()) text += " " + reply.reason;
  return text;
}

std::string error_message(const Reply& reply) {
  const std::string original = raw_error_message(reply);
  ServiceFailure failure;
  // A transfer can break after its status arrived, so the status counts only when the transfer
  // itself succeeded.
  failure.status = reply.curl == CURLE_OK ? reply.status : 0;
  failure.no_connection = reply.curl == CURLE_COULDNT_CONNECT || reply.curl == CURLE_COULDNT_RESOLVE_HOST ||
                          reply.curl == CURLE_COULDNT_RESOLVE_PROXY;
  failure.timed_out = reply.curl == CURLE_OPERATION_TIMEDOUT && !reply.stalled;
  failure.original = original;
  return explain_service_failure(failure);
}

// The wait before the next try: the service's own wish if it lies between 0 and 60 seconds, else a
// doubling delay.
std::chrono::milliseconds back_off(int retry, const Reply& reply) {
  if (reply.retry_after_seconds && *reply.retry_after_seconds >= 0 && *reply.retry_after_seconds <= 60)
    return std::chrono::milliseconds(static_cast<long>(*reply.retry_after_seconds * 1000));
  static thread_local std::mt19937 random{std::random_device{}()};
  const double base = std::min(0.5 * (1 << retry), 8.0);
  // Takes off up to a quarter at random, so that clients that failed together do not return
  // together: about 375 to 500 ms before the first retry and 750 to 1000 ms before the second.
  const double jitter = 1.0 - 0.25 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
  return std::chrono::milliseconds(static_cast<long>(base * jitter * 1000));
}

// Joins the text parts in order with nothing between them. Other items and content types are
// skipped, and a response without an output array gives empty text.
std::string output_text(const json& response) {
  std::string text;
  const json* output = json_fields::array(response, "output");
  if (!output) return text;
  for (const json& item : *output) {
    const json* contents = json_fields::array(item, "content");
    if (json_fields::text(item, "type") != "message" || !contents) continue;
    for (const json& content : *contents)
      if (json_fields::text(content, "type") == "output_text") text += json_fields::text(content, "text").value_or("");
  }
  return text;
}

// Why a 2xx answer is not a completed response, or empty when it is: a body that is an error
// object, or a status such as "incomplete" (the output limit reached) or "failed".
std::string not_completed(const json& response) {
  const json* error = json_fields::object(response, "error");
  const std::string error_text = error ? json_fields::text(*error, "message").value_or("") : "";
  const std::string state = json_fields::text(response, "status").value_or("");
  // Without a status, only an error object counts against the answer. An error without a message
  // still returns "error", since an empty result would mean completed.
  if (state.empty() || state == "completed") return error ? (error_text.empty() ? "error" : error_text) : "";
  // The detailed reason is preferred to the bare status: an "incomplete" response can thus return
  // "max_output_tokens".
  if (const json* details = json_fields::object(response, "incomplete_details"))
    if (const auto reason = json_fields::text(*details, "reason")) return *reason;
  return error_text.empty() ? state : error_text;
}

}  // namespace

ResponsesClient::ResponsesClient(std::string api_key, ClientLimits limits)
    : api_key_(std::move(api_key)), limits_(limits) {
  // A static local runs the global set-up once, even when several threads build their first client
  // together, and before any handle is made.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  const char* base = std::getenv("OPENAI_BASE_URL");
  // An empty variable counts as unset. Slashes at the end are then cut, because the request path
  // brings its own.
  base_url_ = base && *base ? base : kDefaultBaseUrl;
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  // A line break in the key would let it write further headers.
  for (char c : api_key_)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw std::runtime_error("API key OpenAI berisi karakter yang tidak sah.");
}

ResponseAnswer ResponsesClient::create_response(const std::string& model, const std::string& instructions,
                                                const std::string& input, const CancelFlagPtr& cancel) {
  // Built once and shared by all attempts. dump() throws on invalid UTF-8, so the arguments must
  // be valid.
  const std::string body =
      json{{"model", model}, {"instructions", instructions}, {"input", input}, {"store", false}}.dump();
  const std::string url = base_url_ + "/responses";
  const std::string authorization = "Authorization: Bearer " + api_key_;
  const std::string user_agent = std::string("Serinota/") + APP_VERSION;

  for (int attempt = 0;; ++attempt) {
    // Reply and the error buffer are declared before the handle and so outlive it; libcurl holds
    // pointers to both.
    Reply reply;
    reply.cancel = cancel.get();
    reply.limits = &limits_;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const CurlHandle handle(curl_easy_init());
    CURL* curl = handle.get();
    if (!curl) throw std::runtime_error("libcurl tidak dapat dipakai.");
    HeaderList header_list;
    for (const char* header : {"Content-Type: application/json", "Accept: application/json", authorization.c_str()}) {
      // Appending to a non-empty list returns the same head, so the old pointer is released before
      // reset, which would otherwise free the list just extended. On failure the old list is still
      // owned and gets freed.
      curl_slist* longer = curl_slist_append(header_list.get(), header);
      if (!longer) throw std::bad_alloc();
      header_list.release();
      header_list.reset(longer);
    }
    curl_slist* headers = header_list.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy the body, which must stay unchanged until the transfer ends. The size
    // below spares it from looking for a terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Limits the whole transfer, connecting included, and not just the silence before the answer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits_.timeout_seconds);
    // Keeps libcurl from using signals for time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &reply);
    // Progress calls are off by default; without this line on_transfer would not run, and neither
    // cancel nor the stall check would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    reply.curl = curl_easy_perform(curl);
    reply.curl_error = error_buffer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);

    // on_transfer aborts for two reasons, and the stall flag tells them apart: a stall goes on to
    // the error message below.
    if (reply.curl == CURLE_ABORTED_BY_CALLBACK && !reply.stalled) throw CancelledError();
    if (reply.curl == CURLE_OK && reply.status >= 200 && reply.status < 300) {
      const json response = json::parse(reply.body, nullptr, false);
      // A success status with an unreadable body is final and is not tried again.
      if (response.is_discarded() || !response.is_object())
        throw std::runtime_error("Jawaban layanan OpenAI tidak dapat dibaca.");
      // An incomplete answer is returned with its reason instead of thrown, so the caller decides
      // what to do with the partial text.
      return {output_text(response), not_completed(response)};
    }
    // Attempts 0 and 1 may be followed by another; attempt 2 always falls through to the throw.
    if (attempt < kMaxRetries && retryable(reply)) {
      wait_unless_cancelled(back_off(attempt, reply), cancel);
      continue;
    }
    throw std::runtime_error(error_message(reply));
  }
}

}  // namespace serinota
