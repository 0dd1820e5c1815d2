#include "video_source/yt_dlp_arguments.h"

#include <cctype>
#include <stdexcept>

#include "platform/child_process.h"
#include "platform/python_env.h"
#include "base/utf8_path.h"

namespace serinota {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kProgressMarker = "[serinota-progress] ";

// yt-dlp's own "ERROR: ..." line, else its last words, else the exit code.
std::string failure_message(platform::ChildProcess& child, const platform::ChildProcess::Ending& ending) {
  const std::vector<std::string> lines = child.error_lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind("ERROR:", 0) == 0) return *it;
  std::string last = child.last_error_line();
  if (!last.empty()) return last;
  if (ending.kind == platform::ChildProcess::Ending::Kind::crashed) return "yt-dlp berhenti tiba-tiba.";
  return "yt-dlp gagal (kode " + std::to_string(ending.code) + ").";
}

class YtDlpExtractor : public VideoExtractor {
 public:
  Json extract_info(const std::string& url, const ExtractorSettings& settings) override {
    Json record;
    run(yt_dlp_arguments(url, settings, YtDlpCall::information), settings, [&](const std::string& line) {
      if (!line.empty() && line.front() == '{') record = Json::parse(line, nullptr, false);
    });
    if (record.is_discarded()) return Json();
    return record;
  }

  void download(const std::string& url, const ExtractorSettings& settings) override {
    run(yt_dlp_arguments(url, settings, YtDlpCall::subtitles), settings, [](const std::string&) {});
  }

  Json extract_and_download(const std::string& url, const ExtractorSettings& settings, const ProgressHook& hook) override {
    Json record;
    run(yt_dlp_arguments(url, settings, YtDlpCall::media), settings, [&](const std::string& line) {
      if (auto report = parse_progress_line(line)) {
        hook(*report);
      } else if (!line.empty() && line.front() == '{') {
        record = Json::parse(line, nullptr, false);
      }
    });
    if (record.is_discarded()) return Json();
    return record;
  }

  std::filesystem::path prepare_filename(const Json& info, const ExtractorSettings& settings) override {
    if (!settings.outtmpl || !info.is_object()) return {};
    const auto ext = info.find("ext");
    if (ext == info.end() || !ext->is_string()) return {};
    std::string name = path_utf8(settings.outtmpl->filename());
    const size_t field = name.find("%(ext)s");
    if (field != std::string::npos) name.replace(field, 7, ext->get<std::string>());
    return settings.outtmpl->parent_path() / utf8_path(name);
  }

 private:
  // Runs yt-dlp, handing every stdout line to `on_line`. An exception from `on_line` stops
  // the child at once and propagates unchanged, so a cancel stays a cancel.
  template <typename OnLine>
  void run(const std::vector<std::string>& arguments, const ExtractorSettings& settings, OnLine on_line) {
    platform::ChildProcess child(platform::venv_program("yt-dlp"), arguments);
    child.set_environment("PYTHONIOENCODING", "utf-8");
    if (settings.outtmpl) child.set_working_directory(settings.outtmpl->parent_path());
    child.start();
    child.close_input();
    try {
      while (std::optional<std::string> line = child.read_line()) on_line(*line);
    } catch (...) {
      child.stop();
      throw;
    }
    const platform::ChildProcess::Ending ending = child.wait();
    if (ending.kind != platform::ChildProcess::Ending::Kind::exited || ending.code != 0)
      throw std::runtime_error(failure_message(child, ending));
  }
};

}  // namespace

std::optional<Json> parse_progress_line(std::string_view line) {
  if (line.substr(0, kProgressMarker.size()) != kProgressMarker) return std::nullopt;
  Json report = Json::parse(line.substr(kProgressMarker.size()), nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  return report;
}

std::vector<std::string> yt_dlp_arguments(const std::string& url, const ExtractorSettings& settings, YtDlpCall call) {
  std::vector<std::string> args = {"--ignore-config", "--no-color"};
  if (settings.quiet) args.push_back("--quiet");
  if (settings.no_warnings) args.push_back("--no-warnings");
  if (settings.noplaylist) args.push_back("--no-playlist");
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
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && static_cast<unsigned char>(c) < 0x80) langs.push_back('\\');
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
  if (settings.fragment_retries) args.insert(args.end(), {"--fragment-retries", std::to_string(*settings.fragment_retries)});
  if (settings.cookiesfrombrowser) args.insert(args.end(), {"--cookies-from-browser", *settings.cookiesfrombrowser});
  switch (call) {
    case YtDlpCall::information:
      args.push_back("--dump-single-json");
      break;
    case YtDlpCall::subtitles:
      break;
    case YtDlpCall::media:
      // The record after the download, and machine-readable progress on its own lines.
      args.insert(args.end(), {"--dump-single-json", "--no-simulate", "--progress", "--newline", "--progress-template",
                               "download:" + std::string(kProgressMarker) + "%(progress)j"});
      break;
  }
  args.push_back("--");
  args.push_back(url);
  return args;
}

std::shared_ptr<VideoExtractor> make_yt_dlp_extractor() { return std::make_shared<YtDlpExtractor>(); }

}  // namespace serinota
