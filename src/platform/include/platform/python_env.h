// Where the project's Python environment and its programs are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace serinota::platform {

// SERINOTA_VENV when set, else the environment the build was configured with.
std::filesystem::path venv_folder();
// A program of the environment ("python", "yt-dlp").
std::filesystem::path venv_program(const char* name);
// The speech-engine host script: beside the program when it is there (see set_program_folder),
// else in the source tree. Safe on any thread.
std::filesystem::path engine_host_script();
std::filesystem::path speaker_host_script();
// The voice encoder that the set-up converted, in the Python environment's folder.
std::filesystem::path voice_model_file();
// The extractor host script, found the same way.
std::filesystem::path extractor_host_script();
// The extractor's update script, found the same way.
std::filesystem::path extractor_update_script();
// GPU support's download script, found the same way.
std::filesystem::path gpu_update_script();
// The ffmpeg that the Windows installation ships in its environment (from the imageio-ffmpeg
// wheel), for the extractor; none elsewhere, where the system's ffmpeg is on PATH.
std::optional<std::filesystem::path> bundled_ffmpeg();
// The user's sentence for a program of the Python environment that cannot be used (`what`, as
// "Mesin transkripsi (faster-whisper)"), with what this installation's user does about it: the
// installer again on Windows, the package again when installed from it, else the set-up.
std::string environment_missing_message(std::string_view what);

}  // namespace serinota::platform
