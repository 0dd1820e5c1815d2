// A child program for the process-runner tests, whose behaviour the first argument picks:
//   lines   complete lines, CR LF and bare-CR progress lines, an unterminated rest, a stderr line
//   args    prints each further argument on its own line
//   fail    writes an error line to stderr and exits with 3
//   crash   dies of a signal (an abort)
//   hang    prints "mulai" and sleeps for a minute
//   pause   prints "satu", is silent for as many seconds as the next argument says, prints "dua"
//   flood   writes 4 MiB of lines to stderr, then one line of 3 MiB ("selesai" and "y"s) to stdout,
//           then 4 MiB more to stderr
//   echo    answers every input line with "ok:" and the line, until the input ends
//   env     prints the value of each further argument's environment variable, or "(tidak ada)"
//   family  starts itself as "hang" (a grandchild, as yt-dlp starts ffmpeg), prints its process
//           id and sleeps for a minute
// Started as an interpreter ("-u script", as the speech adapter starts its host), it plays a
// broken engine host that FAKE_CHILD_HOST picks:
//   dying   reads a request, writes two lines to stderr and aborts, as a CUDA library may
//   nan     reads a request and answers with NaN, as Python's JSON writer would, then hangs
//   script  answers each request with the next lines of FAKE_CHILD_ANSWERS (events, then one
//           answer), then hangs
// It stands in for shell scripts, so the tests run where no shell is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// Dies as a crash does. Windows' abort() is an ordinary exit with code 3; a crash ends the
// process with an exception status.
[[noreturn]] void crash() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 0xC0000409);  // STATUS_STACK_BUFFER_OVERRUN, as a fast fail
#endif
  std::abort();
}

int main(int argc, char** argv) {
#ifdef _WIN32
  // The bytes as written: the tests send CR LF and bare CR themselves.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "-u") {
    const char* host = std::getenv("FAKE_CHILD_HOST");
    mode = std::string("host-") + (host ? host : "");
    std::string request;
    std::getline(std::cin, request);
  }
  if (mode == "host-dying") {
    std::fputs("loading libcudnn\nCUDA error: no kernel image is available\n", stderr);
    std::fflush(stderr);
    crash();
  }
  if (mode == "host-script") {
    const char* answers = std::getenv("FAKE_CHILD_ANSWERS");
    std::string all = answers ? answers : "", request;
    for (size_t start = 0; start < all.size();) {
      const size_t end = std::min(all.find('\n', start), all.size());
      const std::string line = all.substr(start, end - start);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      start = end + 1;
      const bool event = line.find("\"event\"") != std::string::npos;  // the request goes on
      if (!event && start < all.size() && !std::getline(std::cin, request)) return 0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(600));
    return 0;
  }
  if (mode == "host-nan") {
    std::puts("{\"ok\": true, \"count\": NaN}");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(600));
    return 0;
  }
  if (mode == "lines") {
    std::fputs("satu\r\ndua\r10%\r20%\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fputs("tiga", stdout);
    std::fflush(stdout);
    std::fputs("galat\n", stderr);
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      std::printf("%s\n", value ? value : "(tidak ada)");
    }
    return 0;
  }
  if (mode == "fail") {
    std::fputs("ERROR: gagal\n", stderr);
    return 3;
  }
  if (mode == "crash") crash();
  if (mode == "hang") {
    std::puts("mulai");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "pause") {
    std::puts("satu");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 1));
    std::puts("dua");
    return 0;
  }
  if (mode == "flood") {
    const std::string line(1023, 'x');
    for (int i = 0; i < 4096; ++i) std::fprintf(stderr, "%s\n", line.c_str());
    std::printf("selesai%s\n", std::string((3 << 20) - 7, 'y').c_str());
    std::fflush(stdout);
    for (int i = 0; i < 4096; ++i) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
  }
  if (mode == "family") {
#ifdef _WIN32
    std::string command = std::string("\"") + argv[0] + "\" hang";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
      return 4;
    const unsigned long grandchild = started.dwProcessId;
#else
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      std::freopen("/dev/null", "w", stdout);  // its "mulai" must not race the id on our output
      execl(argv[0], argv[0], "hang", static_cast<char*>(nullptr));
      _exit(4);
    }
#endif
    std::printf("%lu\n", static_cast<unsigned long>(grandchild));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "echo") {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::cout << "ok:" << line << std::endl;
    }
    return 0;
  }
  std::fprintf(stderr, "fake_child: unknown mode '%s'\n", mode.c_str());
  return 2;
}
