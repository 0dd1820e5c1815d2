#include "platform/child_process.h"
#include "platform/child_pipes.h"
#include "platform/process_family.h"
#include "core.h"
#include "base/utf8_path.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <deque>
#include <stdexcept>

#ifndef _WIN32
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace serinota::platform {

struct ChildProcess::Impl {
  QProcess process;
  std::filesystem::path program;
  std::vector<std::string> arguments;
  LineSplitter out_lines, err_lines;
  std::deque<std::string> ready;
  std::deque<std::string> errors;
  bool out_finished = false;
  bool stopped = false;  // ended by us, not by itself
  Family family;
#ifdef _WIN32
  std::unique_ptr<ChildPipes> pipes;  // from start on
#endif

  void take_errors() {
#ifdef _WIN32
    const std::string bytes = pipes ? pipes->take_errors() : std::string();
#else
    const QByteArray bytes = process.readAllStandardError();
#endif
    for (std::string& line : err_lines.feed(std::string_view(bytes.data(), static_cast<size_t>(bytes.size())))) {
      errors.push_back(std::move(line));
      if (errors.size() > 200) errors.pop_front();
    }
  }
  void take_output() {
#ifdef _WIN32
    const std::string bytes = pipes ? pipes->take_output() : std::string();
#else
    const QByteArray bytes = process.readAllStandardOutput();
#endif
    for (std::string& line : out_lines.feed(std::string_view(bytes.data(), static_cast<size_t>(bytes.size()))))
      ready.push_back(std::move(line));
  }

  // Waits at most `ms` for output or the end.
  void wait_for_output(int ms) {
#ifdef _WIN32
    // A plain pipe signals nothing when bytes arrive: a short nap between looks.
    if (process.state() != QProcess::NotRunning) process.waitForFinished(std::min(ms, 10));
#else
    process.waitForReadyRead(ms);
#endif
  }

  // Waits at most `ms` (-1: as long as it takes) for the end. On Windows the pipes are emptied
  // meanwhile: a child whose pipe is full would wait for us as we wait for it.
  bool wait_for_end(int ms) {
#ifdef _WIN32
    const QDeadlineTimer deadline(ms);
    while (process.state() != QProcess::NotRunning) {
      take_output();
      take_errors();
      const qint64 left = deadline.remainingTime();  // -1: no deadline
      if (left == 0) return false;
      process.waitForFinished(left < 0 ? 10 : static_cast<int>(std::min<qint64>(left, 10)));
    }
    take_output();
    take_errors();
    return true;
#else
    return process.waitForFinished(ms);
#endif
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
  if (impl_->process.state() != QProcess::NotRunning) {
    impl_->process.kill();
    impl_->process.waitForFinished(5000);
  }
  end_family(impl_->family);
  if (impl_->family.pid) forget(impl_->family.pid);
#ifdef _WIN32
  if (impl_->family.job) CloseHandle(impl_->family.job);
#endif
}

void ChildProcess::set_working_directory(const std::filesystem::path& folder) {
  impl_->process.setWorkingDirectory(QString::fromStdString(path_utf8(folder)));
}

void ChildProcess::set_environment(const std::string& name, const std::string& value) {
  // Builds on the environment already set, not on the system's, so earlier values stay and the key
  // removed in the constructor does not come back.
  QProcessEnvironment environment = impl_->process.processEnvironment();
  environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  impl_->process.setProcessEnvironment(environment);
}

void ChildProcess::start() {
  QStringList arguments;
  for (const std::string& argument : impl_->arguments) arguments << QString::fromStdString(argument);
#ifndef _WIN32
  // The child is killed when the thread that started it ends, the whole program included (a
  // crash, a kill): a run's children never outlive it. Runs between fork and exec.
  const pid_t parent = ::getpid();
  impl_->process.setChildProcessModifier([parent] {
    ::setpgid(0, 0);  // a group of its own, which whatever it starts joins
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent was already gone
  });
#else
  try {
    impl_->pipes = std::make_unique<ChildPipes>();
  } catch (const std::exception& error) {
    throw std::runtime_error("Program tidak dapat dijalankan: " + path_utf8(impl_->program) + " (" + error.what() +
                             ")");
  }
  // Qt opens no pipes of its own; the child gets ours.
  impl_->process.setProcessChannelMode(QProcess::ForwardedChannels);
  impl_->process.setInputChannelMode(QProcess::ForwardedInputChannel);
  impl_->process.setCreateProcessArgumentsModifier(
      [pipes = impl_->pipes.get()](QProcess::CreateProcessArguments* args) {
        pipes->hand_to(*args->startupInfo);
        args->inheritHandles = true;
      });
#endif
  impl_->process.start(QString::fromStdString(path_utf8(impl_->program)), arguments, QIODevice::ReadWrite);
  const bool started = impl_->process.waitForStarted(-1);
#ifdef _WIN32
  impl_->pipes->close_child_ends();
#endif
  if (!started)
    throw std::runtime_error("Program tidak dapat dijalankan: " + path_utf8(impl_->program) + " (" +
                             impl_->process.errorString().toStdString() + ")");
  impl_->family.pid = impl_->process.processId();
#ifdef _WIN32
  // The child may start its own children before it joins; those few milliseconds are the limit.
  impl_->family.job = new_job();
  if (impl_->family.job) {
    if (HANDLE process =
            OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(impl_->family.pid))) {
      AssignProcessToJobObject(impl_->family.job, process);
      CloseHandle(process);
    }
  }
#endif
  remember(impl_->family);
}

void ChildProcess::write_line(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
#ifdef _WIN32
  impl_->pipes->write(bytes);  // a child that no longer reads has ended, which the reading learns
#else
  impl_->process.write(bytes.data(), static_cast<qint64>(bytes.size()));
  impl_->process.waitForBytesWritten(-1);
#endif
}

void ChildProcess::close_input() {
#ifdef _WIN32
  impl_->pipes->close_input();
#else
  impl_->process.closeWriteChannel();
#endif
}

std::optional<std::string> ChildProcess::read_line(const std::function<bool()>& give_up) {
  Impl& d = *impl_;
  while (d.ready.empty() && !d.out_finished) {
    d.take_output();
    d.take_errors();
    if (!d.ready.empty()) break;
    if (d.process.state() == QProcess::NotRunning) {
      // The child may have written between the take above and its end, so both streams are emptied
      // once more. finish() then yields a last line without a terminator: after "a\nb" the "b"
      // comes out here.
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
  // Empty can mean the end or that `give_up` said so; after a give-up, a later call simply goes on
  // waiting.
  if (d.ready.empty()) return std::nullopt;
  std::string line = std::move(d.ready.front());
  d.ready.pop_front();
  return line;
}

ChildProcess::Ending ChildProcess::wait() {
  impl_->wait_for_end(-1);
  impl_->take_errors();
  // Tested first, because a child that we killed would otherwise count as crashed.
  if (impl_->stopped) return {Ending::Kind::stopped, 0};
  if (impl_->process.exitStatus() == QProcess::CrashExit) return {Ending::Kind::crashed, 0};
  return {Ending::Kind::exited, impl_->process.exitCode()};
}

bool ChildProcess::running() const { return impl_->process.state() != QProcess::NotRunning; }

void ChildProcess::stop() {
  if (running()) {
    // Set before the first wait, so a child that ends by itself within that second still counts as
    // stopped. The input is not closed here: a child that waits for the end of its input needs
    // close_input() beforehand.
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
  end_family(impl_->family);
}

void ChildProcess::kill() {
  // Comes before the check, so that processes left behind by a child that has already ended are
  // reached too.
  end_family(impl_->family);
  if (!running()) return;
  impl_->stopped = true;
  impl_->process.kill();
  impl_->process.waitForFinished(-1);
}

std::string ChildProcess::last_error_line() {
  impl_->take_errors();
  // Takes an unfinished line as it stands; if the child writes the rest later, that becomes a line
  // of its own.
  if (auto rest = impl_->err_lines.finish()) impl_->errors.push_back(std::move(*rest));
  for (auto it = impl_->errors.rbegin(); it != impl_->errors.rend(); ++it)
    if (it->find_first_not_of(" \t") != std::string::npos) return *it;
  return {};
}

std::vector<std::string> ChildProcess::error_lines() {
  // An unterminated last line is missing here unless last_error_line() has already flushed it.
  impl_->take_errors();
  return {impl_->errors.begin(), impl_->errors.end()};
}

}  // namespace serinota::platform
