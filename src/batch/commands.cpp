/*
 * Serves the commands of serinota-batch: batch_commands() builds the table, and the functions
 * above it are what its rows point to. The parser, the help and find_command() all read that same
 * table, so a command exists once it has a row. run, prepare and slurm get their jobs through
 * jobs_of(), which prepares the folder again when --input is given and otherwise reads what is
 * stored there. The other commands do their work directly, and each function returns the program's
 * exit code.
 */
#include "commands.h"

#include <algorithm>
#include <cstdio>

#include "base/text_file.h"
#include "base/version.h"
#include "batch_prepare.h"
#include "batch_settings.h"
#include "exit_codes.h"
#include "progress_view.h"
#include "run_command.h"
#include "site_link_reader.h"
#include "slurm_submit.h"
#include "status_report.h"
#include "stop_request.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// The batch's jobs: prepared again first when the command line gives a list.
std::vector<BatchJob> jobs_of(const CommandLine& line, const BatchFolder& folder) {
  // A local run's workers take this path: dispatch starts them with --index and --worker but no
  // --input, so they read the stored jobs and do not prepare the batch again.
  if (!line.input) return folder.read_jobs();
  // Flags on the command line win over what the folder holds. value_or() evaluates its argument
  // first, so the folder's politeness is read even when the flags gave one.
  const Politeness politeness = line.politeness.value_or(folder.read_politeness());
  // slurm's output is the job id alone, as sbatch --parsable's is: its notes go to the error stream.
  std::FILE* notes = line.command == "slurm" ? stderr : stdout;
  // Captures the stream by value, so copies of this callback do not depend on this function's
  // locals. The flush makes each note appear at once when the output goes to a file or a pipe.
  const LogCallback note = [notes](const std::string& text) {
    std::fprintf(notes, "%s %s\n", clock_time().c_str(), text.c_str());
    std::fflush(notes);
  };
  Preparation prepared =
      prepare_batch(folder, *line.input, line.settings, politeness, site_link_reader(politeness, note), note);
  std::vector<BatchJob>& jobs = prepared.jobs;
  // Jobs set aside for other settings were told of already: their lines are still there.
  const size_t removed = jobs.size() - listed_jobs(jobs);
  // With 10 entries of which 7 are listed, removed is 3; if 1 of those was set aside, 2 are left
  // whose line is gone. The text then says 7 jobs, 2 others without a line, and job numbers 0 to
  // 9.
  const size_t without_line = removed - prepared.set_aside;
  std::string text = "Batch disiapkan: " + std::to_string(listed_jobs(jobs)) + " tugas";
  if (without_line > 0)
    text += " (" + std::to_string(without_line) + " tugas lain barisnya sudah tidak ada; nomor tugas 0 sampai " +
            std::to_string(jobs.size() - 1) + ")";
  else if (removed > 0)
    text += " (nomor tugas 0 sampai " + std::to_string(jobs.size() - 1) + ")";
  note(text + " di " + path_for_display(folder.root()));
  // `jobs` is a reference into `prepared`, so a plain return would copy the vector; the move hands
  // over its contents just before `prepared` is destroyed.
  return std::move(jobs);
}

// Returns 0 whatever state the jobs are in, so a script must read the record, not the exit code,
// to learn of failed jobs.
int show_status(const CommandLine& line, const std::filesystem::path&) {
  const Json record = status_record(BatchFolder(*line.folder));
  // The `replace` handler turns invalid UTF-8 into U+FFFD; nlohmann's default handler would throw
  // on it and no record would be printed.
  if (line.json) {
    std::printf("%s\n", record.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s", status_table(record).c_str());
  }
  return 0;
}

// jobs_of() writes its notes to standard output before the count is printed, so the count is the
// last line. Entries no longer listed are counted too: 10 entries with 7 listed print 10, for
// indices 0 to 9.
int prepare(const CommandLine& line, const std::filesystem::path&) {
  // The indices: what an array's range or `completions` needs.
  std::printf("%zu\n", jobs_of(line, BatchFolder(*line.folder)).size());
  return 0;
}

int run(const CommandLine& line, const std::filesystem::path& program) {
  const BatchFolder folder(*line.folder);
  return run_jobs(line, folder, jobs_of(line, folder), program);
}

int submit_to_slurm(const CommandLine& line, const std::filesystem::path& program) {
  const BatchFolder folder(*line.folder);
  const std::vector<BatchJob> jobs = jobs_of(line, folder);
  const std::vector<int> pending = pending_jobs(folder, jobs);
  if (pending.empty()) {
    std::printf("Semua %zu tugas sudah selesai; tidak ada yang dikirim ke Slurm.\n", listed_jobs(jobs));
    return 0;
  }
  // Reached only with something to submit, so a finished batch returns above without its script
  // being written again.
  const std::filesystem::path script = folder.root() / "serinota-batch.sbatch";
  // Does nothing when the folder is already there, so submitting a batch again is no error.
  std::filesystem::create_directories(folder.root() / "logs");
  files::write_file_atomically(script, slurm_script(program, folder.root()), files::Existing::replace);
  // Must follow the write, since a replaced file need not keep the old one's mode. `add` leaves
  // the other permission bits as they are.
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  // 0 stands for no --parallel; the message below then leaves out its limit.
  const int parallel = line.parallel.value_or(0);
  const std::string id =
      submit_with_sbatch(sbatch_arguments(folder.root(), pending, parallel, line.sbatch_options, script));
  std::printf("%s\n", id.c_str());
  // The temporary strings behind these c_str() calls live until the whole fprintf expression ends,
  // so the pointers hold during the call.
  std::fprintf(stderr, "Batch dikirim ke Slurm sebagai job %s: %zu tugas%s. Kemajuan: serinota-batch status %s\n",
               id.c_str(), pending.size(),
               parallel > 0 ? (", paling banyak " + std::to_string(parallel) + " sekaligus").c_str() : "",
               path_for_display(folder.root()).c_str());
  return 0;
}

// Fills the model cache by really loading the model, with the device and compute type resolved
// from the same settings.
int prefetch(const CommandLine& line, const std::filesystem::path&) {
  ProcessOptions options;
  apply_settings(options, line.settings);
  const CancelOnStop cancel;
  const CancelFlagPtr flag = cancel.flag();
  std::unique_ptr<SpeechEngine> engine = make_faster_whisper_engine();
  // The engine and the load observer poll the same flag, so one stop request reaches both.
  engine->set_cancel_check([flag] { return flag->is_set(); });
  const auto [device, compute_type] = resolve_whisper_device(options.device, *engine);
  bool fetched = false;
  LoadObserver observer;
  observer.cancelled = [flag] { return flag->is_set(); };
  // -1 / 10 is 0 in C++, so 0 to 9 percent count as the same tenth and print nothing; the first
  // percentage line comes at 10 or above.
  int last_percent = -1;
  // `fetched` stays false when the load never reports a fetch, which is how the last message tells
  // a cached model from a downloaded one.
  observer.on_fetch = [&](const ModelFetch& fetch) {
    fetched = true;
    if (fetch.stage == ModelFetch::Stage::started)
      std::printf("%s Mengunduh model Whisper '%s' (%lld MB)...\n", clock_time().c_str(), options.whisper_model.c_str(),
                  fetch.total_bytes / 1000000);
    // A total of 0 would make the division below fail, so such a report prints no percentage.
    if (fetch.stage == ModelFetch::Stage::progress && fetch.total_bytes > 0) {
      // Multiplies before dividing because these are integers: 37 of 200 bytes gives 18, while 37
      // / 200 first would give 0.
      const int percent = static_cast<int>(100 * fetch.done_bytes / fetch.total_bytes);
      if (percent / 10 != last_percent / 10) std::printf("%s   %d%%\n", clock_time().c_str(), percent);
      last_percent = percent;
    }
    std::fflush(stdout);
  };
  // Only a cancel is turned into an exit code here; other exceptions pass on to the caller.
  try {
    engine->load_model(options.whisper_model, device, compute_type, observer);
  } catch (const CancelledError&) {
    std::fprintf(stderr, "%s\n", kCancelledMessage);
    return exit_codes::kCancelled;
  }
  std::printf("Model Whisper '%s' %s.\n", options.whisper_model.c_str(),
              fetched ? "siap di cache" : "sudah ada di cache");
  return 0;
}

int show_version(const CommandLine&, const std::filesystem::path&) {
  std::printf("serinota-batch %s\n", APP_VERSION);
  // Flushed before the extractor is looked up, so the program's version is out even if that lookup
  // is slow or throws.
  std::fflush(stdout);
  const ExtractorComponents components = read_extractor_components();
  std::printf("Pengekstrak: %s%s\n", describe_components(components).c_str(),
              components.from_overlay ? " (diperbarui pengguna)" : "");
  if (!components.yt_dlp_ejs.empty())
    std::printf("Pemecah tantangan YouTube: yt-dlp-ejs %s\n", components.yt_dlp_ejs.c_str());
  return 0;
}

// The user's newer extractor, or back to the installation's: what the window's two buttons do.
int update_extractor_command(const CommandLine& line, const std::filesystem::path&) {
  if (line.restore) {
    const ExtractorComponents components = restore_extractor();
    std::printf("Pengekstrak video kembali ke versi bawaan instalasi: %s\n", describe_components(components).c_str());
    return 0;
  }
  const CancelOnStop cancel;
  int last_percent = -1;
  const ExtractorUpdate update = update_extractor(
      [&](double value, const std::string& message) {
        const int percent = static_cast<int>(value * 100);
        // Messages without a percent sign are always printed; the others only when the tenth
        // changes. After 41, a message at 42 is dropped and one at 50 is printed.
        if (percent / 10 == last_percent / 10 && message.find('%') != std::string::npos) return;
        last_percent = percent;
        std::printf("%s %s\n", clock_time().c_str(), message.c_str());
        std::fflush(stdout);
      },
      [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }, cancel.flag());
  if (!update.updated)
    std::printf("Tidak ada versi yang lebih baru di indeks paket (terbaru: yt-dlp %s); pengekstrak tidak diubah.\n",
                update.version.c_str());
  return 0;
}

// NVIDIA's libraries for the engine, per user: what the window's GPU action does.
int gpu_command(const CommandLine& line, const std::filesystem::path&) {
  // Without --remove or --install the function falls through to the status report at its end,
  // which changes nothing.
  if (line.remove) {
    remove_gpu_support();
    std::printf("Dukungan GPU NVIDIA dihapus; transkripsi memakai pustaka CUDA sistem bila ada, atau CPU.\n");
    return 0;
  }
  if (line.install) {
    const CancelOnStop cancel;
    std::printf("%s Mengunduh dukungan GPU NVIDIA (%s)...\n", clock_time().c_str(),
                gpu_support_download_size().c_str());
    std::string last_stage;
    // Unlike the tenths above, this is compared undivided: a first value of 0 gives step 0, which
    // differs from -1, so the first message is printed.
    int last_step = -1;
    const GpuSupport gpu = install_gpu_support(
        [&](double value, const std::string& message) {
          // The download's megabytes change many times a second: a line per stage and per 5 %.
          const std::string stage = message.substr(0, message.find("..."));
          // Twenty steps of 5 %: 0.52 and 0.54 both give 10 and share a line, 0.56 gives 11 and
          // prints a new one. A message without "..." is its own stage, as substr() then takes all
          // of it.
          const int step = static_cast<int>(value * 20);
          if (stage == last_stage && step == last_step) return;
          last_stage = stage;
          last_step = step;
          std::printf("%s %s\n", clock_time().c_str(), message.c_str());
          std::fflush(stdout);
        },
        [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }, cancel.flag());
    std::printf("Dukungan GPU NVIDIA terpasang: cuBLAS %s, %lld MB di %s\n", gpu.version.c_str(), gpu.bytes / 1000000,
                path_for_display(gpu.folder).c_str());
    return 0;
  }
  const GpuSupport gpu = gpu_support_status();
  if (!gpu.installed) {
    std::printf("Dukungan GPU NVIDIA belum terpasang (unduhan %s: serinota-batch gpu --install).\n",
                gpu_support_download_size().c_str());
    return 0;
  }
  std::printf("Dukungan GPU NVIDIA terpasang: cuBLAS %s, %lld MB di %s\n", gpu.version.c_str(), gpu.bytes / 1000000,
              path_for_display(gpu.folder).c_str());
  return 0;
}

void check_gpu(const CommandLine& line) {
  // gpu_command() tests --remove first, so with both flags the install would be silently ignored.
  if (line.install && line.remove) throw BatchInputError("gpu hanya menerima salah satu dari --install dan --remove.");
}

int show_help(const CommandLine&, const std::filesystem::path&) {
  std::printf("%s", usage_text().c_str());
  return 0;
}

void check_run(const CommandLine& line) {
  // A worker process handles exactly one job; dispatch passes both flags together.
  if (line.worker && !line.index.index) throw BatchInputError("--worker memerlukan --index.");
  // --workers sets how many jobs run side by side, which has no meaning once a single job is
  // picked.
  if (line.workers && (line.index.index || line.index.variable))
    throw BatchInputError("--workers tidak dapat dipakai bersama --index atau --index-from.");
}

void check_prepare(const CommandLine& line) {
  if (!line.input) throw BatchInputError("prepare memerlukan --input DAFTAR.");
}

void check_prefetch(const CommandLine& line) {
  // Settings are keyed by setting name, not by flag, hence "model" without dashes.
  if (!line.settings.contains("model")) throw BatchInputError("prefetch memerlukan --model NAMA.");
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the span and the
// pointers from find_command() stay valid. Designated initializers must follow the field order of
// Command. Fields left out keep their defaults: no folder, no settings, no flags and a null
// `check`, which a caller must test before calling.
std::span<const Command> batch_commands() {
  static const std::vector<Command> commands = {
      {.name = "run",
       .usage =
           "  serinota-batch run FOLDER --input DAFTAR [pengaturan] [--workers N]\n"
           "  serinota-batch run FOLDER [--workers N]            menjalankan lagi yang belum selesai\n"
           "  serinota-batch run FOLDER --index I                hanya tugas I\n"
           "  serinota-batch run FOLDER --index-from VAR [--index-offset 1]\n"
           "  serinota-batch run FOLDER --take-over [...]        mengambil alih tugas yang dipegang komputer lain\n",
       .folder = true,
       .settings = true,
       .flags = {"--input", "--site-requests", "--retry-wait", "--workers", "--index", "--index-from", "--index-offset",
                 "--worker", "--take-over"},
       .check = check_run,
       .run = run},
      {.name = "prepare",
       .usage = "  serinota-batch prepare FOLDER --input DAFTAR [pengaturan]   hanya menyiapkan (untuk penjadwal)\n",
       .folder = true,
       .settings = true,
       .flags = {"--input", "--site-requests", "--retry-wait"},
       .check = check_prepare,
       .run = prepare},
      {.name = "status",
       .usage = "  serinota-batch status FOLDER [--json]\n",
       .folder = true,
       .flags = {"--json"},
       .run = show_status},
      {.name = "prefetch",
       .usage = "  serinota-batch prefetch --model NAMA [--device cpu|cuda|auto]\n",
       .settings = true,
       .check = check_prefetch,
       .run = prefetch},
      {.name = "slurm",
       .usage = "  serinota-batch slurm FOLDER [--input DAFTAR] [pengaturan] [--parallel P] [-- opsi sbatch]\n",
       .folder = true,
       .settings = true,
       .flags = {"--input", "--site-requests", "--retry-wait", "--parallel", "--"},
       .run = submit_to_slurm},
      {.name = "update-extractor",
       .usage =
           "  serinota-batch update-extractor            memperbarui pengekstrak video (yt-dlp) untuk pengguna ini\n"
           "  serinota-batch update-extractor --restore  kembali ke pengekstrak bawaan instalasi\n",
       .flags = {"--restore"},
       .run = update_extractor_command},
      {.name = "gpu",
       .usage =
           "  serinota-batch gpu                         dukungan GPU NVIDIA untuk pengguna ini: terpasang atau belum\n"
           "  serinota-batch gpu --install               mengunduh pustaka GPU NVIDIA (cuBLAS, cuDNN di Windows)\n"
           "  serinota-batch gpu --remove                menghapusnya\n",
       .flags = {"--install", "--remove"},
       .check = check_gpu,
       .run = gpu_command},
      {.name = "version",
       .usage = "  serinota-batch --version                   versi program dan pengekstrak video\n",
       .run = show_version},
      {.name = "help", .usage = "", .run = show_help},

  };
  return commands;
}

// The match is exact and case-sensitive, and the pointer refers to the static table, so the caller
// must not free it.
const Command* find_command(std::string_view name) {
  for (const Command& command : batch_commands())
    if (command.name == name) return &command;
  return nullptr;
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  return parse_command_line(arguments, batch_commands());
}

// Calls the overload that takes a table, not itself. The help row's empty usage adds no line of
// its own to the text.
std::string usage_text() { return usage_text(batch_commands()); }

}  // namespace serinota::batch
