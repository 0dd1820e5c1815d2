#include "child_pipes.h"

#ifdef _WIN32
#include <algorithm>
#include <stdexcept>

namespace serinota::platform {

namespace {

// A pipe whose one end the child inherits; ours stays with this process (a second child started
// meanwhile must not hold our end, or the child's input would never end).
void make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads, DWORD size) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherited, size))
    throw std::runtime_error("no pipe for the child (Windows error " + std::to_string(GetLastError()) + ")");
  SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

void close(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

ChildPipes::ChildPipes() {
  // As large as Qt's: a child that writes much while the program does other work goes on.
  constexpr DWORD output_size = 1 << 20;
  try {
    make_pipe(input_read_, input_write_, true, 1 << 16);
    make_pipe(output_read_, output_write_, false, output_size);
    make_pipe(error_read_, error_write_, false, output_size);
  } catch (...) {
    close_child_ends();
    close(input_write_);
    close(output_read_);
    close(error_read_);
    throw;
  }
}

ChildPipes::~ChildPipes() {
  close_child_ends();
  close(input_write_);
  close(output_read_);
  close(error_read_);
}

void ChildPipes::hand_to(STARTUPINFOW& startup) const {
  startup.dwFlags |= STARTF_USESTDHANDLES;
  startup.hStdInput = input_read_;
  startup.hStdOutput = output_write_;
  startup.hStdError = error_write_;
}

void ChildPipes::close_child_ends() {
  close(input_read_);
  close(output_write_);
  close(error_write_);
}

std::string ChildPipes::take(HANDLE pipe) {
  std::string bytes;
  DWORD available = 0;
  // At the end (the child gone, everything taken) the peek fails with a broken pipe: nothing.
  if (!pipe || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return bytes;
  bytes.resize(available);
  DWORD got = 0;
  if (!ReadFile(pipe, bytes.data(), available, &got, nullptr)) got = 0;
  bytes.resize(got);
  return bytes;
}

bool ChildPipes::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 16));
    if (!input_write_ || !WriteFile(input_write_, bytes.data(), size, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

void ChildPipes::close_input() { close(input_write_); }

}  // namespace serinota::platform
#endif
