/*
 * Cuts a byte stream into lines as chunks arrive, taking LF, CR and CR LF each as one line end;
 * feed keeps the unfinished tail in pending_, and finish hands it out once the stream ends.
 */
#include "platform/child_process.h"

namespace serinota::platform {

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (char c : bytes) {
    if (after_cr_ && c == '\n') {  // the LF of a CR LF pair
      after_cr_ = false;
      continue;
    }
    // Kept between calls: "a\r" and then "\nb" give the one line "a", with no empty line after it.
    after_cr_ = c == '\r';
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(pending_));
      pending_.clear();
    } else {
      pending_.push_back(c);
    }
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

}  // namespace serinota::platform
