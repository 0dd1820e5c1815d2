// The pure parts of the yt-dlp adapter: options to arguments, and progress lines to reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video_extractor.h"

namespace serinota {

enum class YtDlpCall { information, subtitles, media };

// The executable's arguments for one call, the link last after "--".
std::vector<std::string> yt_dlp_arguments(const std::string& url, const ExtractorSettings& settings, YtDlpCall call);
// A download progress report from one of our progress-template lines, else nothing.
std::optional<nlohmann::ordered_json> parse_progress_line(std::string_view line);

}  // namespace serinota
