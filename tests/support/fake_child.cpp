// A child program for the process-runner tests, whose behaviour the first argument picks:
//   lines   complete lines, CR LF and bare-CR progress lines, an unterminated rest, a stderr line
//   args    prints each further argument on its own line
//   fail    writes an error line to stderr and exits with 3
//   crash   dies of a signal (an abort)
//   hang    prints "mulai" and sleeps for a minute
//   echo    answers every input line with "ok:" and the line, until the input ends
// It stands in for a shell script, so the tests run where no shell is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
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
  if (mode == "fail") {
    std::fputs("ERROR: gagal\n", stderr);
    return 3;
  }
  if (mode == "crash") std::abort();
  if (mode == "hang") {
    std::puts("mulai");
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
