// A client of the OpenAI Responses API on libcurl: one "create response" call.
#pragma once

#include <string>

#include "records.h"

namespace serinota {

// What a service may cost a run at most. The base address can point anywhere, so an answer is
// never trusted to end by itself.
struct ClientLimits {
  size_t max_body_bytes = 32u << 20;
  long stall_seconds = 60;     // once the answer has begun, fewer bytes than seconds in this time end it
  long timeout_seconds = 600;  // a model may think for minutes
};

// One answer of the service.
struct ResponseAnswer {
  std::string text;           // every output_text of its message items, joined; possibly empty
  std::string not_completed;  // empty for a completed response; else the service's reason, or its status
};

class ResponsesClient {
 public:
  // The base address is OPENAI_BASE_URL when set, else the public endpoint.
  explicit ResponsesClient(std::string api_key, ClientLimits limits = {});

  // POST {base}/responses with exactly model, instructions, input and store=false. Retries
  // connection errors, 408, 409, 429 and 5xx twice with back-off; an answer that began and then
  // stalled, or grew past the limit, is not retried. Throws std::runtime_error with the
  // service's message; the key never appears in a message. When `cancel` is set, the request in
  // flight (or the wait before a retry) is abandoned within a second and CancelledError is thrown.
  ResponseAnswer create_response(const std::string& model, const std::string& instructions, const std::string& input,
                                 const CancelFlagPtr& cancel = nullptr);

 private:
  std::string api_key_;
  std::string base_url_;
  ClientLimits limits_;
};

}  // namespace serinota
