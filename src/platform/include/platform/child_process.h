// A child program run without a shell, read line by line.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serinota::platform {

// Splits a byte stream into lines at LF, CR LF or a bare CR (progress lines); a line cut at a
// read boundary waits for its end. UTF-8 stays intact since neither byte occurs inside a sequence.
class LineSplitter {
 public:
  // Appends bytes and returns the lines they complete, without their terminators.
  std::vector<std::string> feed(std::string_view bytes);
  // The unterminated rest, as a last line, at the end of the stream.
  std::optional<std::string> finish();

 private:
  std::string pending_;
  bool after_cr_ = false;
};

class ChildProcess {
 public:
  ChildProcess(std::filesystem::path program, std::vector<std::string> arguments);
  ~ChildProcess();  // kills a child that still runs, and whatever it started
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void set_working_directory(const std::filesystem::path& folder);
  void set_environment(const std::string& name, const std::string& value);
  // Throws std::runtime_error when the program cannot be started.
  void start();
  void write_line(std::string_view line);
  void close_input();
  // The next line of standard output, waiting as long as it takes; empty at the end, or as soon
  // as `give_up` (asked at least every 100 ms while waiting) says so.
  std::optional<std::string> read_line(const std::function<bool()>& give_up = {});
  // How a child ended: on its own with an exit code, of a crash (a signal, an abort), or
  // stopped by us (stop, or the destructor).
  struct Ending {
    enum class Kind { exited, crashed, stopped };
    Kind kind = Kind::exited;
    int code = 0;  // the exit code when it exited
  };
  // Waits for the end.
  Ending wait();
  bool running() const;
  // Gives the child a second to end on its own (its input closed), asks it to stop, then kills
  // it if it does not. Whatever the child started ends with it.
  void stop();
  // Ends the child and whatever it started at once: a cancel does not wait for a child's goodwill.
  void kill();

  // The last non-empty line the child wrote to standard error.
  std::string last_error_line();
  // Standard error lines seen so far (the last 200).
  std::vector<std::string> error_lines();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace serinota::platform
