// The extractor's host process (engine_host/extractor_host.py), shared by the runs and by the
// update's check.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/host_channel.h"
#include "video_extractor.h"

namespace serinota {

// A host that imports yt-dlp from `overlay` first (the user's update), else from the installation.
std::unique_ptr<platform::HostChannel> start_extractor_host(const std::optional<std::filesystem::path>& overlay,
                                                            std::function<bool()> cancelled);

// The host's "components" answer. Throws std::runtime_error with the host's words when yt-dlp
// cannot be imported.
ExtractorComponents ask_components(platform::HostChannel& host, bool probe);

}  // namespace serinota
