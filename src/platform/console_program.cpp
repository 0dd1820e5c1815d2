/*
 * Wraps the few operating system calls a console program needs, with one branch for Windows and
 * one for POSIX. Stop requests meet in a single function pointer, which is set before the handlers
 * are installed so that the first event already finds it.
 */
#include "platform/console_program.h"

#include "base/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace serinota::platform {
namespace {

// Read inside a signal handler or, on Windows, on a thread the system creates for the event, hence
// the narrow limits on what it may do.
void (*stop_request)() = nullptr;

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (stop_request) stop_request();
    // TRUE marks the event as handled, which keeps Ctrl+C from reaching the default handler that
    // ends the process.
    return TRUE;
  }
  return FALSE;
}
#else
void on_signal(int) {
  if (stop_request) stop_request();
}
#endif

}  // namespace

std::filesystem::path own_program(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  std::wstring name(32768, L'\0');
  name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  return std::filesystem::path(name);
#else
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0) : self;
#endif
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) arguments.push_back(path_utf8(std::filesystem::path(wide[i])));
  // The array and its strings are one block, freed by this single call.
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
#endif
  return arguments;
}

void call_on_stop_request(void (*on_stop)()) {
  stop_request = on_stop;
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  // The flags stay zero, without SA_RESTART, so a read that a signal interrupts fails instead of
  // resuming.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away is not a reason to die mid-job
#endif
}

void prepare_console() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
  // The progress bar redraws itself with the terminal's escape sequences.
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails when output goes to a file or pipe, which is then left as it is.
  if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#endif
}

void wait_for_input_end() {
  char buffer[256];
#ifdef _WIN32
  DWORD count = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) && count > 0) {
  }
#else
  // The bytes are thrown away; an error ends the wait just as the end of input does.
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
#endif
}

}  // namespace serinota::platform
