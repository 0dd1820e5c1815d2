/*
 * Runs one child through a QProcess and moves its standard streams through a ChildStreams, so
 * nothing here depends on how a platform carries them. Bytes taken from the two outputs pass
 * through a LineSplitter each into a queue: ready feeds read_line, errors supplies messages after
 * a failure. No thread fills the queues; they grow only while a method here takes or waits. Folder
 * and environment have to be set before start, which also records the child's family for stop,
 * kill and the destructor to end.
 */
#include "platform/child_process.h"
#include "child_streams.h"
#include "platform/process_family.h"
#include "base/utf8_path.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <deque>
#include <stdexcept>

namespace serinota::platform {

struct ChildProcess::Impl {
  QProcess process;
  // Built from a reference to process, so it is declared after it and destroyed before it.
  std::unique_ptr<ChildStreams> streams = make_child_streams(process);
  std::filesystem::path program;
  std::vector<std::string> arguments;
  LineSplitter out_lines, err_lines;
  std::deque<std::string> ready;
  std::deque<std::string> errors;
  // Set once the child has ended and its last output is queued; from then on read_line only
  // empties ready.
  bool out_finished = false;
  bool stopped = false;  // ended by us, not by itself
  Family family;

  void take_errors() {
    const std::string bytes = streams->take_errors();
    for (std::string& line : err_lines.feed(bytes)) {
      errors.push_back(std::move(line));
      // The 201st line pushes out the oldest, so memory stays bounded and the newest lines are the
      // ones kept.
      if (errors.size() > 200) errors.pop_front();
    }
  }
  void take_output() {
    for (std::string& line : out_lines.feed(streams->take_output())) ready.push_back(std::move(line));
  }
  void wait_for_output(int ms) { streams->wait_for_output(ms); }
  // Waits at most `ms` (-1: as long as it takes) for the end.
  bool wait_for_end(int ms) {
    return streams->wait_for_end(ms, [this] {
      take_output();
      take_errors();
    });
  }
};

ChildProcess::ChildProcess(std::filesystem::path program, std::vector<std::string> arguments)
    : impl_(std::make_unique<Impl>()) {
  impl_->program = std::move(program);
  impl_->arguments = std::move(arguments);
  // The API key that the program reads is no business of the extractor or the engine.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("OPENAI_API_KEY"));
  impl_->process.setProcessEnvironment(environment);
}

ChildProcess::~ChildProcess() {
  // No grace here, unlike stop: a running child is killed at once, and the wait for its end is
  // limited to five seconds.
  if (impl_->process.state() != QProcess::NotRunning) {
    impl_->process.kill();
    impl_->process.waitForFinished(5000);
  }
  end_family(impl_->family);
  if (impl_->family.pid) forget(impl_->family.pid);
  release_family(impl_->family);
}

void ChildProcess::set_working_directory(const std::filesystem::path& folder) {
  impl_->process.setWorkingDirectory(QString::fromStdString(path_utf8(folder)));
}

void ChildProcess::set_environment(const std::string& name, const std::string& value) {
  // Starts from the process's own environment, not the system's, so earlier additions and the
  // constructor's removal stay in force.
  QProcessEnvironment environment = impl_->process.processEnvironment();
  environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  impl_->process.setProcessEnvironment(environment);
}

void ChildProcess::start() {
  QStringList arguments;
  for (const std::string& argument : impl_->arguments) arguments << QString::fromStdString(argument);
  try {
    impl_->streams->prepare(impl_->process);
  } catch (const std::exception& error) {
    throw std::runtime_error("Program tidak dapat dijalankan: " + path_utf8(impl_->program) + " (" + error.what() +
                             ")");
  }
  impl_->process.start(QString::fromStdString(path_utf8(impl_->program)), arguments, QIODevice::ReadWrite);
  const bool started = impl_->process.waitForStarted(-1);
  // Called before the throw, since our copies of the child's pipe ends have to be closed even when
  // no child came to be.
  impl_->streams->started();
  if (!started)
    throw std::runtime_error("Program tidak dapat dijalankan: " + path_utf8(impl_->program) + " (" +
                             impl_->process.errorString().toStdString() + ")");
  impl_->family.pid = impl_->process.processId();
  found_family(impl_->family);
  remember(impl_->family);
}

void ChildProcess::write_line(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  impl_->streams->write(bytes);
}

void ChildProcess::close_input() { impl_->streams->close_input(); }

// Queued lines come out first, without asking `give_up`. An empty result means either the end or a
// yes from `give_up`; a caller that must know which asks its own condition again, as
// HostChannel::request does.
std::optional<std::string> ChildProcess::read_line(const std::function<bool()>& give_up) {
  Impl& d = *impl_;
  while (d.ready.empty() && !d.out_finished) {
    d.take_output();
    d.take_errors();
    if (!d.ready.empty()) break;
    if (d.process.state() == QProcess::NotRunning) {
      // The child may have written between the take above and its end, so both streams are taken
      // once more. Only then does finish release an unterminated last line: after "a\nb" the
      // caller gets "a", then "b".
      d.take_output();
      d.take_errors();
      if (auto rest = d.out_lines.finish()) d.ready.push_back(std::move(*rest));
      d.out_finished = true;
      break;
    }
    // No time limit: the child may work for as long as it needs; the loop checks for its end.
    if (give_up && give_up()) return std::nullopt;
    d.wait_for_output(give_up ? 100 : 1000);
  }
  if (d.ready.empty()) return std::nullopt;
  std::string line = std::move(d.ready.front());
  d.ready.pop_front();
  return line;
}

ChildProcess::Ending ChildProcess::wait() {
  impl_->wait_for_end(-1);
  impl_->take_errors();
  // Asked before the exit status, because a child that we killed would otherwise be reported as
  // crashed.
  if (impl_->stopped) return {Ending::Kind::stopped, 0};
  if (impl_->process.exitStatus() == QProcess::CrashExit) return {Ending::Kind::crashed, 0};
  return {Ending::Kind::exited, impl_->process.exitCode()};
}

bool ChildProcess::running() const { return impl_->process.state() != QProcess::NotRunning; }

void ChildProcess::stop() {
  if (running()) {
    // Set before the waiting, so even a child that ends by itself within the first second is
    // reported as stopped. One that ignores everything is killed after about three seconds (1000
    // ms + 2000 ms).
    impl_->stopped = true;
    // A child told to end (its input closed) gets a moment to do so, then it is asked, then made.
    if (!impl_->wait_for_end(1000)) {
      impl_->process.terminate();
      if (!impl_->wait_for_end(2000)) {
        impl_->process.kill();
        impl_->wait_for_end(-1);
      }
    }
  }
  // Also done when the child had already ended, as programs it started may still run.
  end_family(impl_->family);
}

void ChildProcess::kill() {
  end_family(impl_->family);
  if (!running()) return;
  impl_->stopped = true;
  impl_->process.kill();
  impl_->process.waitForFinished(-1);
}

std::string ChildProcess::last_error_line() {
  impl_->take_errors();
  // finish is meant for the end of the stream, so this method belongs after the child's end. The
  // search then runs backwards past blank lines: "failed" followed by "  " gives "failed".
  if (auto rest = impl_->err_lines.finish()) impl_->errors.push_back(std::move(*rest));
  for (auto it = impl_->errors.rbegin(); it != impl_->errors.rend(); ++it)
    if (it->find_first_not_of(" \t") != std::string::npos) return *it;
  return {};
}

std::vector<std::string> ChildProcess::error_lines() {
  impl_->take_errors();
  return {impl_->errors.begin(), impl_->errors.end()};
}

}  // namespace serinota::platform
