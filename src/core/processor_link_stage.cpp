// The processor's link stage: what a link holds, its subtitles and its audio, through the extractor.
#include <algorithm>
#include <array>

#include "extractor_update.h"
#include "gpu_support.h"
#include "processor.h"
#include "text_operations.h"
#include "json_fields.h"
#include "messages/failure_sentences.h"
#include "progress_plan.h"
#include "base/utf8_path.h"
#include "progress_format.h"
#include "base/unicode.h"

namespace serinota {
namespace {

using Json = nlohmann::ordered_json;

// Regular files of a folder, in name order so that "first listed" is the same on every run.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  // A folder that cannot be opened gives an empty list, which the callers treat as nothing found.
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::filesystem::path> largest(const std::vector<std::filesystem::path>& files) {
  std::optional<std::filesystem::path> best;
  std::uintmax_t best_size = 0;
  for (const auto& file : files) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) continue;
    // The first readable file is taken even at 0 bytes. After that only a strictly larger one
    // replaces it, so equal sizes keep the earlier name: 10, 40 and 40 bytes give the second file.
    // An empty list gives no result.
    if (!best || size > best_size) {
      best = file;
      best_size = size;
    }
  }
  return best;
}

std::string extension_lower(const std::filesystem::path& path) {
  // Lowered so that ".VTT" and ".vtt" compare as equal.
  return text::encode_utf8(text::to_lower(text::decode_utf8(path_utf8(path.extension()))));
}

bool is_subtitle_file(const std::filesystem::path& path) {
  const std::string ext = extension_lower(path);
  return ext == ".srt" || ext == ".vtt";
}

bool is_media_file(const std::filesystem::path& path) {
  // Media is recognised by exclusion, since the container varies from site to site. "media.webm"
  // passes, while "media.webm.part" has the extension ".part" and is left out as an unfinished
  // download.
  static constexpr std::array<std::string_view, 5> excluded = {".json", ".part", ".ytdl", ".srt", ".vtt"};
  return std::find(excluded.begin(), excluded.end(), extension_lower(path)) == excluded.end();
}

// The extractor's failure in the user's words, its own line kept after them.
[[noreturn]] void rethrow_explained(const std::exception& error, const std::optional<ExtractorComponents>& in_use,
                                    std::string_view advice) {
  std::optional<ExtractorInUse> used;
  // The age is worked out only when the yt-dlp version is known; otherwise the explanation is made
  // without it.
  if (in_use && !in_use->yt_dlp.empty()) used = ExtractorInUse{in_use->yt_dlp, extractor_age_days(in_use->yt_dlp)};
  const std::string explained = explain_extractor_failure(error.what(), used, advice);
  // An unchanged text means there was no better explanation, so the current exception goes on with
  // its own type. The bare throw works only while an exception is being handled, so this function
  // must be called from a catch block.
  if (explained == error.what()) throw;
  throw DetailedError(explained, error.what());
}

// The settings common to the three requests below. noplaylist asks for the single video when a
// link names both a video and a list.
ExtractorSettings base_settings(std::string_view cookie_browser) {
  ExtractorSettings settings;
  settings.quiet = true;
  settings.no_warnings = true;
  settings.noplaylist = true;
  settings.cookiesfrombrowser = yt_dlp_cookie_option(cookie_browser);
  return settings;
}

}  // namespace

// Reads what the link holds without downloading it. It also records the extractor's components,
// which _download_media() uses later to explain its own failures, so this has to run first.
Json VideoTranscriptProcessor::_get_url_info(const std::string& url, const std::string& cookie_browser) {
  ExtractorSettings settings = base_settings(cookie_browser);
  settings.skip_download = true;
  settings.socket_timeout = 30;
  // Which extractor reads the link: the first thing to know when a site stops working.
  extractor_components_ = extractor().components();
  if (extractor_components_) _log("Pengekstrak: " + describe_components(*extractor_components_));
  if (extractor_components_ && !extractor_components_->overlay_damage.empty())
    _log(damaged_overlay_sentence(extractor_components_->overlay_damage));
  Json info;
  try {
    // A cancel is caught ahead of other errors, so it is not explained to the user as a fault of
    // the site or the extractor.
    info = extractor().extract_info(url, settings);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::runtime_error& error) {
    rethrow_explained(error, extractor_components_, extractor_update_advice_);
  }
  if (!info.is_object()) throw std::runtime_error("Informasi video tidak dapat dibaca.");
  if (json_fields::text(info, "_type") == "playlist") {
    if (const Json* entries = json_fields::array(info, "entries"))
      for (const Json& entry : *entries)
        if (entry.is_object() && !entry.empty()) return entry;
  }
  return info;
}

// Returns the subtitle file and its language, or no path when there is none. A failed download is
// logged and treated the same way, so the caller can fall back to transcribing the audio.
std::pair<std::optional<std::filesystem::path>, std::string> VideoTranscriptProcessor::_download_best_subtitle(
    const std::string& url, const Json& info, const std::filesystem::path& work_dir,
    const std::string& requested_language, const std::string& cookie_browser) {
  const std::string language = select_subtitle_language(info, requested_language);
  if (language.empty()) {
    _log("Subtitle platform tidak ditemukan; beralih ke transkripsi audio.");
    return {std::nullopt, {}};
  }
  // The listing from before the download lets the new files be told apart from those already in
  // the folder.
  const std::vector<std::filesystem::path> before = files_in(work_dir);

  ExtractorSettings settings = base_settings(cookie_browser);
  settings.skip_download = true;
  settings.writesubtitles = true;
  settings.writeautomaticsub = true;
  settings.subtitleslangs = {language};
  // An order of preference: VTT, then SRT, then whatever the site offers as best. Other formats
  // are dropped later by is_subtitle_file().
  settings.subtitlesformat = "vtt/srt/best";
  settings.outtmpl = work_dir / "subtitle.%(ext)s";
  settings.overwrites = true;
  try {
    extractor().download(url, settings);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    _log(std::string("Subtitle platform gagal diambil: ") + error.what());
    return {std::nullopt, {}};
  }

  std::vector<std::filesystem::path> candidates;
  for (const auto& file : files_in(work_dir))
    if (std::find(before.begin(), before.end(), file) == before.end() && is_subtitle_file(file))
      candidates.push_back(file);
  // If several files were written, the largest is taken.
  if (auto best = largest(candidates)) return {best, language};
  return {std::nullopt, {}};
}

// Downloads the audio, or the whole media when no separate audio exists, and then finds the file
// on disk. The paths named by the extractor are tried first, and the work folder is searched only
// if none of them exists.
std::filesystem::path VideoTranscriptProcessor::_download_media(const std::string& url,
                                                                const std::filesystem::path& work_dir,
                                                                const std::string& cookie_browser) {
  ExtractorSettings settings = base_settings(cookie_browser);
  settings.socket_timeout = 30;
  settings.outtmpl = work_dir / "media.%(ext)s";
  settings.overwrites = true;
  settings.format = "bestaudio/best";
  settings.retries = 5;
  settings.fragment_retries = 5;
  VideoExtractor& source = extractor();
  Json info;
  try {
    // hook() runs during the download and throws on a cancel, which is one way CancelledError can
    // arrive here.
    info = source.extract_and_download(url, settings, [this](const Json& report) { hook(report); });
  } catch (const CancelledError&) {
    throw;
  } catch (const std::runtime_error& error) {
    rethrow_explained(error, extractor_components_, extractor_update_advice_);
  }

  std::vector<std::filesystem::path> possible;
  if (info.is_object()) {
    if (const Json* downloads = json_fields::array(info, "requested_downloads"))
      for (const Json& item : *downloads)
        if (const auto file = json_fields::text(item, "filepath"); file && !file->empty())
          possible.push_back(utf8_path(*file));
    // The predicted name comes after the reported paths, because it is only worked out from the
    // settings and the real file may have another extension.
    if (std::filesystem::path predicted = source.prepare_filename(info, settings); !predicted.empty())
      possible.push_back(predicted);
  }
  for (const auto& path : possible) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  std::vector<std::filesystem::path> media;
  // The folder may also hold the subtitle from an earlier step, which is_media_file() leaves out.
  for (const auto& file : files_in(work_dir))
    if (is_media_file(file)) media.push_back(file);
  if (auto best = largest(media)) return *best;
  throw std::runtime_error("Media berhasil diproses oleh yt-dlp, tetapi file hasil tidak ditemukan.");
}

void VideoTranscriptProcessor::hook(const Json& report) {
  // Tested before the report is looked at, so that even a report without usable content can stop
  // the download.
  _check_cancelled();
  if (!report.is_object()) return;
  const std::string status = json_fields::text(report, "status").value_or("");
  if (status == "downloading") {
    // Missing, null or not a number count as 0.
    const double downloaded = json_fields::number(report, "downloaded_bytes").value_or(0.0);
    double total = json_fields::number(report, "total_bytes").value_or(0.0);
    // The estimate serves only when the exact size is absent or 0. If both are missing, no share
    // can be worked out and nothing is reported.
    if (total == 0.0) total = json_fields::number(report, "total_bytes_estimate").value_or(0.0);
    if (total > 0.0) {
      // An estimate can be too small, hence the limit of 1. With 30 of 120 bytes f is 0.25, and
      // the bar stands at kDownloadMedia plus a quarter of kDownloadSpan; 130 of 120 counts as 1.
      const double f = std::min(downloaded / total, 1.0);
      _progress(RunStage::download_media, progress_plan::kDownloadMedia + progress_plan::kDownloadSpan * f,
                "Mengunduh media... " + percent_text(f) + "%");
    }
  } else if (status == "finished") {
    _progress(RunStage::download_media, progress_plan::kMediaDownloaded, "Media selesai diunduh.");
  }
}

}  // namespace serinota
