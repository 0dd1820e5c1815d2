#include "run_command.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dispatch.h"
#include "exit_codes.h"
#include "job_claim.h"
#include "job_run.h"
#include "leftovers.h"
#include "platform/console_program.h"
#include "progress_view.h"
#include "stop_request.h"
#include "worker_protocol.h"

namespace serinota::batch {
namespace {

// A line of the worker protocol to the dispatcher.
void tell_dispatcher(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output to a pipe is buffered, so without the flush the dispatcher would get the line late.
  std::fflush(stdout);
}

// What a job run in this process says, to its dispatcher (a worker) or to the user.
class JobVoice {
 public:
  JobVoice(bool worker, int index) : worker_(worker), index_(index) {}

  void say(const std::string& text) const {
    if (!worker_) std::printf("%s [%d] %s\n", clock_time().c_str(), index_, text.c_str());
  }
  void tell(const std::string& line) const {
    if (worker_) tell_dispatcher(line);
  }

 private:
  bool worker_;
  int index_;
};

// The job's claim, when this process may run it: nobody else holds it and it still needs running.
std::unique_ptr<JobClaim> claim_job(const CommandLine& line, const BatchFolder& folder, const BatchJob& job,
                                    const JobVoice& voice) {
  ClaimHolder holder;
  std::unique_ptr<JobClaim> claim;
  try {
    claim = JobClaim::take(folder, job.index, line.take_over, holder);
  } catch (const std::system_error&) {
    throw folder.write_error(folder.root() / "claims");
  }
  if (!claim) {
    const std::string runner = runner_name(holder);
    voice.tell(elsewhere_line(runner));
    voice.say("sedang dijalankan oleh " + runner + "; dilewati.");
    return nullptr;
  }
  voice.tell(claimed_line());
  // Read again now that it is ours: another runner may have ended it meanwhile.
  if (!needs_run(job, folder.read_result(job.index))) {
    voice.tell(done_before_line());
    voice.say("sudah selesai sebelumnya; dilewati.");
    return nullptr;
  }
  return claim;
}

// One job in this process: a cluster's task, or a worker of a local run.
int run_one(const CommandLine& line, const BatchFolder& folder, const std::vector<BatchJob>& jobs) {
  const int index = resolve_job_index(line.index, static_cast<int>(jobs.size()), [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  const BatchJob& job = jobs[index];
  const JobVoice voice(line.worker, index);
  if (job.removed) {
    voice.tell(removed_line());
    voice.say("barisnya sudah tidak ada di daftar; tugas ini tidak dijalankan.");
    return 0;
  }
  folder.check_writable();
  const std::unique_ptr<JobClaim> claim = claim_job(line, folder, job, voice);
  if (!claim) return 0;

  const CancelOnStop cancel;
  JobReport report;
  std::unique_ptr<ProgressView> view;
  if (line.worker) {
    // The dispatcher closes our input to cancel, and reads our progress from our output.
    std::thread([] {
      platform::wait_for_input_end();
      request_stop();
    }).detach();
    report.progress = [](RunStage stage, double value, const std::string& message) {
      tell_dispatcher(progress_line(stage, value, message));
    };
  } else {
    view = make_progress_view(stdout, is_terminal(stdout), 1, 1);
    view->job_started(0, index, job.options.source_value);
    report.progress = [&view](RunStage stage, double value, const std::string& message) {
      view->job_progress(0, stage, value, message);
    };
  }
  const JobOutcome outcome = run_job(folder, job, cancel.flag(), report, {}, [&claim] { return claim->taken_by(); });
  if (outcome == JobOutcome::taken_over) {
    if (view) view->close();
    const std::string taker = claim->taken_by().value_or("proses lain");
    voice.tell(elsewhere_line(taker));
    voice.say("diambil alih oleh " + taker + "; hasil proses ini dibuang.");
    return exit_code_of(outcome);
  }
  const JobResult result = folder.read_result(index).value_or(JobResult());
  voice.tell(outcome_line(result.status(), result.detail()));
  if (view) {
    view->job_finished(0, index, result.status(), result.detail());
    view->close();
  }
  return exit_code_of(outcome);
}

int gpu_devices_for(const std::vector<BatchJob>& jobs, const std::vector<int>& pending) {
  bool may_use_gpu = false;
  for (int index : pending) may_use_gpu = may_use_gpu || jobs[index].options.device != "cpu";
  if (!may_use_gpu) return 0;
  try {
    // A GPU without the libraries the engine needs runs nothing: its workers would run on the CPU.
    const std::unique_ptr<SpeechEngine> engine = make_faster_whisper_engine();
    const int count = engine->get_cuda_device_count();
    return engine->missing_cuda_libraries().empty() ? count : 0;
  } catch (const std::exception&) {
    return 0;  // no engine, no driver: no GPU
  }
}

// The pending jobs, N at a time, each in a worker process.
int run_all(const CommandLine& line, const BatchFolder& folder, const std::vector<BatchJob>& jobs,
            const std::filesystem::path& program) {
  const std::vector<int> pending = pending_jobs(folder, jobs);
  if (pending.empty()) {
    std::printf("Semua %zu tugas sudah selesai; tidak ada yang dijalankan.\n", listed_jobs(jobs));
    return 0;
  }
  for (int index : pending)
    if (lacks_api_key(run_options(jobs[index]))) throw BatchInputError(kMissingApiKey);
  folder.check_writable();
  DispatchPlan plan;
  plan.program = program;
  plan.gpu_devices = gpu_devices_for(jobs, pending);
  plan.take_over = line.take_over;
  plan.workers =
      line.workers.value_or(default_workers(static_cast<int>(std::thread::hardware_concurrency()), plan.gpu_devices));
  const std::unique_ptr<ProgressView> view =
      make_progress_view(stdout, is_terminal(stdout), static_cast<int>(pending.size()), plan.workers);
  view->note(std::to_string(pending.size()) + " dari " + std::to_string(listed_jobs(jobs)) + " tugas dijalankan, " +
             std::to_string(plan.workers) + " sekaligus.");
  const DispatchSummary summary = dispatch_jobs(folder, jobs, pending, plan, *view, stop_flag());
  std::string others;
  if (summary.elsewhere > 0) others += std::to_string(summary.elsewhere) + " dijalankan proses lain, ";
  if (summary.removed > 0) others += std::to_string(summary.removed) + " dihapus, ";
  std::printf(
      "Selesai: %d berhasil, %d gagal, %d dibatalkan, %s%zu belum dijalankan. Rincian: serinota-batch status %s\n",
      summary.done, summary.failed, summary.cancelled, others.c_str(),
      pending.size() -
          static_cast<size_t>(summary.done + summary.failed + summary.cancelled + summary.elsewhere + summary.removed),
      path_for_display(folder.root()).c_str());
  if (!summary.folder_error.empty()) throw BatchFolderError(summary.folder_error);
  if (stop_requested()) return exit_codes::kCancelled;
  return summary.failed > 0 ? exit_codes::kFailed : exit_codes::kDone;
}

}  // namespace

int run_jobs(const CommandLine& line, const BatchFolder& folder, const std::vector<BatchJob>& jobs,
             const std::filesystem::path& program) {
  if (!line.worker) sweep_leftovers(folder, jobs);  // a worker's dispatcher swept already
  return line.index.index || line.index.variable ? run_one(line, folder, jobs) : run_all(line, folder, jobs, program);
}

}  // namespace serinota::batch
