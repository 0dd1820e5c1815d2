// How an engine host is told where the user's GPU libraries are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace serinota {

// The environment that points an engine host at `folder`, or at the GPU support in use when
// none is given; empty when there is none (the system's own libraries are found as before).
std::vector<std::pair<std::string, std::string>> gpu_library_environment(
    const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace serinota
