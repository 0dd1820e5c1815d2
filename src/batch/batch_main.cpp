// serinota-batch: many videos through the same run as the window's, resumable, on one computer
// or as the tasks of a cluster scheduler.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include <QStandardPaths>

#include "base/text_file.h"
#include "base/version.h"
#include "batch_prepare.h"
#include "command_line.h"
#include "dispatch.h"
#include "job_claim.h"
#include "job_run.h"
#include "platform/console_program.h"
#include "polite_extractor.h"
#include "progress_view.h"
#include "slurm_submit.h"
#include "worker_protocol.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kUsageError = 2;
constexpr int kCancelled = 3;

// A signal (a scheduler's cancel, Ctrl+C) ends the batch as Cancel ends a run in the window.
std::atomic<bool> g_stop{false};
std::atomic<CancelFlag*> g_cancel{nullptr};

void request_stop() {
  g_stop.store(true);
  if (CancelFlag* cancel = g_cancel.load()) cancel->set();
}

// The extractors of a preparation: one host each, kept for the whole list, at most as many as
// links are asked about at once.
class ExtractorPool {
 public:
  ExtractorPool(Politeness politeness, LogCallback log) : politeness_(politeness), log_(std::move(log)) {}

  template <typename Use>
  auto with_extractor(Use use) {
    std::shared_ptr<VideoExtractor> extractor = take();
    try {
      auto answer = use(*extractor);
      give_back(std::move(extractor));
      return answer;
    } catch (...) {
      give_back(std::move(extractor));
      throw;
    }
  }

 private:
  std::shared_ptr<VideoExtractor> take() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::shared_ptr<VideoExtractor> extractor = std::move(idle_.back());
        idle_.pop_back();
        return extractor;
      }
    }
    std::shared_ptr<VideoExtractor> extractor =
        make_polite_extractor(make_yt_dlp_extractor(), politeness_, default_slot_folder(), log_);
    extractor->set_cancel_check([] { return g_stop.load(); });
    return extractor;
  }
  void give_back(std::shared_ptr<VideoExtractor> extractor) {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(extractor));
  }

  Politeness politeness_;
  LogCallback log_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<VideoExtractor>> idle_;
};

LinkReader link_reader(const Politeness& politeness, const LogCallback& log) {
  const auto pool = std::make_shared<ExtractorPool>(politeness, log);
  LinkReader reader;
  reader.return_types = [pool](const std::vector<std::string>& urls) {
    return pool->with_extractor([&](VideoExtractor& extractor) { return extractor.return_types(urls); });
  };
  reader.list_playlist = [pool](const std::string& url, const ProcessOptions& options) {
    return pool->with_extractor([&](VideoExtractor& extractor) { return playlist_links(extractor, url, options); });
  };
  // As many at once as one site allows: the slots keep every site within it.
  reader.parallel = politeness.site_requests;
  // A line every few seconds: a long list is asked about link by link.
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  reader.progress = [log, last](size_t asked, size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (asked == 0) log("Membaca " + std::to_string(total) + " tautan yang mungkin daftar putar...");
    if (asked == total || now - *last < std::chrono::seconds(5)) return;
    *last = now;
    log("Membaca tautan: " + std::to_string(asked) + " dari " + std::to_string(total));
  };
  return reader;
}

std::vector<BatchJob> jobs_of(const CommandLine& line, const BatchFolder& folder) {
  if (!line.input) return folder.read_jobs();
  const Politeness politeness = line.politeness.value_or(folder.read_politeness());
  // slurm's output is the job id alone, as sbatch --parsable's is: its notes go to the error stream.
  std::FILE* notes = line.command == "slurm" ? stderr : stdout;
  const LogCallback note = [notes](const std::string& text) {
    std::fprintf(notes, "%s %s\n", clock_time().c_str(), text.c_str());
    std::fflush(notes);
  };
  std::vector<BatchJob> jobs =
      prepare_batch(folder, *line.input, line.settings, politeness, link_reader(politeness, note), note);
  const size_t removed = jobs.size() - listed_jobs(jobs);
  std::string text = "Batch disiapkan: " + std::to_string(listed_jobs(jobs)) + " tugas";
  if (removed > 0)
    text += " (" + std::to_string(removed) + " tugas lain barisnya sudah tidak ada; nomor tugas 0 sampai " +
            std::to_string(jobs.size() - 1) + ")";
  note(text + " di " + path_for_display(folder.root()));
  return jobs;
}

int show_status(const BatchFolder& folder, bool as_json) {
  const Json record = status_record(folder);
  if (as_json) {
    std::printf("%s\n", record.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s", status_table(record).c_str());
  }
  return 0;
}

// A line of the worker protocol to the dispatcher.
void tell_dispatcher(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One job in this process: a cluster's task, or a worker of a local run.
int run_one(const CommandLine& line, const BatchFolder& folder, const std::vector<BatchJob>& jobs) {
  const int index = resolve_job_index(line.index, static_cast<int>(jobs.size()), [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  const BatchJob& job = jobs[index];
  const auto say = [&](const std::string& text) {
    if (!line.worker) std::printf("%s [%d] %s\n", clock_time().c_str(), index, text.c_str());
  };
  if (job.removed) {
    say("barisnya sudah tidak ada di daftar; tugas ini tidak dijalankan.");
    return 0;
  }
  folder.check_writable();
  ClaimHolder holder;
  std::unique_ptr<JobClaim> claim;
  try {
    claim = JobClaim::take(folder, index, line.take_over, holder);
  } catch (const std::system_error&) {
    throw folder.write_error(folder.root() / "claims");
  }
  if (!claim) {
    const std::string runner = holder.host + " (proses " + std::to_string(holder.pid) + ")";
    if (line.worker) tell_dispatcher(elsewhere_line(runner));
    say("sedang dijalankan oleh " + runner + "; dilewati.");
    return 0;
  }
  if (line.worker) tell_dispatcher(claimed_line());
  // Read again now that it is ours: another runner may have ended it meanwhile.
  if (!needs_run(job, folder.read_result(index))) {
    if (line.worker) tell_dispatcher(done_before_line());
    say("sudah selesai sebelumnya; dilewati.");
    return 0;
  }
  const CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  g_cancel.store(cancel.get());
  if (g_stop.load()) cancel->set();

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
  const JobOutcome outcome = run_job(folder, job, cancel, report);
  if (view) {
    const JobResult result = folder.read_result(index).value_or(JobResult());
    view->job_finished(0, index, result.status(), result.detail());
    view->close();
  }
  g_cancel.store(nullptr);
  return exit_code_of(outcome);
}

int gpu_devices_for(const std::vector<BatchJob>& jobs, const std::vector<int>& pending) {
  bool may_use_gpu = false;
  for (int index : pending) may_use_gpu = may_use_gpu || jobs[index].options.device != "cpu";
  if (!may_use_gpu) return 0;
  try {
    return make_faster_whisper_engine()->get_cuda_device_count();
  } catch (const std::exception&) {
    return 0;  // no engine, no driver: no GPU
  }
}

int run_all(const CommandLine& line, const BatchFolder& folder, const std::vector<BatchJob>& jobs, const char* argv0) {
  const std::vector<int> pending = pending_jobs(folder, jobs);
  if (pending.empty()) {
    std::printf("Semua %zu tugas sudah selesai; tidak ada yang dijalankan.\n", listed_jobs(jobs));
    return 0;
  }
  for (int index : pending)
    if (jobs[index].options.ai_polish && !std::getenv("OPENAI_API_KEY")) throw BatchInputError(kMissingApiKey);
  folder.check_writable();
  DispatchPlan plan;
  plan.program = platform::own_program(argv0);
  plan.gpu_devices = gpu_devices_for(jobs, pending);
  plan.workers =
      line.workers.value_or(default_workers(static_cast<int>(std::thread::hardware_concurrency()), plan.gpu_devices));
  const std::unique_ptr<ProgressView> view =
      make_progress_view(stdout, is_terminal(stdout), static_cast<int>(pending.size()), plan.workers);
  view->note(std::to_string(pending.size()) + " dari " + std::to_string(listed_jobs(jobs)) + " tugas dijalankan, " +
             std::to_string(plan.workers) + " sekaligus.");
  const DispatchSummary summary = dispatch_jobs(folder, jobs, pending, plan, *view, g_stop);
  std::string elsewhere;
  if (summary.elsewhere > 0) elsewhere = std::to_string(summary.elsewhere) + " dijalankan proses lain, ";
  std::printf(
      "Selesai: %d berhasil, %d gagal, %d dibatalkan, %s%zu belum dijalankan. Rincian: serinota-batch status %s\n",
      summary.done, summary.failed, summary.cancelled, elsewhere.c_str(),
      pending.size() - static_cast<size_t>(summary.done + summary.failed + summary.cancelled + summary.elsewhere),
      path_for_display(folder.root()).c_str());
  if (!summary.folder_error.empty()) throw BatchFolderError(summary.folder_error);
  if (g_stop.load()) return kCancelled;
  return summary.failed > 0 ? 1 : 0;
}

int submit_to_slurm(const CommandLine& line, const BatchFolder& folder, const std::vector<BatchJob>& jobs,
                    const char* argv0) {
  const std::vector<int> pending = pending_jobs(folder, jobs);
  if (pending.empty()) {
    std::printf("Semua %zu tugas sudah selesai; tidak ada yang dikirim ke Slurm.\n", listed_jobs(jobs));
    return 0;
  }
  const std::filesystem::path script = folder.root() / "serinota-batch.sbatch";
  std::filesystem::create_directories(folder.root() / "logs");
  files::write_file_atomically(script, slurm_script(platform::own_program(argv0), folder.root()),
                               files::Existing::replace);
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  const int parallel = line.parallel.value_or(0);
  const std::string id =
      submit_with_sbatch(sbatch_arguments(folder.root(), pending, parallel, line.sbatch_options, script));
  std::printf("%s\n", id.c_str());
  std::fprintf(stderr, "Batch dikirim ke Slurm sebagai job %s: %zu tugas%s. Kemajuan: serinota-batch status %s\n",
               id.c_str(), pending.size(),
               parallel > 0 ? (", paling banyak " + std::to_string(parallel) + " sekaligus").c_str() : "",
               path_for_display(folder.root()).c_str());
  return 0;
}

int prefetch(const CommandLine& line) {
  ProcessOptions options;
  apply_settings(options, line.settings);
  const CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  g_cancel.store(cancel.get());
  std::unique_ptr<SpeechEngine> engine = make_faster_whisper_engine();
  engine->set_cancel_check([cancel] { return cancel->is_set(); });
  const auto [device, compute_type] = resolve_whisper_device(options.device, *engine);
  bool fetched = false;
  LoadObserver observer;
  observer.cancelled = [cancel] { return cancel->is_set(); };
  int last_percent = -1;
  observer.on_fetch = [&](const ModelFetch& fetch) {
    fetched = true;
    if (fetch.stage == ModelFetch::Stage::started)
      std::printf("%s Mengunduh model Whisper '%s' (%lld MB)...\n", clock_time().c_str(), options.whisper_model.c_str(),
                  fetch.total_bytes / 1000000);
    if (fetch.stage == ModelFetch::Stage::progress && fetch.total_bytes > 0) {
      const int percent = static_cast<int>(100 * fetch.done_bytes / fetch.total_bytes);
      if (percent / 10 != last_percent / 10) std::printf("%s   %d%%\n", clock_time().c_str(), percent);
      last_percent = percent;
    }
    std::fflush(stdout);
  };
  try {
    engine->load_model(options.whisper_model, device, compute_type, observer);
  } catch (const CancelledError&) {
    std::fprintf(stderr, "%s\n", kCancelledMessage);
    return kCancelled;
  }
  std::printf("Model Whisper '%s' %s.\n", options.whisper_model.c_str(),
              fetched ? "siap di cache" : "sudah ada di cache");
  return 0;
}

int show_version() {
  std::printf("serinota-batch %s\n", APP_VERSION);
  std::fflush(stdout);
  const ExtractorComponents components = read_extractor_components();
  std::printf("Pengekstrak: %s%s\n", describe_components(components).c_str(),
              components.from_overlay ? " (diperbarui pengguna)" : "");
  if (!components.yt_dlp_ejs.empty())
    std::printf("Pemecah tantangan YouTube: yt-dlp-ejs %s\n", components.yt_dlp_ejs.c_str());
  return 0;
}

// The user's newer extractor, or back to the installation's: what the window's two buttons do.
int update_extractor_command(const CommandLine& line) {
  if (line.restore) {
    const ExtractorComponents components = restore_extractor();
    std::printf("Pengekstrak video kembali ke versi bawaan instalasi: %s\n", describe_components(components).c_str());
    return 0;
  }
  const CancelFlagPtr cancel = std::make_shared<CancelFlag>();
  g_cancel.store(cancel.get());
  int last_percent = -1;
  const ExtractorUpdate update = update_extractor(
      [&](double value, const std::string& message) {
        const int percent = static_cast<int>(value * 100);
        if (percent / 10 == last_percent / 10 && message.find('%') != std::string::npos) return;
        last_percent = percent;
        std::printf("%s %s\n", clock_time().c_str(), message.c_str());
        std::fflush(stdout);
      },
      [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }, cancel);
  if (!update.updated)
    std::printf("Tidak ada versi yang lebih baru di indeks paket (terbaru: yt-dlp %s); pengekstrak tidak diubah.\n",
                update.version.c_str());
  return 0;
}

// The commands, by the name the command line gives (which has checked their flags).
struct Command {
  std::string_view name;
  int (*run)(const CommandLine& line, const char* argv0);
};

constexpr Command kCommands[] = {
    {"help",
     [](const CommandLine&, const char*) {
       std::printf("%s", usage_text().c_str());
       return 0;
     }},
    {"version", [](const CommandLine&, const char*) { return show_version(); }},
    {"prefetch", [](const CommandLine& line, const char*) { return prefetch(line); }},
    {"update-extractor", [](const CommandLine& line, const char*) { return update_extractor_command(line); }},
    {"status", [](const CommandLine& line, const char*) { return show_status(BatchFolder(*line.folder), line.json); }},
    {"prepare",
     [](const CommandLine& line, const char*) {
       const BatchFolder folder(*line.folder);
       // The indices: what an array's range or `completions` needs.
       std::printf("%zu\n", jobs_of(line, folder).size());
       return 0;
     }},
    {"slurm",
     [](const CommandLine& line, const char* argv0) {
       const BatchFolder folder(*line.folder);
       return submit_to_slurm(line, folder, jobs_of(line, folder), argv0);
     }},
    {"run",
     [](const CommandLine& line, const char* argv0) {
       const BatchFolder folder(*line.folder);
       const std::vector<BatchJob> jobs = jobs_of(line, folder);
       return line.index.index || line.index.variable ? run_one(line, folder, jobs)
                                                      : run_all(line, folder, jobs, argv0);
     }},
};

int run_program(int argc, char** argv) {
  platform::prepare_console();
  platform::call_on_stop_request(request_stop);
  const std::filesystem::path program = platform::own_program(argv[0]);
  set_program_folder(program.parent_path());
  set_extractor_update_advice("Perbarui dengan perintah \"serinota-batch update-extractor\", lalu coba lagi.");
  CommandLine line;
  try {
    line = parse_command_line(platform::utf8_arguments(argc, argv));
  } catch (const BatchInputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kUsageError;
  }
  try {
    for (const Command& command : kCommands)
      if (command.name == line.command) return command.run(line, argv[0]);
    throw BatchInputError("Perintah tidak dikenal: \"" + line.command + "\".");
  } catch (const BatchInputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kUsageError;
  } catch (const CancelledError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kCancelled;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    if (const auto* detailed = dynamic_cast<const DetailedError*>(&error); detailed && !detailed->details().empty())
      std::fprintf(stderr, "Rincian: %s\n", detailed->details().c_str());
    return 1;
  }
}

}  // namespace
}  // namespace serinota::batch

int main(int argc, char** argv) {
  const int code = serinota::batch::run_program(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // A worker's input reader may still block; end without waiting for it.
  std::_Exit(code);
}
