// How a child's standard streams reach us. Two designs, one per platform: Qt's own channels
// (child_streams_qt.cpp), and on Windows plain pipes of our own (child_streams_pipes.cpp, see
// child_pipes.h for why).
#pragma once

#include <QProcess>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace serinota::platform {

class ChildStreams {
 public:
  virtual ~ChildStreams() = default;
  // Sets the child's streams up on `process`, before it starts. Throws std::runtime_error with
  // the system's words when it cannot.
  virtual void prepare(QProcess& process) = 0;
  // The child was started (or failed to start).
  virtual void started() {}
  // What the child wrote and we have not yet taken; never waits.
  virtual std::string take_output() = 0;
  virtual std::string take_errors() = 0;
  // Waits at most `ms` for output or the end.
  virtual void wait_for_output(int ms) = 0;
  // Waits at most `ms` (-1: as long as it takes) for the end; `drain` takes what comes meanwhile
  // where the design needs it (a child whose pipe is full would wait for us as we wait for it).
  virtual bool wait_for_end(int ms, const std::function<void()>& drain) = 0;
  virtual void write(std::string_view bytes) = 0;
  virtual void close_input() = 0;
};

// The streams of a child run through `process`.
std::unique_ptr<ChildStreams> make_child_streams(QProcess& process);

}  // namespace serinota::platform
