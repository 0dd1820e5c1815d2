// A client of the OpenAI Responses API on libcurl: one "create response" call.
#pragma once

#include <string>

#include "records.h"

namespace serinota {

class ResponsesClient {
 public:
  // The base address is OPENAI_BASE_URL when set, else the public endpoint.
  explicit ResponsesClient(std::string api_key);

  // POST {base}/responses with exactly model, instructions, input and store=false; returns the
  // response's output text (every output_text of its message items, joined), possibly empty.
  // Retries connection errors, 408, 409, 429 and 5xx twice with back-off. Throws
  // std::runtime_error with the service's message; the key never appears in a message.
  // When `cancel` is set, the request in flight (or the wait before a retry) is abandoned
  // within a second and CancelledError is thrown.
  std::string create_response(const std::string& model, const std::string& instructions, const std::string& input,
                              const CancelFlagPtr& cancel = nullptr);

 private:
  std::string api_key_;
  std::string base_url_;
};

}  // namespace serinota
