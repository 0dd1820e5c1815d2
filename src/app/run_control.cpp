/*
 * Runs a transcription on a detached worker thread and brings its progress, log lines and outcome
 * back to the window. Starting a run checks the form on the UI thread and turns it into
 * ProcessOptions, which the worker takes as its own copy. What the worker reports travels as
 * closures through NoticeTarget's queue, which is emptied in slices on the receiver's event loop,
 * so widgets are touched there and not on the worker. In the other direction the worker shares
 * only the cancel flag. Detaching the queue lets the window go away while a worker is still
 * running.
 */
#include <filesystem>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "run_control.h"

#include "app.h"

namespace serinota {
namespace {

// Goes through UTF-8 because a path's narrow string on Windows is limited to the code page and
// could lose characters.
QString path_text(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdString(path_utf8(path)));
}

// Names the calling thread, so it has to run on the thread meant, as start() does before the body.
// On Linux a longer name would be refused whole, hence the cut: "VideoTranscriptWorker" becomes
// "VideoTranscript".
void name_this_thread(const char* name) {
#ifdef _WIN32
  // Looked up rather than declared: MinGW-w64's headers here lack it (kernel32 has it from Windows 10
  // 1607 on, older than the 1809 that Qt 6 needs).
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  // Where the function is not found the thread simply stays unnamed.
  if (describe) describe(GetCurrentThread(), QString::fromLatin1(name).toStdWString().c_str());
#elif defined(__APPLE__)
  pthread_setname_np(name);
#else
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
#endif
}

// An empty last status means the run failed before it reported any stage, so the start of the
// process is named instead.
std::string failure_details(const std::string& last_status, const std::string& kind, const std::string& message) {
  return "Rincian kegagalan:\n  tahap: " + (last_status.empty() ? std::string("awal proses") : last_status) +
         "\n  jenis galat: " + kind + "\n  pesan: " + message;
}

}  // namespace

// May be called from any thread. However many calls arrive before the event loop turns, one drain
// is queued for all of them: a hundred log lines cost one event. After detach() calls are dropped.
void NoticeTarget::post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!receiver_) return;
  pending_.push_back(std::move(call));
  if (drain_posted_) return;
  drain_posted_ = true;
  // Queued while the lock is held, so detach() cannot clear the receiver between the test and this
  // use. The shared pointer keeps the queue alive until the event has run, even if its RunControl
  // is gone.
  QMetaObject::invokeMethod(
      receiver_, [self = shared_from_this()] { self->drain(); }, Qt::QueuedConnection);
}

// Waiting closures are thrown away because they hold a pointer to the window. A call that drain()
// has already taken out is not interrupted, but no further one starts.
void NoticeTarget::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  receiver_ = nullptr;
  pending_.clear();
}

// Runs the calls in the order they were posted. Time is checked between calls, so a single long
// call can exceed the slice.
void NoticeTarget::drain() {
  QElapsedTimer slice;
  slice.start();
  while (true) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The flag is lowered under the same lock that found the queue empty. A post() is therefore
      // either seen here or queues a new drain; no notice is left lying.
      if (pending_.empty() || !receiver_) {
        drain_posted_ = false;
        return;
      }
      if (slice.elapsed() >= kNoticeSliceMs) {
        // The rest waits for the next turn of the event loop, after input and painting.
        QMetaObject::invokeMethod(
            receiver_, [self = shared_from_this()] { self->drain(); }, Qt::QueuedConnection);
        // drain_posted_ stays true, as the next drain is already queued.
        return;
      }
      call = std::move(pending_.front());
      pending_.pop_front();
    }
    // Run without the lock: a call may open a message box, whose own event loop can lead to
    // on_close() and so to detach(), which takes this mutex. Notices posted meanwhile wait until
    // the call returns, since drain_posted_ is still true.
    call();
  }
}

QString trim_text(const QString& text) { return QString::fromStdString(trim_whitespace(text.toStdString())); }

// Sets commas from the right: 1234567 gets one at 4, then at 1, giving 1,234,567. Stopping at 0
// keeps 123 from becoming ",123". The sign is put back last so that it does not count as a digit.
QString format_count(long long count) {
  QString digits = QString::number(count < 0 ? -count : count);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return count < 0 ? "-" + digits : digits;
}

bool VideoTranscriptApp::worker_alive() const { return run_control_.busy(); }

void VideoTranscriptApp::start_processing() {
  if (worker_alive()) return;
  ProcessOptions options;
  // The form is checked before anything changes, so a rejected one leaves the last result, the
  // progress and the log as they were.
  try {
    options = _collect_options();
  } catch (const ValidationError& error) {
    boxes_.warning(this, APP_NAME, QString::fromStdString(error.what()));
    return;
  }
  // Cleared before the run, so the folder button stays off after a cancelled or failed one.
  last_result.reset();
  progress_var.set(0.0);
  status_var.set("Memulai proses...");
  _append_log(QString(62, '-'));
  _append_log("Proses baru dimulai.");
  _set_running(true);

  // Options and engines are captured by value because the worker may outlive the window. The
  // window pointer is used only inside posted closures, which run on the UI thread or are dropped
  // after detach().
  run_control_.start("VideoTranscriptWorker",
                     [this, options, engines = engines_](const RunControl::Post& post, const CancelFlagPtr& cancel) {
                       // The worker's progress and log: post by value, never wait, never touch a widget.
                       auto thread_progress = [&](double value, const std::string& message) {
                         post([this, value, text = QString::fromStdString(message)] { _apply_progress(value, text); });
                       };
                       auto thread_log = [&](const std::string& message) {
                         post([this, text = QString::fromStdString(message)] { _append_log(text); });
                       };
                       VideoTranscriptProcessor processor(thread_progress, thread_log, cancel, engines);
                       const RunOutcome outcome = run_with_outcome(processor, options);
                       if (outcome.kind == RunOutcome::Kind::done) {
                         post([this, result = *outcome.result] { _finish_success(result); });
                       } else if (outcome.kind == RunOutcome::Kind::cancelled) {
                         post([this, text = QString::fromStdString(outcome.message)] { _finish_cancelled(text); });
                       } else {
                         // What really failed: the stage the run had reached, the kind of error and its own words.
                         std::string details = failure_details(outcome.status_text, outcome.error_kind,
                                                               outcome.unknown_error ? "" : outcome.message);
                         if (outcome.details_apart) details += "\n  rincian teknis: " + outcome.details;
                         post([this, text = QString::fromStdString(outcome.message),
                               info = QString::fromStdString(details)] { _finish_error(text, info); });
                       }
                     });
}

// Reads the form's values rather than widgets and throws ValidationError at the first broken rule:
// source, then output folder, then API key.
ProcessOptions options_from_form(const RunForm& form) {
  const bool link = form.link;
  const QString source = trim_text(link ? form.url : form.file);
  if (source.isEmpty()) throw ValidationError("Masukkan tautan video atau pilih file video lokal terlebih dahulu.");
  if (link && !source.startsWith("http://", Qt::CaseInsensitive) && !source.startsWith("https://", Qt::CaseInsensitive))
    throw ValidationError("Tautan video harus dimulai dengan http:// atau https://.");
  // A dropped file is opened by the path it came with while the field still shows it.
  const std::optional<std::string> exact_file = !link && form.dropped_file && form.dropped_file->first == source
                                                    ? std::optional(form.dropped_file->second)
                                                    : std::nullopt;
  // With an error code, is_regular_file() returns false instead of throwing, so a path that cannot
  // be examined is reported like a missing file.
  std::error_code ec;
  if (!link &&
      !(exact_file ? std::filesystem::is_regular_file(utf8_path(*exact_file), ec) : QFileInfo(source).isFile()))
    throw ValidationError("File video lokal tidak ditemukan.");
  QString output = trim_text(form.output);
  if (output.isEmpty()) throw ValidationError("Tentukan folder keluaran.");

  // Only the user's own home is expanded: "~/Video" becomes the home path plus "/Video", while
  // "~name/Video" stays as typed.
  if (output == "~" || output.startsWith("~/") || output.startsWith("~" + QString(QDir::separator())))
    output = QDir::homePath() + output.mid(1);

  ProcessOptions options;
  options.source_type = link ? "url" : "file";
  options.source_value = exact_file.value_or(source.toStdString());
  options.output_dir = utf8_path(output.toStdString());
  options.language = code_of(LANGUAGE_OPTIONS, form.language.toStdString());
  options.whisper_model = form.model.toStdString();
  options.device = code_of(DEVICE_OPTIONS, form.device.toStdString());
  options.speaker_labels = code_of(SPEAKER_LABEL_OPTIONS, form.speakers.toStdString());
  options.transcription_mode = code_of(TRANSCRIPTION_MODE_OPTIONS, form.transcription.toStdString());
  options.cookie_browser = form.cookies.toStdString();
  options.prefer_existing_subtitle = form.prefer_subtitle;
  options.save_srt = form.save_srt;
  options.save_raw_txt = form.save_raw;
  options.ai_polish = form.ai_polish;
  options.openai_api_key = trim_text(form.api_key).toStdString();
  const QString model = trim_text(form.ai_model);
  options.openai_model = model.isEmpty() ? std::string(DEFAULT_OPENAI_MODEL) : model.toStdString();
  if (lacks_api_key(options))
    throw ValidationError("Masukkan OpenAI API key atau nonaktifkan penyuntingan AI lanjutan.");
  return options;
}

RunControl::RunControl(QObject* receiver, CancelFlagPtr cancel)
    : notices_(std::make_shared<NoticeTarget>(receiver)), cancel_(std::move(cancel)) {
  // The closure owns a share of the queue, so copies held by threads stay valid after this object
  // is destroyed.
  post_ = [target = notices_](std::function<void()> call) { target->post(std::move(call)); };
}

RunControl::~RunControl() { detach(); }

bool RunControl::busy() const { return worker_ && worker_->alive.load(); }

// Call only when busy() is false: the new handle replaces the old one, and the cancel flag is
// shared by successive runs. The name must outlive the thread's start, as a string literal does.
// No exception may leave the body, since that would end the program.
void RunControl::start(const char* thread_name,
                       std::function<void(const Post& post, const CancelFlagPtr& cancel)> body) {
  // Cleared before the thread exists, so a cancel() right after the start is not lost.
  cancel_->clear();
  auto handle = std::make_shared<WorkerHandle>();
  worker_ = handle;
  std::thread([thread_name, body = std::move(body), post = post_, handle, cancel = cancel_] {
    name_this_thread(thread_name);
    body(post, cancel);
    // Lowered once the body has returned, so the run counts as busy until its final notice is
    // posted.
    handle->alive.store(false);
  }).detach();
}

// A helper is not tracked: busy() does not count it and it receives no cancel flag.
void RunControl::post_from_helper(std::function<void(const Post& post)> body) {
  std::thread([body = std::move(body), post = post_] { body(post); }).detach();
}

// Only raises the flag and returns; busy() stays true until the body ends.
void RunControl::cancel() { cancel_->set(); }

void RunControl::detach() { notices_->detach(); }

RunForm VideoTranscriptApp::_form() const {
  RunForm form;
  form.link = source_type.get() == "url";
  form.url = url_var.get();
  form.file = file_var.get();
  form.dropped_file = dropped_file_;
  form.output = output_var.get();
  form.language = language_var.get();
  form.model = model_var.get();
  form.device = device_var.get();
  form.speakers = speaker_var.get();
  form.transcription = transcription_var.get();
  form.cookies = cookie_var.get();
  form.prefer_subtitle = prefer_subtitle_var.get();
  form.save_srt = save_srt_var.get();
  form.save_raw = save_raw_var.get();
  form.ai_polish = ai_polish_var.get();
  form.api_key = api_key_var.get();
  form.ai_model = ai_model_var.get();
  return form;
}

ProcessOptions VideoTranscriptApp::_collect_options() const { return options_from_form(_form()); }

void VideoTranscriptApp::_apply_progress(double value, const QString& message) {
  progress_var.set(value);
  status_var.set(message);
}

void VideoTranscriptApp::_append_log(const QString& message) {
  const QString line = QString::fromStdString(trim_trailing_whitespace(message.toStdString()));
  log_text->setReadOnly(false);
  log_text->appendPlainText(line);
  // Each new line brings the view to the end, even if the user had scrolled up.
  log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
  log_text->setReadOnly(true);
}

void VideoTranscriptApp::_set_running(bool running) {
  start_button->setEnabled(!running);
  cancel_button->setEnabled(running);
  // Reads last_result, so a successful run must store its result before calling this.
  open_button->setEnabled(!running && last_result.has_value());
  update_extractor_button->setEnabled(!running);
  restore_extractor_button->setEnabled(!running && extractor_from_overlay_);
  gpu_support_button->setEnabled(!running);
}

void VideoTranscriptApp::cancel_processing() {
  if (!worker_alive()) return;
  run_control_.cancel();
  status_var.set("Membatalkan proses...");
  _append_log("Permintaan pembatalan diterima.");
  // One request is enough; the buttons change again when the run's final notice arrives.
  cancel_button->setEnabled(false);
}

void VideoTranscriptApp::_finish_success(const ProcessResult& result) {
  last_result = result;
  progress_var.set(1.0);
  const QString name = path_text(result.docx_path.filename());
  const QString count = format_count(result.word_count);
  status_var.set("Selesai — " + name);
  _append_log("Jumlah kata: " + count);
  _append_log("File DOCX: " + path_text(result.docx_path));
  _set_running(false);
  QString text = QString("Dokumen berhasil dibuat.\n\nNama: %1\nBahasa: %2\nJumlah kata: %3")
                     .arg(name, QString::fromStdString(result.language), count);
  for (const std::string& warning : result.warnings) text += "\n\n" + QString::fromStdString(warning);
  // Shown last because the box blocks until it is closed; by then the buttons and the log are
  // already settled.
  boxes_.information(this, APP_NAME, text);
}

void VideoTranscriptApp::_finish_cancelled(const QString& message) {
  status_var.set(message);
  _append_log(message);
  _set_running(false);
}

void VideoTranscriptApp::_finish_error(const QString& message, const QString& details) {
  status_var.set("Proses gagal.");
  _append_log("GALAT: " + message);
  _append_log(details);
  _set_running(false);
  boxes_.error(this, APP_NAME, "Proses gagal:\n\n" + message + "\n\nPeriksa bagian Log Proses untuk rincian.");
}

void VideoTranscriptApp::open_output() {
  if (!last_result) return;
  try {
    open_in_file_manager(last_result->docx_path);
  } catch (const std::exception& error) {
    boxes_.error(this, APP_NAME, QString("Folder keluaran tidak dapat dibuka:\n") + error.what());
  }
}

// Reached from closeEvent() or called directly. Answering no leaves closing_ false, so
// closeEvent() ignores the event. The worker is told to cancel but not waited for.
void VideoTranscriptApp::on_close() {
  if (worker_alive()) {
    if (!boxes_.ask_yes_no(this, APP_NAME, "Proses masih berjalan. Tutup aplikasi dan batalkan proses?")) return;
    run_control_.cancel();
  }
  closing_ = true;
  run_control_.detach();  // a worker still running posts into nothing from now on
  // Inside closeEvent() the event is accepted there. Otherwise close() raises one, which passes
  // without asking again because closing_ is already true.
  if (!in_close_event_) close();
}

}  // namespace serinota
