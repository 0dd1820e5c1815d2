// Qt's own channels, and the child's tie to our life (Linux).
#include "child_streams.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace serinota::platform {
namespace {

class QtChannels : public ChildStreams {
 public:
  explicit QtChannels(QProcess& process) : process_(process) {}

  void prepare(QProcess& process) override {
    // The child is killed when the thread that started it ends, the whole program included (a
    // crash, a kill): a run's children never outlive it. Runs between fork and exec.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
      ::setpgid(0, 0);  // a group of its own, which whatever it starts joins
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the parent was already gone
    });
  }
  std::string take_output() override { return process_.readAllStandardOutput().toStdString(); }
  std::string take_errors() override { return process_.readAllStandardError().toStdString(); }
  void wait_for_output(int ms) override { process_.waitForReadyRead(ms); }
  bool wait_for_end(int ms, const std::function<void()>&) override { return process_.waitForFinished(ms); }
  void write(std::string_view bytes) override {
    process_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    process_.waitForBytesWritten(-1);
  }
  void close_input() override { process_.closeWriteChannel(); }

 private:
  QProcess& process_;
};

}  // namespace

std::unique_ptr<ChildStreams> make_child_streams(QProcess& process) { return std::make_unique<QtChannels>(process); }

}  // namespace serinota::platform
