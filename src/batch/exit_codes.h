// serinota-batch's exit codes, as its help and the README give them.
#pragma once

#include <string>

namespace serinota::batch::exit_codes {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;  // a job failed, or the program itself
// The command, the list or the batch folder cannot be used (a folder that cannot be written too).
inline constexpr int kUnusable = 2;
inline constexpr int kCancelled = 3;

// The help's words for each code, in the order of the codes.
inline constexpr const char* kMeanings[] = {
    "semua tugas selesai", "ada tugas yang gagal",
    "perintah, daftar atau folder batch tidak dapat dipakai (misalnya folder batch tidak dapat ditulis)", "dibatalkan"};

// The help's last lines: every code with its words.
inline std::string help() {
  std::string text = "Kode keluar:\n";
  for (int code = kDone; code <= kCancelled; ++code)
    text += "  " + std::to_string(code) + "  " + kMeanings[code] + "\n";
  return text;
}

}  // namespace serinota::batch::exit_codes
