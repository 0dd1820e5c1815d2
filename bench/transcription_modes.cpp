// "Teliti" against "Cepat" on long espeak-ng speech: English (the GPL's own prose, tiny.en) and
// Indonesian (sentences made from a fixed vocabulary, the multilingual base model), each run of
// the whole application confined to 2 and to 4 CPUs, idle and beside one busy process. Prints
// each run's time, the speed-up over "Teliti", the words wrong against the spoken text (WER, with
// its substitutions, deletions and insertions), the longest SRT cue and the engine host's peak
// memory. Every run is a child process of its own, so that each host's peak is its own.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core.h"
#include "support/media.h"
#include "support/word_errors.h"

namespace serinota {
namespace {

using namespace testing_support;

// Takes the words after the heading in order, up to 165 for each minute asked: 10 minutes give at
// most 1,650. A source that runs out sooner gives a shorter text, so the real length is the word
// count printed later.
std::string english_text(int minutes) {
  std::ifstream gpl("/usr/share/common-licenses/GPL-3");
  std::stringstream whole;
  whole << gpl.rdbuf();
  const std::string text = whole.str();
  std::istringstream words(text.substr(std::max<size_t>(0, text.find("TERMS AND CONDITIONS"))));
  std::string word, out;
  for (int count = 0; count < minutes * 165 && words >> word; ++count) out += word + " ";
  return out;
}

std::string indonesian_text(int minutes) {
  const char* subjects[] = {"Petani di desa itu",  "Guru sekolah dasar",        "Pemerintah kota",
                            "Para pedagang pasar", "Nelayan dari pantai utara", "Mahasiswa kedokteran",
                            "Kepala desa",         "Ibu rumah tangga"};
  const char* verbs[] = {"membahas", "mengeluhkan", "menyambut",    "memperhatikan", "mendukung",
                         "menunggu", "menyiapkan",  "membicarakan", "memperbaiki"};
  const char* objects[] = {"harga beras yang terus naik",           "jalan rusak menuju pasar",
                           "rencana pembangunan jembatan baru",     "jadwal kereta yang sering terlambat",
                           "program bantuan untuk keluarga miskin", "banjir yang datang setiap musim hujan",
                           "kualitas air bersih di kampung",        "festival budaya di alun alun"};
  const char* endings[] = {"karena musim kemarau sangat panjang",
                           "sebelum hari raya tiba",
                           "dengan penuh semangat",
                           "di balai desa pada sore hari",
                           "bersama tokoh masyarakat setempat",
                           "setelah rapat yang cukup lama"};
  // A fixed seed gives the same sentences on every run of a build, so results of separate runs can
  // be compared.
  std::mt19937 random(7);
  auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
  std::string text;
  for (int words = 0; words < minutes * 130;) {
    const std::string sentence =
        std::string(pick(subjects)) + " " + pick(verbs) + " " + pick(objects) + " " + pick(endings) + ". ";
    // Counted with the same words_of that the header line uses. The loop stops at the first
    // sentence that reaches the target, so 10 minutes give 1,300 words or slightly more, and the
    // last sentence is whole.
    words += static_cast<int>(words_of(sentence).size());
    text += sentence;
  }
  return text;
}

// The longest cue of an SRT file, in seconds.
double longest_cue(const std::filesystem::path& srt) {
  std::ifstream in(srt);
  std::string line;
  double longest = 0;
  // Reads fixed columns of an SRT time and skips the separators between them: "00:01:02,500" gives
  // 0 + 60 + 2 + 0.5 = 62.5.
  auto seconds = [](const std::string& t) {
    return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 + std::stoi(t.substr(6, 2)) +
           std::stoi(t.substr(9, 3)) / 1000.0;
  };
  // The start time is the 12 characters before the arrow and the end time the 12 after it. The
  // check on 12 keeps the unsigned subtraction from wrapping on a line with too little before the
  // arrow. A cue from 00:00:01,000 to 00:00:04,500 counts as 3.5 s.
  while (std::getline(in, line))
    if (const size_t arrow = line.find(" --> "); arrow != std::string::npos && arrow >= 12)
      longest = std::max(longest, seconds(line.substr(arrow + 5, 12)) - seconds(line.substr(arrow - 12, 12)));
  return longest;
}

// The text is both what is spoken into the medium and the reference for the word errors, so the
// two must stay the same.
struct Clip {
  const char* name;
  std::filesystem::path media;
  std::string text, language, model;
};

// Crosses a pipe as raw bytes from child to parent, so it must stay trivially copyable, WordErrors
// included: a string or pointer member would arrive pointing into the child's memory.
struct Run {
  double seconds = 0, longest = 0, peak_mb = 0;
  WordErrors errors;
};

// One run of the application on the first `cpus` CPUs, in a child process.
Run run_once(const Clip& clip, const std::string& mode, int cpus, const std::filesystem::path& folder) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    // Set before the processor exists, because threads and child processes inherit the mask: this
    // is how the engine host is confined too.
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < cpus; ++cpu) CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    ProcessOptions options{"file", clip.media.string(), folder};
    options.whisper_model = clip.model;
    options.language = clip.language;
    options.device = "cpu";
    options.transcription_mode = mode;
    options.save_raw_txt = true;
    const auto start = std::chrono::steady_clock::now();
    VideoTranscriptProcessor processor;
    const ProcessResult result = processor.process(options);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Scoring comes after the clock is read, so it adds nothing to the run's time.
    run.errors = word_errors(clip.text, read_bytes(*result.raw_txt_path));
    run.longest = longest_cue(*result.srt_path);
    rusage usage{};
    // Covers only children already ended and waited for, and gives the largest single one, in
    // kilobytes on Linux.
    getrusage(RUSAGE_CHILDREN, &usage);  // the engine host, which the run has ended
    run.peak_mb = usage.ru_maxrss / 1024.0;
    // _exit leaves without flushing output buffers copied from the parent, which could otherwise
    // print its pending lines twice.
    if (write(pipe_ends[1], &run, sizeof run) != sizeof run) _exit(2);
    _exit(0);
  }
  // The parent must drop its own write end: if the child dies without writing, read then returns 0
  // instead of waiting forever.
  close(pipe_ends[1]);
  Run run;
  const bool told = read(pipe_ends[0], &run, sizeof run) == sizeof run;
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!told || status != 0) throw std::runtime_error(std::string("a run failed: ") + clip.name + " " + mode);
  return run;
}

// Pinned to CPU 0, which every run's mask includes, so the spinner always competes with the run.
// It never ends by itself; the caller must kill and reap it.
pid_t start_busy_process() {
  const pid_t busy = fork();
  if (busy == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
    for (volatile unsigned long spin = 0;; spin = spin + 1) {
    }
  }
  return busy;
}

}  // namespace

int run_transcription_modes(int minutes) {
  TempDir dir;
  const std::string base = base_model_path(dir.path());
  std::vector<Clip> clips = {{"en", {}, english_text(minutes), "en", small_model_path()},
                             {"id", {}, indonesian_text(minutes), "id", base}};
  for (Clip& clip : clips)
    clip.media = make_speech_wav(dir.path(), clip.text, std::string(clip.name) + ".wav",
                                 clip.name == std::string("en") ? "en-us" : "id");
  std::printf("%d minutes of espeak-ng speech per clip; en: tiny.en, %zu words; id: base, %zu words\n", minutes,
              words_of(clips[0].text).size(), words_of(clips[1].text).size());
  std::printf("%-4s %-5s %-9s %-9s %8s %7s %7s %5s %5s %5s %8s %8s\n", "clip", "cpus", "load", "mode", "time", "x",
              "WER", "sub", "del", "ins", "cue max", "peak MB");
  // Numbers the output folders across all loops, so no run writes into another's: 2 CPU counts, 2
  // loads, 2 clips and 2 modes make out0 to out15.
  int round = 0;
  for (const int cpus : {2, 4}) {
    for (const bool busy : {false, true}) {
      const pid_t spinner = busy ? start_busy_process() : 0;
      for (const Clip& clip : clips) {
        double accurate_seconds = 0;
        // "accurate" must come first, since its time is the base of the speed-up: 90 s against 45
        // s prints 2.00x for "fast", and "accurate" itself prints 1.00x.
        for (const std::string mode : {"accurate", "fast"}) {
          const Run run = run_once(clip, mode, cpus, dir.path() / ("out" + std::to_string(round++)));
          if (mode == "accurate") accurate_seconds = run.seconds;
          std::printf("%-4s %-5d %-9s %-9s %7.1fs %6.2fx %6.2f%% %5d %5d %5d %7.1fs %8.0f\n", clip.name, cpus,
                      busy ? "busy" : "idle", mode == "accurate" ? "Teliti" : "Cepat", run.seconds,
                      accurate_seconds / run.seconds, run.errors.rate(), run.errors.substitutions, run.errors.deletions,
                      run.errors.insertions, run.longest, run.peak_mb);
          std::fflush(stdout);
        }
      }
      // Waiting for the killed spinner makes sure it is gone before the idle runs of the next CPU
      // count start.
      if (spinner) {
        kill(spinner, SIGKILL);
        waitpid(spinner, nullptr, 0);
      }
    }
  }
  return 0;
}

}  // namespace serinota
