// serinota-batch: many videos through the same run as the window's, resumable, on one computer
// or as the tasks of a cluster scheduler.
#include <cstdio>
#include <cstdlib>

#include "batch_job.h"
#include "commands.h"
#include "exit_codes.h"
#include "platform/console_program.h"
#include "stop_request.h"

namespace serinota::batch {
namespace {

int run_program(int argc, char** argv) {
  platform::prepare_console();
  platform::call_on_stop_request(request_stop);
  const std::filesystem::path program = platform::own_program(argv[0]);
  set_program_folder(program.parent_path());
  CommandLine line;
  try {
    line = parse_command_line(platform::utf8_arguments(argc, argv));
  } catch (const BatchInputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return exit_codes::kUnusable;
  }
  try {
    return find_command(line.command)->run(line, program);
  } catch (const BatchInputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return exit_codes::kUnusable;
  } catch (const CancelledError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return exit_codes::kCancelled;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    if (const auto* detailed = dynamic_cast<const DetailedError*>(&error); detailed && !detailed->details().empty())
      std::fprintf(stderr, "Rincian: %s\n", detailed->details().c_str());
    return exit_codes::kFailed;
  }
}

}  // namespace
}  // namespace serinota::batch

int main(int argc, char** argv) {
  const int code = serinota::batch::run_program(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // A worker's input reader may still block; end without waiting for it.
  std::_Exit(code);
}
