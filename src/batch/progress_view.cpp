/*
 * Shows a batch's progress as timestamped lines, or on a terminal as a picture that is redrawn in
 * place. Both views count ended jobs in a Tally, fed by job_finished, which also estimates the
 * time left. The bar view stores what each worker last said and shows it at the next draw, so
 * progress reports print nothing themselves. Each redraw first erases the lines of the one before,
 * so other output to the same stream in between would make it erase the wrong lines.
 */
#include "progress_view.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "base/local_time.h"
#include "batch_folder.h"
#include "base/unicode.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace serinota::batch {
namespace {

using Clock = std::chrono::steady_clock;

// Counting and the estimate, shared by both views.
class Tally {
 public:
  // The clock for the estimate starts with the view, so time that passes before the first job
  // starts is counted in the rate.
  Tally(int total, int workers) : total_(total), workers_(workers), start_(Clock::now()) {}
  void finished(JobStatus status) {
    ++ended_;
    if (status == JobStatus::failed) ++failed_;
  }
  int ended() const { return ended_; }
  int failed() const { return failed_; }
  int total() const { return total_; }
  // The time left at the rate jobs have ended so far; empty before the first.
  std::string time_left() const {
    // Before the first end there is no rate, and dividing by zero ended jobs must be avoided;
    // after the last there is nothing left to estimate.
    if (ended_ == 0 || ended_ >= total_) return {};
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    // Wall time per ended job, times the jobs left: 4 of 10 ended after 120 seconds gives 30
    // seconds each and 180 for the other 6, shown as "3 mnt". Jobs that run side by side need no
    // correction, as the wall time already reflects them.
    return "sisa ± " + duration_text(elapsed / ended_ * (total_ - ended_));
  }
  int workers() const { return workers_; }

 private:
  int total_;
  int workers_;
  Clock::time_point start_;
  int ended_ = 0;
  int failed_ = 0;
};

class LineView : public ProgressView {
 public:
  LineView(std::FILE* out, int total, int workers) : out_(out), tally_(total, workers), stages_(workers) {}

  void job_started(int, int index, const std::string& source) override {
    line("[" + std::to_string(index) + "] mulai: " + source);
  }
  void job_progress(int worker, RunStage stage, double, const std::string& message) override {
    // Stages only: a line per percent would drown a scheduler's log.
    if (worker < 0 || worker >= static_cast<int>(stages_.size()) || stages_[worker] == stage) return;
    stages_[worker] = stage;
    line("  pekerja " + std::to_string(worker + 1) + ": " + message);
  }
  void job_finished(int worker, int index, JobStatus status, const std::string& detail) override {
    // Forgets the stage, so that the worker's next job gets its first line even when it begins in
    // the stage where this one ended.
    if (worker >= 0 && worker < static_cast<int>(stages_.size())) stages_[worker].reset();
    tally_.finished(status);
    std::string text = "[" + std::to_string(index) + "] " + std::string(status_word(status)) +
                       (detail.empty() ? "" : ": " + detail) + " (" + std::to_string(tally_.ended()) + "/" +
                       std::to_string(tally_.total()) + ")";
    if (const std::string left = tally_.time_left(); !left.empty()) text += ", " + left;
    line(text);
  }
  void note(const std::string& text) override { line(text); }

 private:
  void line(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(out_, "%s %s\n", clock_time().c_str(), text.c_str());
    std::fflush(out_);
  }
  std::FILE* out_;
  std::mutex mutex_;
  Tally tally_;
  std::vector<std::optional<RunStage>> stages_;
};

class BarView : public ProgressView {
 public:
  BarView(std::FILE* out, int total, int workers) : out_(out), tally_(total, workers), workers_(workers) {}

  void job_started(int worker, int index, const std::string& source) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (valid(worker)) workers_[worker] = {index, source, "mulai", 0.0};
  }
  void job_progress(int worker, RunStage, double value, const std::string& message) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (valid(worker)) {
      workers_[worker].message = message;
      workers_[worker].value = value;
    }
  }
  void job_finished(int worker, int index, JobStatus status, const std::string& detail) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Back to index -1, which draw shows as a waiting worker.
    if (valid(worker)) workers_[worker] = {};
    tally_.finished(status);
    // Finished jobs scroll above the bar, so that they stay readable.
    erase();
    std::fprintf(out_, "[%d] %s%s%s\n", index, std::string(status_word(status)).c_str(), detail.empty() ? "" : ": ",
                 detail.c_str());
    draw();
  }
  void note(const std::string& text) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    erase();
    std::fprintf(out_, "%s\n", text.c_str());
    draw();
  }
  void tick() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    erase();
    draw();
  }
  // Removes the picture and leaves the lines of finished jobs and notes above it. Call it last,
  // since a later tick would draw the picture again.
  void close() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    erase();
    drawn_ = 0;
  }

 private:
  struct Worker {
    int index = -1;
    std::string source;
    std::string message;
    double value = 0.0;
  };

  bool valid(int worker) const { return worker >= 0 && worker < static_cast<int>(workers_.size()); }

  // Expects the lock to be held and the cursor on the line just below the picture. Each step goes
  // up one line and clears it, so drawn_ has to equal the number of lines printed by the last
  // draw.
  void erase() {
    for (int i = 0; i < drawn_; ++i) std::fputs("\x1b[1A\x1b[2K", out_);
    std::fputs("\r", out_);
    drawn_ = 0;
  }

  void draw() {
    constexpr int kWidth = 30;
    // Rounds down, so the bar is full only when every job has ended: 7 of 9 gives 30 * 7 / 9 = 23
    // marks. A total of zero counts as full, which avoids the division.
    const int filled = tally_.total() > 0 ? kWidth * tally_.ended() / tally_.total() : kWidth;
    std::string bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] " +
                      std::to_string(tally_.ended()) + "/" + std::to_string(tally_.total()) + " tugas";
    if (tally_.failed() > 0) bar += ", " + std::to_string(tally_.failed()) + " gagal";
    if (const std::string left = tally_.time_left(); !left.empty()) bar += ", " + left;
    std::fprintf(out_, "%s\n", bar.c_str());
    ++drawn_;
    for (size_t i = 0; i < workers_.size(); ++i) {
      const Worker& w = workers_[i];
      std::string text = "  pekerja " + std::to_string(i + 1) + ": ";
      text += w.index < 0 ? "menunggu" : "[" + std::to_string(w.index) + "] " + w.message;
      // One screen line each, or the erase above would miss the wrapped rest.
      const std::u32string wide = text::decode_utf8(text);
      // Measured in code points, not bytes, so the cut never splits a UTF-8 sequence. A text of 79
      // or more keeps its first 77 and gets the ellipsis, which makes 78.
      if (wide.size() > 78) text = text::encode_utf8(wide.substr(0, 77)) + "…";
      std::fprintf(out_, "%s\n", text.c_str());
      ++drawn_;
    }
    std::fflush(out_);
  }

  std::FILE* out_;
  std::mutex mutex_;
  Tally tally_;
  std::vector<Worker> workers_;
  // How many lines of the picture are on the screen now; zero when there is nothing to erase.
  int drawn_ = 0;
};

}  // namespace

std::unique_ptr<ProgressView> make_progress_view(std::FILE* out, bool terminal, int total, int workers) {
  if (terminal) return std::make_unique<BarView>(out, total, workers);
  return std::make_unique<LineView>(out, total, workers);
}

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

std::string clock_time() { return local_now_text("%Y-%m-%d %H:%M:%S"); }

// Rounds to whole seconds and takes a negative time as zero. Smaller units are dropped, not
// rounded: 3900 gives "1 j 05 mnt", 750 gives "12 mnt", and 119 gives "1 mnt".
std::string duration_text(double seconds) {
  const long long total = std::llround(std::max(0.0, seconds));
  const long long hours = total / 3600;
  const long long minutes = (total % 3600) / 60;
  if (hours > 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld j %02lld mnt", hours, minutes);
    return text;
  }
  if (minutes > 0) return std::to_string(minutes) + " mnt";
  return std::to_string(total) + " dtk";
}

}  // namespace serinota::batch
