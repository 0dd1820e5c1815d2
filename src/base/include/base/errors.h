// The failures every layer may raise: a cancelled run, and a failure told in one plain sentence
// with its technical details beside it.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace serinota {

inline constexpr const char* kCancelledMessage = "Proses dibatalkan oleh pengguna.";

// The outcome of a run that the user cancelled. Catch it before std::runtime_error.
class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error(kCancelledMessage) {}
  explicit CancelledError(const std::string& message) : std::runtime_error(message) {}
};

// A failure told to the user in one plain sentence; `details` keeps the technical text (an
// engine's own message) for the log's failure details.
class DetailedError : public std::runtime_error {
 public:
  DetailedError(const std::string& message, std::string details)
      : std::runtime_error(message), details_(std::move(details)) {}
  const std::string& details() const noexcept { return details_; }

 private:
  std::string details_;
};

}  // namespace serinota
