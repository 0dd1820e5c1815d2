// The control of a run: the worker it starts, the flag that cancels it and the notices it posts
// to the window; and the run's options made from the window's form.
//
// The window owns one RunControl. A worker runs on a thread of its own and reaches the window
// only through posted notices, which the UI thread applies in order.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core.h"

namespace serinota {

// An input that keeps a run from starting; its message is shown in a warning box.
class ValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a worker posts its notices: calls that run on the UI thread in the order posted. The
// poster never waits. Calls are applied one by one, but a burst is spread over several turns of
// the event loop (at most kNoticeSliceMs each), so the window stays responsive. The window
// clears the receiver when it goes, so a worker that outlives it posts into nothing.
class NoticeTarget : public std::enable_shared_from_this<NoticeTarget> {
 public:
  static constexpr int kNoticeSliceMs = 25;
  explicit NoticeTarget(QObject* receiver = nullptr) : receiver_(receiver) {}
  void post(std::function<void()> call);
  void detach();  // UI thread: drops what is pending and everything posted later

 private:
  void drain();
  std::mutex mutex_;
  QObject* receiver_;
  std::deque<std::function<void()>> pending_;
  bool drain_posted_ = false;
};

// The run in progress, as far as the UI thread needs to know it.
struct WorkerHandle {
  std::atomic<bool> alive{true};
};

// What the window's form holds when Start is pressed, as plain values.
struct RunForm {
  bool link = true;  // "Tautan video", else "Video lokal"
  QString url;
  QString file;
  // The last dropped file while the file field still shows it: the run opens this path.
  std::optional<std::pair<QString, std::string>> dropped_file;
  QString output;
  QString language;  // the labels the window shows
  QString model;
  QString device;
  QString speakers;
  QString transcription;
  QString cookies;
  bool prefer_subtitle = true;
  bool save_srt = true;
  bool save_raw = false;
  bool ai_polish = false;
  QString api_key;
  QString ai_model;
};

// The run's options from the form. Throws ValidationError with the sentence the warning shows.
ProcessOptions options_from_form(const RunForm& form);

class RunControl {
 public:
  // What a worker's body posts: a call to run on the UI thread.
  using Post = std::function<void(std::function<void()>)>;

  // `receiver` is the window the notices go to; `cancel` is the flag its Cancel sets.
  RunControl(QObject* receiver, CancelFlagPtr cancel);
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  bool busy() const;
  const std::shared_ptr<WorkerHandle>& worker() const { return worker_; }
  // Starts `body` on a thread named `thread_name` with the cancel flag cleared; the worker is
  // busy until `body` returns. The body gets its own copies of what it uses: it may outlive the
  // window.
  void start(const char* thread_name, std::function<void(const Post& post, const CancelFlagPtr& cancel)> body);
  // Runs `body` on a thread of its own that is no run (the extractor's versions, read at start).
  void post_from_helper(std::function<void(const Post& post)> body);
  void cancel();
  // The window goes: whatever a worker posts from now on goes nowhere.
  void detach();

 private:
  Post post_;
  std::shared_ptr<NoticeTarget> notices_;
  std::shared_ptr<WorkerHandle> worker_;
  CancelFlagPtr cancel_;
};

}  // namespace serinota
