/*
 * Links a process-wide stop flag to the cancel flag of the current CancelOnStop.
 */
#include "stop_request.h"

namespace serinota::batch {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<CancelFlag*> g_cancel{nullptr};

}  // namespace

void request_stop() {
  g_stop.store(true);
  if (CancelFlag* cancel = g_cancel.load()) cancel->set();
}

const std::atomic<bool>& stop_flag() { return g_stop; }
bool stop_requested() { return g_stop.load(); }

CancelOnStop::CancelOnStop() : cancel_(std::make_shared<CancelFlag>()) {
  g_cancel.store(cancel_.get());
  // Checked after the pointer is stored, as request_stop() works in the opposite order: whichever
  // comes second sees the other.
  if (g_stop.load()) cancel_->set();
}

CancelOnStop::~CancelOnStop() { g_cancel.store(nullptr); }

}  // namespace serinota::batch
