// The per-user overlay that holds a newer extractor than the installation's: a folder per
// update under one root, and a small file naming the one in use.
#pragma once

#include <filesystem>
#include <optional>

namespace serinota::extractor_overlay {

// ~/.local/share/serinota/extractor (XDG_DATA_HOME when set); %LOCALAPPDATA%\Serinota\extractor.
std::filesystem::path root();
// The folder in use, when the user updated and it is still there.
std::optional<std::filesystem::path> active();
// A new empty folder under the root for an update to fill. Throws DetailedError when it cannot.
std::filesystem::path new_staging_folder();
// Moves a filled staging folder to its final name and makes it the one in use, atomically: a run
// that starts meanwhile sees either the old folder or the new one. Returns the final folder.
std::filesystem::path activate(const std::filesystem::path& staging, const std::string& version);
// Back to the installation's own extractor.
void deactivate();
// Removes what no run uses: staging folders left by an update that was killed, and every update
// but the one in use and the one before it (a run that started before the switch may still read it).
void tidy();

}  // namespace serinota::extractor_overlay
