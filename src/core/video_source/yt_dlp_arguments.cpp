/*
 * Turns extractor settings into a yt-dlp command line and reads back the progress lines that a
 * media call makes yt-dlp print. The two directions meet in one marker, which the arguments put
 * before each report and the parser looks for, so other output is never taken for progress.
 */
#include "video_source/yt_dlp_arguments.h"

#include <cctype>

#include "base/utf8_path.h"

namespace serinota {
namespace {

using Json = nlohmann::ordered_json;

// Goes into the progress template and is cut off again when parsing; the closing space belongs to
// it.
constexpr std::string_view kProgressMarker = "[serinota-progress] ";

}  // namespace

std::optional<Json> parse_progress_line(std::string_view line) {
  if (line.substr(0, kProgressMarker.size()) != kProgressMarker) return std::nullopt;
  // The `false` turns off exceptions: broken JSON gives a discarded value and the line is not
  // treated as a report.
  Json report = Json::parse(line.substr(kProgressMarker.size()), nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  return report;
}

std::vector<std::string> yt_dlp_arguments(const std::string& url, const ExtractorSettings& settings, YtDlpCall call) {
  // The user's own yt-dlp configuration must not change the output read here, and colour codes
  // would spoil matching on line beginnings.
  std::vector<std::string> args = {"--ignore-config", "--no-color"};
  if (settings.quiet) args.push_back("--quiet");
  if (settings.no_warnings) args.push_back("--no-warnings");
  args.push_back(settings.noplaylist ? "--no-playlist" : "--yes-playlist");
  if (settings.flat_playlist) args.push_back("--flat-playlist");
  if (settings.skip_download) args.push_back("--skip-download");
  if (settings.socket_timeout) args.insert(args.end(), {"--socket-timeout", std::to_string(*settings.socket_timeout)});
  if (settings.writesubtitles) args.push_back("--write-subs");
  if (settings.writeautomaticsub) args.push_back("--write-auto-subs");
  if (!settings.subtitleslangs.empty()) {
    std::string langs;
    for (const std::string& code : settings.subtitleslangs) {
      if (!langs.empty()) langs.push_back(',');
      // yt-dlp reads each entry as a pattern: match the code literally.
      for (char c : code) {
        // "zh-Hans" becomes "zh\-Hans". Bytes from 0x80 up stay as they are, since a backslash
        // would split a UTF-8 character; the cast is needed because isalnum is undefined for
        // negative values.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && static_cast<unsigned char>(c) < 0x80)
          langs.push_back('\\');
        langs.push_back(c);
      }
    }
    args.insert(args.end(), {"--sub-langs", langs});
  }
  if (settings.subtitlesformat) args.insert(args.end(), {"--sub-format", *settings.subtitlesformat});
  if (settings.outtmpl) args.insert(args.end(), {"--output", path_utf8(*settings.outtmpl)});
  if (settings.overwrites) args.push_back("--force-overwrites");
  if (settings.format) args.insert(args.end(), {"--format", *settings.format});
  if (settings.retries) args.insert(args.end(), {"--retries", std::to_string(*settings.retries)});
  if (settings.fragment_retries)
    args.insert(args.end(), {"--fragment-retries", std::to_string(*settings.fragment_retries)});
  if (settings.cookiesfrombrowser) args.insert(args.end(), {"--cookies-from-browser", *settings.cookiesfrombrowser});
  if (settings.ffmpeg_location) args.insert(args.end(), {"--ffmpeg-location", path_utf8(*settings.ffmpeg_location)});
  switch (call) {
    case YtDlpCall::information:
      args.push_back("--dump-single-json");
      break;
    case YtDlpCall::subtitles:
      break;
    // --dump-single-json alone only simulates, so --no-simulate is what makes the download happen;
    // --progress brings the reports back under --quiet.
    case YtDlpCall::media:
      // The record after the download, and machine-readable progress on its own lines.
      args.insert(args.end(), {"--dump-single-json", "--no-simulate", "--progress", "--newline", "--progress-template",
                               "download:" + std::string(kProgressMarker) + "%(progress)j"});
      break;
  }
  // Ends the options, so a link that starts with "-" is not read as one.
  args.push_back("--");
  args.push_back(url);
  return args;
}

}  // namespace serinota
