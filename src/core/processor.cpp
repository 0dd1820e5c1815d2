#include "processor.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "ai/polish.h"
#include "core.h"
#include "document_writer.h"
#include "base/text_file.h"
#include "progress_plan.h"
#include "base/utf8_path.h"
#include "base/unicode.h"

namespace serinota {
namespace {

constexpr const char* kMethodSubtitle = "Subtitle yang tersedia pada platform";
constexpr const char* kMethodDownloaded = "Transkripsi audio dengan Faster-Whisper";
constexpr const char* kMethodLocal = "Transkripsi video lokal dengan Faster-Whisper";

// A record value as text when it is present and not empty.
std::string text_field(const nlohmann::ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean() && !it->get<bool>()) return {};
  if (it->is_number() && it->get<double>() == 0.0) return {};
  return it->dump();
}

std::string raw_text(const std::vector<TranscriptSegment>& segments) {
  std::string out;
  for (const TranscriptSegment& segment : segments) {
    const std::string trimmed = text::trim_utf8(segment.text);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out += trimmed;
  }
  return out;
}

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  return t;
}

}  // namespace

VideoTranscriptProcessor::VideoTranscriptProcessor(ProgressCallback progress, LogCallback log, CancelFlagPtr cancel,
                                                   Engines engines)
    : progress_callback(progress ? std::move(progress) : [](double, const std::string&) {}),
      log_callback(log ? std::move(log) : [](const std::string&) {}),
      cancel_event(cancel ? std::move(cancel) : std::make_shared<CancelFlag>()),
      engines_(std::move(engines)) {
  if (!engines_.make_speech_engine) engines_.make_speech_engine = make_faster_whisper_engine;
}

VideoExtractor& VideoTranscriptProcessor::extractor() {
  if (!engines_.extractor) engines_.extractor = make_yt_dlp_extractor();
  engines_.extractor->set_cancel_check([cancel = cancel_event] { return cancel->is_set(); });
  return *engines_.extractor;
}

void VideoTranscriptProcessor::_check_cancelled() const {
  if (cancel_event->is_set()) throw CancelledError();
}

void VideoTranscriptProcessor::_progress(double value, const std::string& message) const {
  progress_callback(std::clamp(value, 0.0, 1.0), message);
}

void VideoTranscriptProcessor::_log(const std::string& message) const { log_callback(message); }

ProcessResult VideoTranscriptProcessor::process(const ProcessOptions& options) {
  warnings_.clear();
  std::error_code created;
  std::filesystem::create_directories(options.output_dir, created);
  if (created)
    throw DetailedError("Folder keluaran tidak dapat dibuat: " + path_for_display(options.output_dir) + " (" +
                            created.message() + ")", created.message());
  _check_cancelled();
  // An unwritable folder is found now, not after an hour of transcription.
  if (const std::string error = platform::folder_write_error(options.output_dir); !error.empty())
    throw DetailedError("Folder keluaran tidak dapat ditulis: " + path_for_display(options.output_dir) + " (" + error + ")",
                        error);

  QTemporaryDir work(QDir::temp().filePath(QStringLiteral("serinota_XXXXXX")));
  if (!work.isValid()) throw std::runtime_error("Folder kerja sementara tidak dapat dibuat: " + work.errorString().toStdString());
  const std::filesystem::path work_dir = utf8_path(work.path().toStdString());
  // The extractor's process ends with the run, before the work folder that it writes into goes.
  struct EndSession {
    std::shared_ptr<VideoExtractor>& extractor;
    ~EndSession() {
      if (extractor) extractor->end_session();
    }
  } end_session{engines_.extractor};

  std::string title = "Transkrip Video";
  std::string source;
  std::string language = options.language;
  std::vector<TranscriptSegment> segments;
  std::string method;

  if (options.source_type == "url") {
    _progress(progress_plan::kReadLinkInfo, "Membaca informasi video dari tautan...");
    const nlohmann::ordered_json info = _get_url_info(options.source_value, options.cookie_browser);
    for (const char* key : {"title", "fulltitle"}) {
      if (std::string value = text_field(info, key); !value.empty()) {
        title = value;
        break;
      }
    }
    source = text_field(info, "webpage_url");
    if (source.empty()) source = options.source_value;
    _log("Judul video: " + title);

    if (options.prefer_existing_subtitle) {
      _progress(progress_plan::kLookForSubtitles, "Mencari subtitle yang tersedia...");
      const auto [subtitle, subtitle_language] =
          _download_best_subtitle(options.source_value, info, work_dir, options.language, options.cookie_browser);
      if (subtitle) {
        _log("Subtitle ditemukan: " + path_utf8(subtitle->filename()));
        segments = parse_subtitle_file(*subtitle);
        language = subtitle_language.empty() ? options.language : subtitle_language;
        method = kMethodSubtitle;
      }
    }
    if (segments.empty()) {
      _progress(progress_plan::kDownloadMedia, "Mengunduh audio/video untuk transkripsi...");
      const std::filesystem::path media = _download_media(options.source_value, work_dir, options.cookie_browser);
      _check_cancelled();
      std::tie(segments, language) =
          _transcribe_media(media, options.whisper_model, options.language, options.device,
                            progress_plan::kTranscribeDownloaded, progress_plan::kTranscribeEnd);
      method = kMethodDownloaded;
    }
  } else {
    const std::filesystem::path file = utf8_path(options.source_value);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      throw FileNotFoundError("File video tidak ditemukan: " + path_for_display(std::filesystem::path(file).make_preferred()));
    title = path_for_display(file.stem());
    source = path_for_display(std::filesystem::canonical(file));
    _progress(progress_plan::kPrepareLocalFile, "Menyiapkan video lokal...");
    std::tie(segments, language) =
        _transcribe_media(file, options.whisper_model, options.language, options.device,
                          progress_plan::kTranscribeLocal, progress_plan::kTranscribeEnd);
    method = kMethodLocal;
  }

  _check_cancelled();
  if (segments.empty()) throw std::runtime_error("Tidak ada teks yang berhasil diekstrak dari video.");

  _progress(progress_plan::kCleanText, "Membersihkan dan menyusun ulang transkrip...");
  const std::string raw = raw_text(segments);
  const std::vector<TranscriptSegment> cleaned = clean_segments(segments);
  std::string text = segments_to_readable_text(cleaned);
  if (text::trim_utf8(text).empty())
    throw std::runtime_error("Teks hasil pembersihan kosong. Coba model Whisper yang lebih besar.");

  // From here the transcript exists: a failure leaves it in a recovery copy.
  try {
    return _finish(options, title, source, language, method, cleaned, raw, text);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    const std::optional<std::filesystem::path> copy = _write_recovery_copy(options.output_dir, title, text);
    if (!copy) throw;
    const std::string sentence = "Transkrip tersimpan sebagai cadangan: " + path_for_display(*copy);
    _log(sentence);
    const auto* detailed = dynamic_cast<const DetailedError*>(&error);
    throw DetailedError(std::string(error.what()) + " " + sentence, detailed ? detailed->details() : std::string());
  }
}

ProcessResult VideoTranscriptProcessor::_finish(const ProcessOptions& options, const std::string& title,
                                                const std::string& source, const std::string& language,
                                                const std::string& method, const std::vector<TranscriptSegment>& cleaned,
                                                const std::string& raw, std::string& text) {
  if (options.ai_polish) {
    _check_cancelled();
    _progress(progress_plan::kPolish, "Merapikan struktur kalimat dengan AI...");
    text = polish_with_openai(
        text, options.openai_api_key, options.openai_model, cancel_event, [this](const std::string& m) { _log(m); },
        [this](double f, const std::string& m) { _progress(progress_plan::kPolish + progress_plan::kPolishSpan * f, m); });
  }

  _check_cancelled();  // the last test point: later requests no longer stop the run

  const std::string safe_title = safe_windows_filename(title);
  const std::filesystem::path docx_path = unique_path(options.output_dir / utf8_path(safe_title + ".docx"));
  std::optional<std::filesystem::path> srt_path;
  std::optional<std::filesystem::path> raw_path;
  if (options.save_srt) {
    srt_path = unique_path(options.output_dir / utf8_path(safe_title + ".srt"));
    write_srt(cleaned, *srt_path);
    _log("Subtitle SRT disimpan: " + path_utf8(srt_path->filename()));
  }
  if (options.save_raw_txt) {
    raw_path = unique_path(options.output_dir / utf8_path(safe_title + "_mentah.txt"));
    platform::write_text_file(*raw_path, raw, /*byte_order_mark=*/false);
    _log("Transkrip mentah disimpan: " + path_utf8(raw_path->filename()));
  }

  _progress(progress_plan::kWriteDocument, "Membuat dokumen Microsoft Word...");
  const std::string language_name = human_language_name(language);
  create_transcript_docx(docx_path, title, text, source, language_name, method, local_now());
  _progress(progress_plan::kDone, "Selesai. Dokumen DOCX berhasil dibuat.");
  _log("Dokumen selesai: " + path_utf8(docx_path));

  ProcessResult result;
  result.title = title;
  result.docx_path = docx_path;
  result.srt_path = srt_path;
  result.raw_txt_path = raw_path;
  result.source_url = source;
  result.language = language_name;
  result.source_method = method;
  result.word_count = count_words(text);
  result.warnings = warnings_;
  return result;
}

std::optional<std::filesystem::path> VideoTranscriptProcessor::_write_recovery_copy(
    const std::filesystem::path& output_dir, const std::string& title, const std::string& text) const {
  try {
    const std::filesystem::path copy = unique_path(output_dir / utf8_path(safe_windows_filename(title) + std::string(RECOVERY_COPY_SUFFIX)));
    platform::write_text_file(copy, text, /*byte_order_mark=*/false);
    return copy;
  } catch (const std::exception&) {
    return std::nullopt;  // the run's own error is what the user needs to see
  }
}

}  // namespace serinota
