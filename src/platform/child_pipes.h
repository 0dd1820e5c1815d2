// A child's standard streams on Windows, as plain anonymous pipes.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

namespace serinota::platform {

// QProcess gives a child named pipes opened for overlapped I/O at both ends. Plain reads and
// writes of such a handle, which Python, yt-dlp, ffmpeg and every library's logging make, are
// undefined once they have to wait (under Wine: a failed read, a lost answer). These pipes are
// the ordinary kind: the child uses them as it likes, and the program looks into them
// (PeekNamedPipe) and takes only what is there, so a read never waits and needs no notification.
class ChildPipes {
 public:
  ChildPipes();  // throws std::runtime_error when the system gives no pipe
  ~ChildPipes();
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;

  // Makes the child about to be created use these pipes.
  void hand_to(STARTUPINFOW& startup) const;
  // Our copies of the child's ends, closed once the child holds its own.
  void close_child_ends();

  // What the child has written and we have not yet taken; never waits.
  std::string take_output() { return take(output_read_); }
  std::string take_errors() { return take(error_read_); }
  // Writes every byte; false when the child no longer reads its input.
  bool write(std::string_view bytes);
  void close_input();

 private:
  static std::string take(HANDLE pipe);

  HANDLE input_read_ = nullptr, input_write_ = nullptr;
  HANDLE output_read_ = nullptr, output_write_ = nullptr;
  HANDLE error_read_ = nullptr, error_write_ = nullptr;
};

}  // namespace serinota::platform
#endif
