#include "video_source/yt_dlp_arguments.h"

#include <QtGlobal>

#include <algorithm>
#include <stdexcept>

#include "base/utf8_path.h"
#include "json_fields.h"
#include "platform/host_channel.h"
#include "platform/python_env.h"
#include "records.h"
#include "video_source/extractor_host.h"
#include "user_components/component_store.h"

namespace serinota {
namespace {

using Json = nlohmann::ordered_json;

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

  Json extract_and_download(const std::string& url, const ExtractorSettings& settings,
                            const ProgressHook& hook) override {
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

  std::optional<ExtractorComponents> components() override {
    if (cancelled_ && cancelled_()) throw CancelledError();
    try {
      return ask_components(host(), false);
    } catch (const CancelledError&) {
      throw;
    } catch (const std::runtime_error&) {
      // An extractor that cannot say fails its first real call with the cause.
      if (host_ && !host_->alive()) host_.reset();
      return std::nullopt;
    }
  }

  std::vector<std::string> return_types(const std::vector<std::string>& urls) override {
    std::vector<std::string> types;
    // In parts, so that a cancel is heard between them.
    constexpr size_t kPart = 2000;
    for (size_t first = 0; first < urls.size(); first += kPart) {
      if (cancelled_ && cancelled_()) throw CancelledError();
      const std::vector<std::string> part(
          urls.begin() + static_cast<std::ptrdiff_t>(first),
          urls.begin() + static_cast<std::ptrdiff_t>(std::min(urls.size(), first + kPart)));
      const platform::HostAnswer answer = host().request({{"op", "return_types"}, {"urls", part}});
      if (answer.kind == platform::HostAnswer::Kind::engine_error) throw std::runtime_error(answer.message);
      const nlohmann::json* found = json_fields::array(answer.fields, "types");
      if (!found || found->size() != part.size()) throw std::runtime_error("jawaban jenis tautan tidak lengkap");
      for (const nlohmann::json& type : *found) types.push_back(type.is_string() ? type.get<std::string>() : "");
    }
    return types;
  }

  void end_session() override {
    host_.reset();
    lease_.reset();
  }

  ~YtDlpExtractor() override { end_session(); }

 private:
  // The command line, with the installation's own ffmpeg where the system has none (Windows).
  std::vector<std::string> arguments(const std::string& url, const ExtractorSettings& settings, YtDlpCall call) const {
    if (settings.ffmpeg_location || !bundled_ffmpeg_) return yt_dlp_arguments(url, settings, call);
    ExtractorSettings chosen = settings;
    chosen.ffmpeg_location = bundled_ffmpeg_;
    return yt_dlp_arguments(url, chosen, call);
  }

  // A new host reads the overlay in use when it starts: an update applies from the next run on.
  platform::HostChannel& host() {
    if (!host_ || !host_->alive()) {
      host_.reset();
      // Leased before the host imports from it, then looked up again: an update that switched
      // meanwhile may have removed the folder found first.
      const ComponentStore store = ComponentStore::extractor();
      std::optional<std::filesystem::path> overlay;
      for (int attempt = 0; attempt < 3; ++attempt) {
        overlay = store.active();
        lease_ = overlay ? std::make_unique<ComponentStore::Lease>(*overlay) : nullptr;
        if (store.active() == overlay) break;
      }
      host_ = start_extractor_host(overlay, [this] { return cancelled_ && cancelled_(); });
    }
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
  std::unique_ptr<ComponentStore::Lease> lease_;  // of the overlay folder the host reads, while it lives
  std::unique_ptr<platform::HostChannel> host_;
  // Looked up once: a run asks yt-dlp up to three times.
  const std::optional<std::filesystem::path> bundled_ffmpeg_ = platform::bundled_ffmpeg();
};

}  // namespace

std::unique_ptr<platform::HostChannel> start_extractor_host(const std::optional<std::filesystem::path>& overlay,
                                                            std::function<bool()> cancelled) {
  std::vector<std::pair<std::string, std::string>> environment;
  if (overlay) environment.emplace_back("SERINOTA_EXTRACTOR_OVERLAY", path_utf8(*overlay));
  // Deno keeps a cache of its own per user; it goes beside the user's extractor, with Serinota's
  // other per-user files, unless the user chose a place.
  if (qEnvironmentVariableIsEmpty("DENO_DIR"))
    environment.emplace_back("DENO_DIR", path_utf8(ComponentStore::extractor().root().parent_path() / "deno"));
  return std::make_unique<platform::HostChannel>(
      platform::extractor_host_script(),
      platform::HostWords{platform::environment_missing_message("Pengekstrak video (yt-dlp)"),
                          "Pengekstrak video (yt-dlp) memberi jawaban yang tidak dapat dibaca.",
                          "yt-dlp berhenti tiba-tiba"},
      std::move(cancelled), environment);
}

ExtractorComponents ask_components(platform::HostChannel& host, bool probe) {
  const platform::HostAnswer answer = host.request({{"op", "components"}, {"probe", probe}});
  if (answer.kind == platform::HostAnswer::Kind::engine_error) throw std::runtime_error(answer.message);
  const nlohmann::json& fields = answer.fields;
  ExtractorComponents components;
  components.yt_dlp = json_fields::text(fields, "yt_dlp").value_or("");
  components.yt_dlp_ejs = json_fields::text(fields, "yt_dlp_ejs").value_or("");
  components.from_overlay = json_fields::text(fields, "overlay").has_value();
  components.overlay_damage = json_fields::text(fields, "overlay_damage").value_or("");
  if (const nlohmann::json* handlers = json_fields::array(fields, "request_handlers"))
    components.impersonation = std::find(handlers->begin(), handlers->end(), "curl_cffi") != handlers->end();
  if (const auto runtime = fields.find("runtime"); runtime != fields.end() && runtime->is_object()) {
    components.runtime = json_fields::text(*runtime, "name").value_or("");
    components.runtime_version = json_fields::text(*runtime, "version").value_or("");
    if (const auto run = runtime->find("probe"); run != runtime->end() && run->is_object()) {
      components.runtime_runs = json_fields::boolean(*run, "ok").value_or(false);
      components.runtime_output = json_fields::text(*run, "output").value_or("");
    }
  }
  return components;
}

std::string describe_components(const ExtractorComponents& components) {
  std::string text =
      "yt-dlp " + (components.yt_dlp.empty() ? std::string("(versi tidak diketahui)") : components.yt_dlp);
  if (components.runtime.empty()) return text + ", tanpa runtime JavaScript";
  return text + ", " + components.runtime + " " + components.runtime_version;
}

std::shared_ptr<VideoExtractor> make_yt_dlp_extractor() { return std::make_shared<YtDlpExtractor>(); }

}  // namespace serinota
