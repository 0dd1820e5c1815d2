// NVIDIA GPU support as a per-user component, installed on request.
//
//   serinota::GpuSupport gpu = serinota::install_gpu_support(on_progress, on_log, cancel_flag);
//
// The engine carries the CUDA runtime but opens NVIDIA's math libraries by name at its first
// product on a GPU: cuBLAS (and on Windows cuDNN 9), which a GPU's driver does not bring. These
// come from NVIDIA's wheels on the package index of the user's own pip configuration, wheels only
// and pinned by the hashes the resolution saw; only the libraries the engine loads are kept, in
// ~/.local/share/serinota/gpu (%LOCALAPPDATA%\Serinota\gpu). A fresh engine host must load each
// by the engine's name before the folder is switched to, atomically; runs started afterwards find
// them. The installation is never modified and no administrator right is needed. One change at a
// time per user. Blocking: call from a worker thread. Failures throw DetailedError with an
// Indonesian sentence and nothing changed; a cancel throws CancelledError, also with nothing
// changed and nothing left behind.
#pragma once

#include <filesystem>
#include <string>

#include "records.h"

namespace serinota {

struct GpuSupport {
  bool installed = false;
  std::string version;  // cuBLAS's, as "12.9.3.13"
  long long bytes = 0;  // the libraries on disk
  std::filesystem::path folder;
};

// What is installed now; reads the folder only (no process, no network).
GpuSupport gpu_support_status();
GpuSupport install_gpu_support(ProgressCallback progress, LogCallback log, CancelFlagPtr cancel);
// Removes it; the runs that start afterwards use the system's libraries, when it has any.
void remove_gpu_support();
// About how much the download is on this platform, for the question before it ("sekitar 580 MB").
std::string gpu_support_download_size();
// The line a run logs when a GPU is there but not its libraries, with what the user can do.
std::string gpu_support_advice();

}  // namespace serinota
