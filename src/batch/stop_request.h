// A stop request (a scheduler's cancel, Ctrl+C, a worker's input closing) ends the batch as Cancel
// ends a run in the window.
#pragma once

#include <atomic>

#include "core.h"

namespace serinota::batch {

// May be called from a signal handler: it touches atomics only.
void request_stop();
const std::atomic<bool>& stop_flag();
bool stop_requested();

// While it lives, a stop request also sets its cancel flag (at once when one came before).
class CancelOnStop {
 public:
  CancelOnStop();
  ~CancelOnStop();
  CancelOnStop(const CancelOnStop&) = delete;
  CancelOnStop& operator=(const CancelOnStop&) = delete;

  const CancelFlagPtr& flag() const { return cancel_; }

 private:
  CancelFlagPtr cancel_;
};

}  // namespace serinota::batch
