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
  bool removed = false;               // its line left the list
  std::optional<WorkerLine> outcome;  // how its job ended, when it could say
  std::string reason;                 // how it ended, for a job it could not end itself
  bool folder_failed = false;         // it could not write into the batch folder
  std::string last_error;             // then its sentence
};

// Runs job `index` in a worker process of this program, its progress shown in `slot`; asks it to
// cancel (its input closed) and makes it end once `halted` says so.
WorkerEnding run_worker(const DispatchPlan& plan, const BatchFolder& folder, int index, int slot, ProgressView& view,
                        const std::function<bool()>& halted) {
  WorkerEnding out;
  std::vector<std::string> arguments = {"run", path_utf8(folder.root()), "--index", std::to_string(index), "--worker"};
  if (plan.take_over) arguments.push_back("--take-over");
  platform::ChildProcess child(plan.program, arguments);
  if (plan.gpu_devices > 0) child.set_environment("CUDA_VISIBLE_DEVICES", std::to_string(slot % plan.gpu_devices));
  try {
    child.start();
    while (std::optional<std::string> line = child.read_line(halted)) {
      const WorkerLine report = read_worker_line(*line);
      switch (report.kind) {
        case WorkerLine::Kind::progress:
          view.job_progress(slot, report.stage, report.value, report.text);
          break;
        case WorkerLine::Kind::claimed:
          out.claimed = true;
          break;
        case WorkerLine::Kind::elsewhere:
          out.elsewhere = report.text;
          break;
        case WorkerLine::Kind::done_before:
          out.done_before = true;
          break;
        case WorkerLine::Kind::removed:
          out.removed = true;
          break;
        case WorkerLine::Kind::outcome:
          out.outcome = report;
          break;
        case WorkerLine::Kind::broken:
          // Something in the worker wrote to our channel: kept in the job's log, not lost.
          (void)folder.append_log(index, "Baris keluaran pekerja yang tidak dikenal: " + *line);
          break;
      }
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

// How a job ended, for the summary and the view.
struct JobEnding {
  JobStatus status = JobStatus::failed;
  std::string detail;
  bool elsewhere = false;  // another runner had it
};

// A job that its worker did not end is ended here (cancelled when `stopping`).
JobEnding job_ending(const BatchFolder& folder, const BatchJob& job, const WorkerEnding& worker, bool stopping,
                     const std::function<void(const std::string&)>& fail_folder) {
  if (worker.done_before) return {JobStatus::done, "sudah diselesaikan proses lain; dilewati", true};
  if (worker.removed) return {JobStatus::removed, "barisnya sudah tidak ada di daftar; tidak dijalankan"};
  std::optional<std::string> elsewhere = worker.elsewhere;
  if (!worker.claimed && !elsewhere) {
    // Ended before it said: whoever holds the job now is someone else.
    const ClaimHolder holder = claim_holder(folder, job.index);
    if (holder.state == ClaimHolder::State::here || holder.state == ClaimHolder::State::elsewhere)
      elsewhere = runner_name(holder);
  }
  if (elsewhere) return {JobStatus::running, "dijalankan oleh " + *elsewhere + "; dilewati", true};
  if (worker.outcome) return {worker.outcome->status, worker.outcome->text};
  // It may have ended its job and died before saying so.
  if (const std::optional<JobResult> result = folder.read_result(job.index); result && ended(result->status()))
    return {result->status(), result->detail()};
  try {
    record_lost_job(folder, job, stopping, worker.reason);
  } catch (const BatchFolderError& error) {
    fail_folder(error.what());
  }
  const std::optional<JobResult> result = folder.read_result(job.index);
  return {stopping ? JobStatus::cancelled : JobStatus::failed, result ? result->detail() : ""};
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
      const WorkerEnding worker_ended = run_worker(plan, folder, index, slot, view, halted);
      if (worker_ended.folder_failed) fail_folder(worker_ended.last_error);
      JobEnding ending = job_ending(folder, job, worker_ended, halted(), fail_folder);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        // Stopped because the batch folder failed, not by the user: the folder's sentence says why.
        if (ending.status == JobStatus::cancelled && folder_failed.load() && !stop.load())
          ending.detail = summary.folder_error;
        if (ending.elsewhere)
          ++summary.elsewhere;
        else if (ending.status == JobStatus::removed)
          ++summary.removed;
        else
          (ending.status == JobStatus::done     ? summary.done
           : ending.status == JobStatus::failed ? summary.failed
                                                : summary.cancelled)++;
      }
      view.job_finished(slot, index, ending.status, ending.detail);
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
