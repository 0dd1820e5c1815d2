#include "dispatch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "job_claim.h"
#include "platform/child_process.h"
#include "worker_protocol.h"

namespace serinota::batch {
namespace {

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

// What a worker said and how it ended.
struct WorkerEnding {
  bool claimed = false;
  std::optional<std::string> elsewhere;  // who holds the job
  bool done_before = false;
  std::string reason;          // how it ended, for a job it could not end itself
  bool folder_failed = false;  // it could not write into the batch folder
  std::string last_error;      // then its sentence
};

// Runs job `index` in a worker process of this program, its progress shown in `slot`; asks it to
// cancel (its input closed) and makes it end once `halted` says so.
WorkerEnding run_worker(const DispatchPlan& plan, const BatchFolder& folder, int index, int slot, ProgressView& view,
                        const std::function<bool()>& halted) {
  WorkerEnding out;
  platform::ChildProcess child(plan.program,
                               {"run", path_utf8(folder.root()), "--index", std::to_string(index), "--worker"});
  if (plan.gpu_devices > 0) child.set_environment("CUDA_VISIBLE_DEVICES", std::to_string(slot % plan.gpu_devices));
  try {
    child.start();
    while (std::optional<std::string> line = child.read_line(halted)) {
      const WorkerLine report = read_worker_line(*line);
      if (report.kind == WorkerLine::Kind::progress) view.job_progress(slot, report.stage, report.value, report.text);
      if (report.kind == WorkerLine::Kind::claimed) out.claimed = true;
      if (report.kind == WorkerLine::Kind::elsewhere) out.elsewhere = report.text;
      if (report.kind == WorkerLine::Kind::done_before) out.done_before = true;
    }
    if (halted()) {
      child.close_input();  // the worker's cancel
      child.stop();
    }
    const platform::ChildProcess::Ending ending = child.wait();
    if (ending.kind == platform::ChildProcess::Ending::Kind::crashed)
      out.reason = "pekerja berhenti karena galat (crash)";
    else if (ending.kind == platform::ChildProcess::Ending::Kind::stopped)
      out.reason = "pekerja dihentikan";
    else
      out.reason = "kode keluar " + std::to_string(ending.code);
    out.last_error = child.last_error_line();
    if (!out.last_error.empty()) out.reason += ": " + out.last_error;
    // The worker could not write into the batch folder: its sentence is the batch's.
    out.folder_failed =
        ending.kind == platform::ChildProcess::Ending::Kind::exited && ending.code == kFolderFailureCode;
  } catch (const std::exception& error) {
    out.reason = error.what();
  }
  return out;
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
  const std::function<bool()> halted = [&] { return stop.load() || folder_failed.load(); };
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
      WorkerEnding worker_ended = run_worker(plan, folder, index, slot, view, halted);
      if (worker_ended.folder_failed) fail_folder(worker_ended.last_error);
      std::optional<std::string>& elsewhere = worker_ended.elsewhere;
      if (!worker_ended.claimed && !elsewhere) {
        // Ended before it said: whoever holds the job now is someone else.
        const ClaimHolder holder = claim_holder(folder, index);
        if (holder.state == ClaimHolder::State::here || holder.state == ClaimHolder::State::elsewhere)
          elsewhere = holder.host + " (proses " + std::to_string(holder.pid) + ")";
      }
      if (elsewhere || worker_ended.done_before) {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          ++summary.elsewhere;
        }
        if (worker_ended.done_before)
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
          record_lost_job(folder, job, stopping, worker_ended.reason);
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
