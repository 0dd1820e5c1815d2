#include "ai/responses_client.h"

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
constexpr int kMaxRetries = 2;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTimeoutSeconds = 600;  // a model may think for minutes

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct Reply {
  CURLcode curl = CURLE_OK;
  std::string curl_error;
  long status = 0;
  std::string reason;
  std::string body;
  std::optional<double> retry_after_seconds;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Reply*>(user)->body.append(data, size * count);
  return size * count;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {  // a new status line (also after a redirect or 100)
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    reply->reason = second == std::string::npos ? "" : trimmed(line.substr(second + 1));
    reply->retry_after_seconds.reset();
  }
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = trimmed(line.substr(colon + 1));
    char* end = nullptr;
    if (name == "retry-after-ms") {
      const double ms = std::strtod(value.c_str(), &end);
      if (end != value.c_str()) reply->retry_after_seconds = ms / 1000.0;
    } else if (name == "retry-after" && !reply->retry_after_seconds) {
      const double seconds = std::strtod(value.c_str(), &end);
      if (end != value.c_str() && *end == '\0') reply->retry_after_seconds = seconds;
    }
  }
  return size * count;
}

// libcurl calls this at least once a second, also while no byte moves.
int on_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const CancelFlag*>(user);
  return cancel && cancel->is_set() ? 1 : 0;
}

// Sleeps for `duration`, or less when the run is cancelled meanwhile.
void wait_unless_cancelled(std::chrono::milliseconds duration, const CancelFlagPtr& cancel) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (cancel && cancel->is_set()) throw CancelledError();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
  }
}

bool retryable(const Reply& reply) {
  if (reply.curl != CURLE_OK) return true;  // connection errors and time-outs
  return reply.status == 408 || reply.status == 409 || reply.status == 429 || reply.status >= 500;
}

std::string error_message(const Reply& reply) {
  if (reply.curl != CURLE_OK) return reply.curl_error.empty() ? curl_easy_strerror(reply.curl) : reply.curl_error;
  const json body = json::parse(reply.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const json& message = body["error"]["message"];
    if (message.is_string() && !message.get<std::string>().empty()) return message.get<std::string>();
  }
  std::string text = "HTTP " + std::to_string(reply.status);
  if (!reply.reason.empty()) text += " " + reply.reason;
  return text;
}

std::chrono::milliseconds back_off(int retry, const Reply& reply) {
  if (reply.retry_after_seconds && *reply.retry_after_seconds >= 0 && *reply.retry_after_seconds <= 60)
    return std::chrono::milliseconds(static_cast<long>(*reply.retry_after_seconds * 1000));
  static thread_local std::mt19937 random{std::random_device{}()};
  const double base = std::min(0.5 * (1 << retry), 8.0);
  const double jitter = 1.0 - 0.25 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
  return std::chrono::milliseconds(static_cast<long>(base * jitter * 1000));
}

std::string output_text(const json& response) {
  std::string text;
  const auto output = response.find("output");
  if (output == response.end() || !output->is_array()) return text;
  for (const json& item : *output) {
    if (!item.is_object() || item.value("type", "") != "message" || !item.contains("content") || !item["content"].is_array())
      continue;
    for (const json& content : item["content"])
      if (content.is_object() && content.value("type", "") == "output_text" && content.contains("text") &&
          content["text"].is_string())
        text += content["text"].get<std::string>();
  }
  return text;
}

}  // namespace

ResponsesClient::ResponsesClient(std::string api_key) : api_key_(std::move(api_key)) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  const char* base = std::getenv("OPENAI_BASE_URL");
  base_url_ = base && *base ? base : kDefaultBaseUrl;
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  // A line break in the key would let it write further headers.
  for (char c : api_key_)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw std::runtime_error("API key OpenAI berisi karakter yang tidak sah.");
}

std::string ResponsesClient::create_response(const std::string& model, const std::string& instructions,
                                             const std::string& input, const CancelFlagPtr& cancel) {
  const std::string body = json{{"model", model}, {"instructions", instructions}, {"input", input}, {"store", false}}.dump();
  const std::string url = base_url_ + "/responses";
  const std::string authorization = "Authorization: Bearer " + api_key_;

  for (int attempt = 0;; ++attempt) {
    Reply reply;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const CurlHandle handle(curl_easy_init());
    CURL* curl = handle.get();
    if (!curl) throw std::runtime_error("libcurl tidak dapat dipakai.");
    HeaderList header_list;
    for (const char* header : {"Content-Type: application/json", "Accept: application/json", authorization.c_str()}) {
      curl_slist* longer = curl_slist_append(header_list.get(), header);
      if (!longer) throw std::bad_alloc();
      header_list.release();
      header_list.reset(longer);
    }
    curl_slist* headers = header_list.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Serinota/1.0.0");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    reply.curl = curl_easy_perform(curl);
    reply.curl_error = error_buffer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);

    if (reply.curl == CURLE_ABORTED_BY_CALLBACK) throw CancelledError();
    if (reply.curl == CURLE_OK && reply.status >= 200 && reply.status < 300) {
      const json response = json::parse(reply.body, nullptr, false);
      if (response.is_discarded()) throw std::runtime_error("Jawaban layanan OpenAI tidak dapat dibaca.");
      return output_text(response);
    }
    if (attempt < kMaxRetries && retryable(reply)) {
      wait_unless_cancelled(back_off(attempt, reply), cancel);
      continue;
    }
    throw std::runtime_error(error_message(reply));
  }
}

}  // namespace serinota
