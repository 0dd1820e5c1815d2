#include "video_source/yt_dlp_arguments.h"

#include <cctype>
#include <stdexcept>

#include "base/utf8_path.h"
#include "json_fields.h"
#include "platform/host_channel.h"
#include "platform/python_env.h"
#include "records.h"

namespace serinota {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kProgressMarker = "[serinota-progress] ";

// yt-dlp's own "ERROR: ..." line, else its last words, else the exit code.
std::string failure_message(const std::vector<std::string>& errors, int code) {
  for (auto it = errors.rbegin(); it != errors.rend(); ++it)
    if (it->rfind("ERROR:", 0) == 0) return *it;
  for (auto it = errors.rbegin(); it != errors.rend(); ++it)
    if (it->find_first_not_of(" \t") != std::string::npos) return *it;
  return "yt-dlp gagal (kode " + std::to_string(code) + ").";
}

// yt-dlp in one host process for the whole run (engine_host/extractor_host.py): each call is the
// command line it would have been, its output comes back line by line.
class YtDlpExtractor : public VideoExtractor {
 public:
  Json extract_info(const std::string& url, const ExtractorSettings& settings) override {
    Json record;
    run(arguments(url, settings, YtDlpCall::information), settings, [&](const std::string& line) {
      if (!line.empty() && line.front() == '{') record = Json::parse(line, nullptr, false);
    });
    if (record.is_discarded()) return Json();
    return record;
  }

  void download(const std::string& url, const ExtractorSettings& settings) override {
    run(arguments(url, settings, YtDlpCall::subtitles), settings, [](const std::string&) {});
  }

  Json extract_and_download(const std::string& url, const ExtractorSettings& settings, const ProgressHook& hook) override {
    Json record;
    run(arguments(url, settings, YtDlpCall::media), settings, [&](const std::string& line) {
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
    const std::optional<std::string> ext = json_fields::text(info, "ext");
    if (!settings.outtmpl || !ext) return {};
    std::string name = path_utf8(settings.outtmpl->filename());
    const size_t field = name.find("%(ext)s");
    if (field != std::string::npos) name.replace(field, 7, *ext);
    return settings.outtmpl->parent_path() / utf8_path(name);
  }

  void set_cancel_check(std::function<bool()> cancelled) override { cancelled_ = std::move(cancelled); }

  void end_session() override { host_.reset(); }

  ~YtDlpExtractor() override { end_session(); }

 private:
  // The command line, with the installation's own ffmpeg where the system has none (Windows).
  std::vector<std::string> arguments(const std::string& url, const ExtractorSettings& settings, YtDlpCall call) const {
    if (settings.ffmpeg_location || !bundled_ffmpeg_) return yt_dlp_arguments(url, settings, call);
    ExtractorSettings chosen = settings;
    chosen.ffmpeg_location = bundled_ffmpeg_;
    return yt_dlp_arguments(url, chosen, call);
  }

  platform::HostChannel& host() {
    if (!host_ || !host_->alive())
      host_ = std::make_unique<platform::HostChannel>(
          platform::extractor_host_script(),
          platform::HostWords{platform::environment_missing_message("Pengekstrak video (yt-dlp)"),
                              "Pengekstrak video (yt-dlp) memberi jawaban yang tidak dapat dibaca.",
                              "yt-dlp berhenti tiba-tiba"},
          [this] { return cancelled_ && cancelled_(); });
    return *host_;
  }

  // Runs one yt-dlp command line in the host, handing every line of its standard output to
  // `on_line`. An exception from `on_line` or a cancel ends the host and whatever it started at
  // once (a download cannot be stopped from inside) and propagates, so a cancel stays a cancel.
  template <typename OnLine>
  void run(const std::vector<std::string>& arguments, const ExtractorSettings& settings, OnLine on_line) {
    if (cancelled_ && cancelled_()) throw CancelledError();
    platform::HostChannel& channel = host();
    nlohmann::json request = {{"op", "run"}, {"args", arguments}};
    if (settings.outtmpl) request["cwd"] = path_utf8(settings.outtmpl->parent_path());
    std::vector<std::string> errors;
    platform::HostAnswer answer;
    try {
      answer = channel.request(request, [&](const nlohmann::json& event) {
        const std::string line = json_fields::text(event, "line").value_or("");
        const std::optional<std::string> stream = json_fields::text(event, "event");
        if (stream == "out") {
          on_line(line);
        } else if (stream == "err") {
          errors.push_back(line);
          if (errors.size() > 200) errors.erase(errors.begin());
        }
      });
    } catch (...) {
      host_->kill();  // the host and whatever it started, at once
      host_.reset();
      throw;
    }
    if (answer.kind == platform::HostAnswer::Kind::engine_error) throw std::runtime_error(answer.message);
    // yt-dlp's own failure leaves the host able to serve the next call.
    const int code = static_cast<int>(json_fields::number(answer.fields, "code").value_or(1));
    if (code != 0) throw std::runtime_error(failure_message(errors, code));
  }

  std::function<bool()> cancelled_;
  std::unique_ptr<platform::HostChannel> host_;
  // Looked up once: a run asks yt-dlp up to three times.
  const std::optional<std::filesystem::path> bundled_ffmpeg_ = platform::bundled_ffmpeg();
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
  if (settings.ffmpeg_location) args.insert(args.end(), {"--ffmpeg-location", path_utf8(*settings.ffmpeg_location)});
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
