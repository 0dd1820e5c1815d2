// Plain pipes of our own (Windows): Qt opens none, the child gets ours.
#include "child_streams.h"

#include <QDeadlineTimer>

#include <algorithm>

#include "child_pipes.h"

namespace serinota::platform {
namespace {

class PlainPipes : public ChildStreams {
 public:
  explicit PlainPipes(QProcess& process) : process_(process) {}

  void prepare(QProcess& process) override {
    pipes_ = std::make_unique<ChildPipes>();
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setCreateProcessArgumentsModifier([pipes = pipes_.get()](QProcess::CreateProcessArguments* args) {
      pipes->hand_to(*args->startupInfo);
      args->inheritHandles = true;
    });
  }
  void started() override {
    if (pipes_) pipes_->close_child_ends();
  }
  std::string take_output() override { return pipes_ ? pipes_->take_output() : std::string(); }
  std::string take_errors() override { return pipes_ ? pipes_->take_errors() : std::string(); }
  void wait_for_output(int ms) override {
    // A plain pipe signals nothing when bytes arrive: a short nap between looks.
    if (process_.state() != QProcess::NotRunning) process_.waitForFinished(std::min(ms, 10));
  }
  bool wait_for_end(int ms, const std::function<void()>& drain) override {
    const QDeadlineTimer deadline(ms);
    while (process_.state() != QProcess::NotRunning) {
      drain();
      const qint64 left = deadline.remainingTime();  // -1: no deadline
      if (left == 0) return false;
      process_.waitForFinished(left < 0 ? 10 : static_cast<int>(std::min<qint64>(left, 10)));
    }
    drain();
    return true;
  }
  // A child that no longer reads has ended, which the reading learns.
  void write(std::string_view bytes) override { pipes_->write(bytes); }
  void close_input() override { pipes_->close_input(); }

 private:
  QProcess& process_;
  std::unique_ptr<ChildPipes> pipes_;  // from prepare on
};

}  // namespace

std::unique_ptr<ChildStreams> make_child_streams(QProcess& process) { return std::make_unique<PlainPipes>(process); }

}  // namespace serinota::platform
