// What a console program of ours asks of the operating system: its own path, its arguments as
// UTF-8, a stop request from a signal or the console (Ctrl+C, a scheduler's SIGTERM), a console
// that takes UTF-8 and the terminal's escape sequences, and the end of its standard input.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace serinota::platform {

// The running program's file.
std::filesystem::path own_program(const char* argv0);
// The arguments after the program's name, as UTF-8 on every platform.
std::vector<std::string> utf8_arguments(int argc, char** argv);
// From now on Ctrl+C, Ctrl+Break, closing the console, SIGINT, SIGTERM and SIGHUP call
// `on_stop` (which may only touch atomics) instead of ending the program; a reader of the
// output that went away does not end it either.
void call_on_stop_request(void (*on_stop)());
// The console prints UTF-8 and understands the terminal's escape sequences (Windows).
void prepare_console();
// Returns when standard input ends (closed or at its end), read below stdio, whose lock a
// blocked read would hold against the last flush.
void wait_for_input_end();

}  // namespace serinota::platform
