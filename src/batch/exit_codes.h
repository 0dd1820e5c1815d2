// serinota-batch's exit codes, as its help and the README give them.
#pragma once

namespace serinota::batch::exit_codes {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;  // a job failed, or the program itself
// The command, the list or the batch folder cannot be used (a folder that cannot be written too).
inline constexpr int kUnusable = 2;
inline constexpr int kCancelled = 3;

}  // namespace serinota::batch::exit_codes
