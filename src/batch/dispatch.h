// Runs a batch's pending jobs on this computer, N at a time, each in a worker process of its own
// (this program with --index and --worker), so that every job has its own engine hosts and a
// crash ends one job only.
#pragma once

#include <atomic>
#include <filesystem>
#include <vector>

#include "batch_folder.h"
#include "progress_view.h"

namespace serinota::batch {

struct DispatchPlan {
  std::filesystem::path program;  // this program
  int workers = 1;
  int gpu_devices = 0;     // > 0: worker k sees only CUDA device k mod gpu_devices
  bool take_over = false;  // the workers take over jobs that another computer's runner holds
};

struct DispatchSummary {
  int done = 0;
  int failed = 0;
  int cancelled = 0;
  int elsewhere = 0;         // left to the runner (another batch run, a cluster task) that had them
  int removed = 0;           // their lines left the list while the batch ran
  std::string folder_error;  // the batch folder failed: the user's sentence; the batch stopped
};

// Runs `pending` until every job ended, `stop` is set or the batch folder fails; then each
// running worker is asked to cancel (its input closed), as Cancel in the window does, and made to
// end if it does not. A job that another runner holds is left to it.
DispatchSummary dispatch_jobs(const BatchFolder& folder, const std::vector<BatchJob>& jobs,
                              const std::vector<int>& pending, const DispatchPlan& plan, ProgressView& view,
                              const std::atomic<bool>& stop);

// The workers by default: one per GPU device when jobs may use CUDA and there is one, else one
// per two CPU cores.
int default_workers(int cpu_cores, int gpu_devices);

}  // namespace serinota::batch
