#include "dispatch.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "job_claim.h"
#include "json_fields.h"
#include "platform/child_process.h"
#include "worker_protocol.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// Ends a result that its worker could not write itself (it crashed, or was made to end), in the
// job's log as well. Keeps what the worker noted of its files.
void record_lost_job(const BatchFolder& folder, const BatchJob& job, bool stopping, const std::string& reason) {
  folder.append_log(job.index, "Tugas " + std::to_string(job.index) +
                                   (stopping ? " dibatalkan: " : " gagal: proses pekerja berhenti tiba-tiba (") +
                                   reason + (stopping ? "" : ")"));
  JobResult result = folder.read_result(job.index).value_or(JobResult());
  result.set_lost(job, stopping, reason);
  folder.write_result(job.index, result);
}

}  // namespace

int default_workers(int cpu_cores, int gpu_devices) {
  if (gpu_devices > 0) return gpu_devices;
  return std::max(1, cpu_cores / 2);
}

DispatchSummary dispatch_jobs(const BatchFolder& folder, const std::vector<BatchJob>& jobs,
                              const std::vector<int>& pending, const DispatchPlan& plan, ProgressView& view,
                              const std::atomic<bool>& stop) {
  std::mutex mutex;
  size_t next = 0;
  DispatchSummary summary;
  std::atomic<bool> folder_failed{false};
  const auto halted = [&] { return stop.load() || folder_failed.load(); };
  const auto fail_folder = [&](const std::string& sentence) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (summary.folder_error.empty())
      summary.folder_error =
          sentence.empty() ? "Folder batch tidak dapat ditulis: " + path_for_display(folder.root()) : sentence;
    folder_failed.store(true);
  };

  auto worker = [&](int slot) {
    for (;;) {
      int index;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (halted() || next == pending.size()) return;
        index = pending[next++];
      }
      const BatchJob& job = jobs.at(index);
      view.job_started(slot, index, job.options.source_value);
      platform::ChildProcess child(plan.program,
                                   {"run", path_utf8(folder.root()), "--index", std::to_string(index), "--worker"});
      if (plan.gpu_devices > 0) child.set_environment("CUDA_VISIBLE_DEVICES", std::to_string(slot % plan.gpu_devices));
      std::string reason;
      bool claimed = false;
      std::optional<std::string> elsewhere;
      bool done_before = false;
      int exit_code = -1;
      try {
        child.start();
        while (std::optional<std::string> line = child.read_line([&] { return halted(); })) {
          const WorkerLine report = read_worker_line(*line);
          if (report.kind == WorkerLine::Kind::progress)
            view.job_progress(slot, report.stage, report.value, report.text);
          if (report.kind == WorkerLine::Kind::claimed) claimed = true;
          if (report.kind == WorkerLine::Kind::elsewhere) elsewhere = report.text;
          if (report.kind == WorkerLine::Kind::done_before) done_before = true;
        }
        if (halted()) {
          child.close_input();  // the worker's cancel
          child.stop();
        }
        const platform::ChildProcess::Ending ending = child.wait();
        if (ending.kind == platform::ChildProcess::Ending::Kind::crashed)
          reason = "pekerja berhenti karena galat (crash)";
        else if (ending.kind == platform::ChildProcess::Ending::Kind::stopped)
          reason = "pekerja dihentikan";
        else
          reason = "kode keluar " + std::to_string(exit_code = ending.code);
        if (const std::string last = child.last_error_line(); !last.empty()) reason += ": " + last;
        // The worker could not write into the batch folder: its sentence is the batch's.
        if (exit_code == kFolderFailureCode) fail_folder(child.last_error_line());
      } catch (const std::exception& error) {
        reason = error.what();
      }
      if (!claimed && !elsewhere) {
        // Ended before it said: whoever holds the job now is someone else.
        const ClaimHolder holder = claim_holder(folder, index);
        if (holder.state == ClaimHolder::State::here || holder.state == ClaimHolder::State::elsewhere)
          elsewhere = holder.host + " (proses " + std::to_string(holder.pid) + ")";
      }
      if (elsewhere || done_before) {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          ++summary.elsewhere;
        }
        if (done_before)
          view.job_finished(slot, index, JobStatus::done, "sudah diselesaikan proses lain; dilewati");
        else
          view.job_finished(slot, index, JobStatus::running, "dijalankan oleh " + *elsewhere + "; dilewati");
        continue;
      }
      std::optional<JobResult> result = folder.read_result(index);
      JobStatus status = result ? result->status() : JobStatus::pending;
      if (!ended(status)) {
        const bool stopping = halted();
        try {
          record_lost_job(folder, job, stopping, reason);
        } catch (const BatchFolderError& error) {
          fail_folder(error.what());
        }
        result = folder.read_result(index);
        status = stopping ? JobStatus::cancelled : JobStatus::failed;
      }
      const std::string detail = result ? result->detail() : "";
      {
        const std::lock_guard<std::mutex> lock(mutex);
        (status == JobStatus::done ? summary.done : status == JobStatus::failed ? summary.failed : summary.cancelled)++;
      }
      view.job_finished(slot, index, status, detail);
    }
  };

  std::vector<std::thread> threads;
  const int count = std::max(1, std::min<int>(plan.workers, static_cast<int>(pending.size())));
  for (int slot = 0; slot < count; ++slot) threads.emplace_back(worker, slot);
  std::atomic<int> running{count};
  std::thread ticker([&] {
    while (running.load() > 0) {
      view.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
    --running;
  }
  ticker.join();
  view.close();
  return summary;
}

}  // namespace serinota::batch
