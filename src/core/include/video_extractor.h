// The video-site extractor as the online source sees it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace serinota {

// One call's settings; absent values leave the extractor's own default.
struct ExtractorSettings {
  bool quiet = true;
  bool no_warnings = true;
  bool noplaylist = true;
  bool flat_playlist = false;  // a playlist's entries as links, without reading each video
  bool skip_download = false;
  std::optional<int> socket_timeout;
  bool writesubtitles = false;
  bool writeautomaticsub = false;
  std::vector<std::string> subtitleslangs;
  std::optional<std::string> subtitlesformat;
  std::optional<std::filesystem::path> outtmpl;
  bool overwrites = false;
  std::optional<std::string> format;
  std::optional<int> retries;
  std::optional<int> fragment_retries;
  std::optional<std::string> cookiesfrombrowser;
  // The ffmpeg that live streams, some HLS downloads and the fix-ups need; absent: the one on PATH.
  std::optional<std::filesystem::path> ffmpeg_location;
};

// The extractor's parts as its host finds them: what a run uses and what the window shows.
struct ExtractorComponents {
  std::string yt_dlp;           // version; empty when unknown
  std::string yt_dlp_ejs;       // the YouTube challenge solver's version; empty when missing
  std::string runtime;          // the JavaScript runtime yt-dlp found ("deno"); empty: none
  std::string runtime_version;  // as yt-dlp reads it
  bool impersonation = false;   // curl_cffi among yt-dlp's request handlers: it can pass as a browser
  bool from_overlay = false;    // the user's update, not the installation's own
  std::string overlay_damage;   // why the user's update is not used (the installation's runs); empty: none
  // Only when probed: whether the runtime ran a tiny script as yt-dlp starts it, and its words.
  std::optional<bool> runtime_runs;
  std::string runtime_output;
};

// "yt-dlp 2026.12.12, deno 2.9.8" ("tanpa runtime JavaScript" when none was found).
std::string describe_components(const ExtractorComponents& components);

// A download progress report ("status", "downloaded_bytes", "total_bytes", "total_bytes_estimate").
using ProgressHook = std::function<void(const nlohmann::ordered_json& report)>;

class VideoExtractor {
 public:
  virtual ~VideoExtractor() = default;
  // The link's information record without downloading. Throws with the extractor's message.
  virtual nlohmann::ordered_json extract_info(const std::string& url, const ExtractorSettings& settings) = 0;
  // Downloads what the settings ask for (subtitles). Throws with the extractor's message.
  virtual void download(const std::string& url, const ExtractorSettings& settings) = 0;
  // Reads the information and downloads the media, calling `hook` for each progress report;
  // an exception thrown by the hook stops the download and propagates unchanged.
  virtual nlohmann::ordered_json extract_and_download(const std::string& url, const ExtractorSettings& settings,
                                                      const ProgressHook& hook) = 0;
  // The path that the output template gives for a record.
  virtual std::filesystem::path prepare_filename(const nlohmann::ordered_json& info,
                                                 const ExtractorSettings& settings) = 0;
  // From now on, a call stops as soon as `cancelled` says so (asked at least every 100 ms) and
  // throws CancelledError.
  virtual void set_cancel_check(std::function<bool()> cancelled) = 0;
  // The run is over: whatever the extractor keeps running for it ends.
  virtual void end_session() = 0;
  // The versions this extractor runs with; nothing when it cannot tell. Never reaches the network.
  virtual std::optional<ExtractorComponents> components() { return std::nullopt; }
  // For each link, what the extractor that would take it declares it returns: "video", "playlist"
  // or "any"; empty when it cannot tell. Read from the extractors, never from the network.
  virtual std::vector<std::string> return_types(const std::vector<std::string>& urls) {
    return std::vector<std::string>(urls.size());
  }
};

// yt-dlp of the project's Python environment, loaded once per run in a host process.
std::shared_ptr<VideoExtractor> make_yt_dlp_extractor();

}  // namespace serinota
