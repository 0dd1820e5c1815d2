/*
 * Turns a link or a local media file into a Word document, with SRT and raw text files beside it
 * on request. process() is the entry: it resets the run's state, opens a temporary work folder,
 * gets a Transcript by one of two roads, cleans it, polishes it if asked and hands it to
 * _finish(). The stages share the warnings, the current stage and the cancel flag as members, so
 * one object serves one run at a time. A cancel travels as CancelledError, which the stages
 * rethrow ahead of their own fallbacks. Other failures after the cleaning leave the text in a
 * recovery copy where one can be written.
 */
#include "processor.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

#include "ai/polish.h"
#include "messages/failure_sentences.h"
#include "text_operations.h"
#include "document_writer.h"
#include "base/local_time.h"
#include "base/text_file.h"
#include "progress_format.h"
#include "progress_plan.h"
#include "publishing.h"
#include "text/text_ops.h"
#include "base/utf8_path.h"
#include "base/unicode.h"
#include "json_fields.h"

namespace serinota {

// A key made only of whitespace counts as missing. Without polishing the answer is false, whatever
// the key.
bool lacks_api_key(const ProcessOptions& options) {
  return options.ai_polish && trim_whitespace(options.openai_api_key).empty();
}
namespace {

// road_of_method() compares a method with these texts exactly, so a transcript's method has to be
// set from the constants and not from a retyped sentence.
constexpr const char* kMethodSubtitle = "Subtitle yang tersedia pada platform";
constexpr const char* kMethodDownloaded = "Transkripsi audio dengan Faster-Whisper";
constexpr const char* kMethodLocal = "Transkripsi video lokal dengan Faster-Whisper";

// A record value as text when it is present and not empty.
std::string text_field(const nlohmann::ordered_json& record, const char* key) {
  const nlohmann::ordered_json* value = json_fields::field(record, key);
  if (!value || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  // false and 0 count as absent, like null. Other values that are not strings become their JSON
  // text, so the number 42 gives "42".
  if (value->is_boolean() && !value->get<bool>()) return {};
  if (value->is_number() && value->get<double>() == 0.0) return {};
  // The replace handler substitutes invalid UTF-8, where the default one would throw and end the
  // run over a damaged title.
  return value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One line a segment; a speaker's turn begins with a line of its label.
std::string raw_text(const std::vector<TranscriptSegment>& segments) {
  std::string out;
  int speaker = TranscriptSegment::kNoSpeaker;
  for (const TranscriptSegment& segment : segments) {
    const std::string trimmed = text::trim_utf8(segment.text);
    // A blank segment is skipped before its speaker is looked at, so it neither adds a line nor
    // ends a turn.
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    if (segment.speaker != speaker && segment.speaker != TranscriptSegment::kNoSpeaker)
      out += speaker_name(segment.speaker) + ":\n";
    // Stored for an unlabelled segment too, so a speaker who resumes after one gets the label line
    // again. Texts x, y, z from speakers A, A, B come out as five lines: label A, x, y, label B,
    // z.
    speaker = segment.speaker;
    out += trimmed;
  }
  return out;
}

}  // namespace

// Empty callbacks become functions that do nothing and a missing flag becomes a fresh one, so the
// methods can use these three without testing them. The optional hooks, such as stage_callback and
// file_written, have no such default and are tested at each call.
VideoTranscriptProcessor::VideoTranscriptProcessor(ProgressCallback progress, LogCallback log, CancelFlagPtr cancel,
                                                   Engines engines)
    : progress_callback(progress ? std::move(progress) : [](double, const std::string&) {}),
      log_callback(log ? std::move(log) : [](const std::string&) {}),
      cancel_event(cancel ? std::move(cancel) : std::make_shared<CancelFlag>()),
      engines_(std::move(engines)) {
  // Engines handed in by the caller stay; only the gaps are filled. The extractor is left empty
  // here because extractor() makes it on first use.
  if (!engines_.make_speech_engine) engines_.make_speech_engine = make_faster_whisper_engine;
  if (!engines_.make_speaker_labeler) engines_.make_speaker_labeler = make_voice_speaker_labeler;
}

bool wants_speaker_labels(const ProcessOptions& options) {
  // "auto" asks for labels and leaves the number of speakers to the labeler, a digit asks for them
  // with that number, and other values turn them off.
  return options.speaker_labels == "auto" || given_speaker_count(options).has_value();
}

std::optional<int> given_speaker_count(const ProcessOptions& options) {
  const std::string& value = options.speaker_labels;
  // Just one digit from 1 to 9 is a count: "3" gives 3, while "0", "12" and "auto" give none.
  if (value.size() == 1 && value[0] >= '1' && value[0] <= '9') return value[0] - '0';
  return std::nullopt;
}

// Labels are an extra to a finished transcript: a failure to make them becomes a log line and a
// warning in the result, and the run goes on without them. A cancel still ends the run.
void VideoTranscriptProcessor::_label_speakers(const ProcessOptions& options, Transcript& transcript,
                                               const std::filesystem::path& media, double progress_start,
                                               double progress_end) {
  _check_cancelled();
  _progress(RunStage::label_speakers, progress_start, "Mengenali pembicara... 0%");
  const std::optional<int> count = given_speaker_count(options);
  try {
    const std::unique_ptr<SpeakerLabeler> labeler = engines_.make_speaker_labeler();
    // Capturing this is enough here, since the labeler is destroyed at the end of the try block.
    labeler->set_cancel_check([this] { return cancel_event->is_set(); });
    const SpeakerLabels found = labeler->label(media, audio_track_, transcript.segments, count, [&](double f) {
      // The labeler's own share is mapped onto the range given by the caller: from 0.6 to 0.8, an
      // f of 0.5 reports 0.7. The clamp keeps a stray value from leaving that range.
      f = std::clamp(f, 0.0, 1.0);
      _progress(RunStage::label_speakers, progress_start + (progress_end - progress_start) * f,
                "Mengenali pembicara... " + percent_text(f) + "%");
    });
    // Labels are matched to segments by position, so the labeler must return one for each segment,
    // in the order it was given. They are stored only after label() has returned, so a failure in
    // it leaves no half-labelled transcript from this loop.
    for (size_t i = 0; i < transcript.segments.size(); ++i) transcript.segments[i].speaker = found.labels[i];
    // A non-empty text here also tells process() that the transcript has labels, which it passes
    // on to the polishing.
    transcript.speakers = std::to_string(found.count) + (count ? ", ditentukan pengguna" : ", dikenali otomatis");
    _log("Pembicara: " + transcript.speakers);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    _check_cancelled();  // a labeler ended by the cancel is the cancel
    const std::string sentence = std::string("Label pembicara tidak dibuat: ") + error.what();
    _log(sentence);
    // The short sentence goes to the user as a warning; the technical details go to the log alone.
    if (const auto* detailed = dynamic_cast<const DetailedError*>(&error); detailed && !detailed->details().empty())
      _log("Rincian: " + detailed->details());
    warnings_.push_back(sentence);
  }
}

// The extractor is made on first use, so a run on a local file starts none. One made earlier, or
// supplied by the caller, is used again.
VideoExtractor& VideoTranscriptProcessor::extractor() {
  if (!engines_.extractor) engines_.extractor = make_yt_dlp_extractor();
  // The check holds its own share of the flag instead of this, so it stays valid even if the
  // extractor outlives the processor.
  engines_.extractor->set_cancel_check([cancel = cancel_event] { return cancel->is_set(); });
  return *engines_.extractor;
}

void VideoTranscriptProcessor::_check_cancelled() const {
  if (cancel_event->is_set()) throw CancelledError();
}

TranscriptRoad road_of_method(std::string_view method) {
  if (method == kMethodSubtitle) return TranscriptRoad::site_subtitles;
  if (method == kMethodDownloaded) return TranscriptRoad::downloaded_media;
  if (method == kMethodLocal) return TranscriptRoad::local_file;
  return TranscriptRoad::none;
}

void VideoTranscriptProcessor::_progress(RunStage stage, double value, const std::string& message) {
  // stage_callback hears of a stage once, on entering it, and before the first progress value of
  // that stage. Later reports within the stage reach progress_callback alone.
  if (stage != stage_) {
    stage_ = stage;
    if (stage_callback) stage_callback(stage);
  }
  status_text_ = message;
  progress_callback(std::clamp(value, 0.0, 1.0), message);
}

void VideoTranscriptProcessor::_log(const std::string& message) const { log_callback(message); }

ProcessResult VideoTranscriptProcessor::process(const ProcessOptions& options) {
  // Whatever an earlier run left in these members would otherwise show up in this run's result or
  // suppress its first stage change.
  warnings_.clear();
  transcription_.reset();
  transcription_mode_ = options.transcription_mode;
  extractor_update_advice_ = options.extractor_update_advice;
  stage_ = RunStage::starting;
  road_ = TranscriptRoad::none;
  status_text_.clear();
  // The folder is made and checked before any download or transcription, so an exception about it
  // comes before the long work and not after.
  ensure_folder(options.output_dir);
  _check_cancelled();
  check_output_folder(options.output_dir);

  // A run that was killed left its work folder (the subtitle, the prepared audio): gone with it now.
  files::remove_stale_work_folders(utf8_path(QDir::tempPath().toStdString()), "serinota_");
  // The name starts with the same "serinota_" that the sweep above looks for, so a folder left by
  // a killed run can be found by a later one. QTemporaryDir replaces the X letters with random
  // ones and removes the folder when work is destroyed.
  QTemporaryDir work(QDir::temp().filePath(QString::fromStdString(files::owned_prefix("serinota_") + "XXXXXX")));
  if (!work.isValid())
    throw std::runtime_error("Folder kerja sementara tidak dapat dibuat: " + work.errorString().toStdString());
  const std::filesystem::path work_dir = utf8_path(work.path().toStdString());
  // The extractor's process ends with the run, before the work folder that it writes into goes.
  struct EndSession {
    // A reference and not a copy: extractor() may fill the pointer only later in the run, and the
    // destructor has to see it then. Being declared after work, this object is destroyed before
    // it, also when an exception leaves process().
    std::shared_ptr<VideoExtractor>& extractor;
    ~EndSession() {
      if (extractor) extractor->end_session();
    }
  } end_session{engines_.extractor};

  // Any source type other than "url" is taken as a local path.
  Transcript transcript =
      options.source_type == "url" ? _transcript_from_link(options, work_dir) : _transcript_from_file(options);

  _check_cancelled();
  if (transcript.segments.empty()) throw std::runtime_error("Tidak ada teks yang berhasil diekstrak dari video.");

  _progress(RunStage::clean_text, progress_plan::kCleanText, "Membersihkan dan menyusun ulang transkrip...");
  // Taken before clean_segments() replaces the segments, since the raw text file and the fallback
  // below need the words as they were heard.
  const std::string raw = raw_text(transcript.segments);
  transcript.segments = clean_segments(transcript.segments);
  std::string text = segments_to_readable_text(transcript.segments);
  if (text::trim_utf8(text).empty()) {
    // The cleaning keeps only some scripts: what the engine heard (minutes of work) stays.
    const std::string empty = "Teks hasil pembersihan kosong. Coba model Whisper yang lebih besar.";
    // When the raw text is blank as well there is nothing worth keeping, and the plain error is
    // thrown without a copy.
    const std::optional<std::filesystem::path> copy =
        text::trim_utf8(raw).empty() ? std::nullopt : _write_recovery_copy(options.output_dir, transcript.title, raw);
    if (!copy) throw std::runtime_error(empty);
    const std::string sentence = "Transkrip tersimpan sebagai cadangan: " + path_for_display(*copy);
    _log(sentence);
    throw RecoveryCopyError(join_sentences(empty, sentence), "", *copy);
  }

  // From here the transcript exists: a failure leaves it, polished once polishing has ended, in a
  // recovery copy.
  try {
    // text is replaced only once _polish() has returned. If it throws, the handler below still
    // holds the cleaned, unpolished text.
    if (options.ai_polish) text = _polish(options, text, !transcript.speakers.empty());
    return _finish(options, transcript, raw, text);
  } catch (const CancelledError&) {
    // A cancelled run leaves no recovery copy.
    throw;
  } catch (const std::exception& error) {
    const std::optional<std::filesystem::path> copy = _write_recovery_copy(options.output_dir, transcript.title, text);
    // With no copy to point to, the first error goes on unchanged, with its own type.
    if (!copy) throw;
    const std::string sentence = "Transkrip tersimpan sebagai cadangan: " + path_for_display(*copy);
    _log(sentence);
    const auto* detailed = dynamic_cast<const DetailedError*>(&error);
    throw RecoveryCopyError(join_sentences(error.what(), sentence), detailed ? detailed->details() : std::string(),
                            *copy);
  }
}

// The site's subtitles are tried first when the options allow it, and the audio is transcribed
// only if they yield no segments. Both roads fill the same Transcript, so the caller need not know
// which one was taken.
VideoTranscriptProcessor::Transcript VideoTranscriptProcessor::_transcript_from_link(
    const ProcessOptions& options, const std::filesystem::path& work_dir) {
  Transcript transcript;
  _progress(RunStage::read_link, progress_plan::kReadLinkInfo, "Membaca informasi video dari tautan...");
  const nlohmann::ordered_json info = _get_url_info(options.source_value, options.cookie_browser);
  // The first key with a usable value wins. If neither has one the title stays empty.
  for (const char* key : {"title", "fulltitle"}) {
    if (std::string value = text_field(info, key); !value.empty()) {
      transcript.title = value;
      break;
    }
  }
  transcript.source = text_field(info, "webpage_url");
  // The address reported by the extractor is preferred as the source; the link as typed stands in
  // when there is none.
  if (transcript.source.empty()) transcript.source = options.source_value;
  _log("Judul video: " + transcript.title);

  if (options.prefer_existing_subtitle) {
    _progress(RunStage::look_for_subtitles, progress_plan::kLookForSubtitles, "Mencari subtitle yang tersedia...");
    const auto [subtitle, subtitle_language] =
        _download_best_subtitle(options.source_value, info, work_dir, options.language, options.cookie_browser);
    if (subtitle) {
      _log("Subtitle ditemukan: " + path_utf8(subtitle->filename()));
      transcript.segments = parse_subtitle_file(*subtitle);
      transcript.language = subtitle_language.empty() ? options.language : subtitle_language;
      transcript.method = kMethodSubtitle;
      road_ = TranscriptRoad::site_subtitles;
      if (!transcript.segments.empty() && wants_speaker_labels(options))
        _label_subtitle_speakers(options, transcript, work_dir);
    }
  }
  // This also catches a subtitle file that was found but parsed to nothing. The method, language
  // and road set for it above are then overwritten.
  if (transcript.segments.empty()) {
    _progress(RunStage::download_media, progress_plan::kDownloadMedia, "Mengunduh audio/video untuk transkripsi...");
    const std::filesystem::path media = _download_media(options.source_value, work_dir, options.cookie_browser);
    _check_cancelled();
    const bool speakers = wants_speaker_labels(options);
    // When labels are wanted the transcription ends its progress earlier, and _label_speakers()
    // gets the part up to kTranscribeEnd. Without them it runs to kTranscribeEnd itself.
    std::tie(transcript.segments, transcript.language) = _transcribe_media(
        media, options.whisper_model, options.language, options.device, progress_plan::kTranscribeDownloaded,
        speakers ? progress_plan::kTranscribeEndBeforeSpeakers : progress_plan::kTranscribeEnd);
    transcript.method = kMethodDownloaded;
    road_ = TranscriptRoad::downloaded_media;
    if (speakers && !transcript.segments.empty())
      _label_speakers(options, transcript, media, progress_plan::kTranscribeEndBeforeSpeakers,
                      progress_plan::kTranscribeEnd);
  }
  return transcript;
}

// Subtitles are text alone, so telling voices apart needs the audio as well. If that download
// fails, the subtitles are kept without labels and the reason becomes a warning.
void VideoTranscriptProcessor::_label_subtitle_speakers(const ProcessOptions& options, Transcript& transcript,
                                                        const std::filesystem::path& work_dir) {
  _progress(RunStage::download_media, progress_plan::kDownloadMedia, "Mengunduh audio untuk mengenali pembicara...");
  std::filesystem::path media;
  try {
    media = _download_media(options.source_value, work_dir, options.cookie_browser);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    // A download that failed because of the cancel has to end the run, not turn into a warning.
    _check_cancelled();
    const std::string sentence =
        std::string("Label pembicara tidak dibuat: audio tidak dapat diunduh (") + error.what() + ").";
    _log(sentence);
    warnings_.push_back(sentence);
    return;
  }
  // This road does not pass through _transcribe_media(), so the track is set here before
  // _label_speakers() hands it to the labeler.
  audio_track_ = 1;
  _label_speakers(options, transcript, media, progress_plan::kSpeakersAfterDownload, progress_plan::kTranscribeEnd);
}

VideoTranscriptProcessor::Transcript VideoTranscriptProcessor::_transcript_from_file(const ProcessOptions& options) {
  const std::filesystem::path file = utf8_path(options.source_value);
  std::error_code ec;
  // A folder is refused along with a missing path.
  if (!std::filesystem::is_regular_file(file, ec))
    throw FileNotFoundError("File video tidak ditemukan: " +
                            path_for_display(std::filesystem::path(file).make_preferred()));
  // An empty file is refused here with a clear message, before an engine is started. If the size
  // cannot be read, ec is set and the file is let through.
  if (std::filesystem::file_size(file, ec) == 0 && !ec)
    throw std::runtime_error("File media kosong (0 bita): " + path_for_display(file.filename()));
  Transcript transcript;
  transcript.title = path_for_display(file.stem());
  // canonical() resolves links and relative parts, so the document names the real file. It throws
  // if the file has gone since the test above.
  transcript.source = path_for_display(std::filesystem::canonical(file));
  _progress(RunStage::prepare_file, progress_plan::kPrepareLocalFile, "Menyiapkan video lokal...");
  const bool speakers = wants_speaker_labels(options);
  // The progress range is split for the labels in the same way as for downloaded media.
  std::tie(transcript.segments, transcript.language) =
      _transcribe_media(file, options.whisper_model, options.language, options.device, progress_plan::kTranscribeLocal,
                        speakers ? progress_plan::kTranscribeEndBeforeSpeakers : progress_plan::kTranscribeEnd);
  transcript.method = kMethodLocal;
  road_ = TranscriptRoad::local_file;
  if (speakers && !transcript.segments.empty())
    _label_speakers(options, transcript, file, progress_plan::kTranscribeEndBeforeSpeakers,
                    progress_plan::kTranscribeEnd);
  return transcript;
}

std::string VideoTranscriptProcessor::_polish(const ProcessOptions& options, const std::string& text,
                                              bool speaker_labels) {
  _check_cancelled();
  _progress(RunStage::polish, progress_plan::kPolish, "Merapikan struktur kalimat dengan AI...");
  return polish_with_openai(
      text, options.openai_api_key, options.openai_model, cancel_event, [this](const std::string& m) { _log(m); },
      [this](double f, const std::string& m) {
        // The polishing reports a share of its own work. Half done, f = 0.5, shows as kPolish plus
        // half of kPolishSpan.
        _progress(RunStage::polish, progress_plan::kPolish + progress_plan::kPolishSpan * f, m);
      },
      speaker_labels);
}

// Names are planned first, shown to before_publishing, then written, with the Word document last.
// An exception from here reaches process(), which saves text in a recovery copy; files already
// written stay where they are.
ProcessResult VideoTranscriptProcessor::_finish(const ProcessOptions& options, const Transcript& cleaned,
                                                const std::string& raw, const std::string& text) {
  _check_cancelled();  // the last test point: later requests no longer stop the run

  ensure_folder(options.output_dir);  // removed while the run worked: made again
  // All the names come from one cleaned title. A title "Rapat" that needs no change gives
  // Rapat.docx, Rapat.srt and Rapat_mentah.txt.
  const std::string safe_title = safe_windows_filename(cleaned.title);
  const std::filesystem::path docx_wanted = options.output_dir / utf8_path(safe_title + ".docx");
  const std::filesystem::path srt_wanted = options.output_dir / utf8_path(safe_title + ".srt");
  const std::filesystem::path raw_wanted = options.output_dir / utf8_path(safe_title + "_mentah.txt");

  ProcessResult result;
  result.title = cleaned.title;
  const std::function<bool(const std::filesystem::path&)>& usable = name_usable;
  // A planned name only. Another program may take it before the writing, so the path that
  // write_unique() returns replaces it below.
  result.docx_path = unique_path(docx_wanted, usable);
  // The optional paths double as switches: left empty, the matching file is not written further
  // down.
  if (options.save_srt) result.srt_path = unique_path(srt_wanted, usable);
  if (options.save_raw_txt) result.raw_txt_path = unique_path(raw_wanted, usable);
  result.source_url = cleaned.source;
  result.language = human_language_name(cleaned.language);
  result.source_method = cleaned.method;
  // Counted on the final text, after any polishing, not on the raw transcript.
  result.word_count = count_words(text);
  result.speakers = cleaned.speakers;
  result.warnings = warnings_;
  result.transcription = transcription_;
  // Called while none of the files has been written yet, with the planned paths in the result.
  if (before_publishing) before_publishing(result);

  // Called inside the writers, so before_writing gets the very path about to be created, including
  // one that differs from the plan.
  const auto announce = [this](const std::filesystem::path& path) {
    if (before_writing) before_writing(path);
  };
  // Runs after write_unique() has returned, so file_written hears only of files whose writing
  // succeeded.
  const auto written = [this](const std::filesystem::path& path) {
    if (file_written) file_written(path);
    return path;
  };
  if (result.srt_path) {
    result.srt_path = written(write_unique(
        srt_wanted, *result.srt_path,
        [&](const auto& path) {
          announce(path);
          // The subtitles come from the cleaned segments with their timing. Polishing changes only
          // the text of the Word document.
          write_srt(cleaned.segments, path, files::Existing::keep);
        },
        usable));
    _log("Subtitle SRT disimpan: " + path_utf8(result.srt_path->filename()));
  }
  if (result.raw_txt_path) {
    result.raw_txt_path = written(write_unique(
        raw_wanted, *result.raw_txt_path,
        [&](const auto& path) {
          announce(path);
          // raw still holds the words from before the cleaning.
          files::write_text_file(path, raw, /*byte_order_mark=*/false);
        },
        usable));
    _log("Transkrip mentah disimpan: " + path_utf8(result.raw_txt_path->filename()));
  }

  _progress(RunStage::write_document, progress_plan::kWriteDocument, "Membuat dokumen Microsoft Word...");
  // Unlike the other two files, the document is written on every run that gets this far.
  result.docx_path = written(write_unique(
      docx_wanted, result.docx_path,
      [&](const auto& path) {
        announce(path);
        create_transcript_docx(path, cleaned.title, text, cleaned.source, result.language, cleaned.method, local_now(),
                               cleaned.speakers);
      },
      usable));
  _progress(RunStage::done, progress_plan::kDone, "Selesai. Dokumen DOCX berhasil dibuat.");
  _log("Dokumen selesai: " + path_utf8(result.docx_path));
  return result;
}

// Tries each folder in turn and returns the path of the first copy that could be written. Failures
// are logged and not thrown, because the caller is already handling an error that must not be
// replaced.
std::optional<std::filesystem::path> VideoTranscriptProcessor::_write_recovery_copy(
    const std::filesystem::path& output_dir, const std::string& title, const std::string& text) const {
  // The output folder first; when it is gone for good or cannot be written, a place the user
  // knows: the Documents folder, else the home folder.
  std::vector<std::filesystem::path> folders = {output_dir};
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QDir(documents).exists()) folders.push_back(utf8_path(documents.toStdString()));
  folders.push_back(utf8_path(QDir::homePath().toStdString()));
  const std::string name = safe_windows_filename(title) + std::string(RECOVERY_COPY_SUFFIX);
  for (const std::filesystem::path& folder : folders) {
    try {
      // Only the output folder is made again if it has gone; the others are used as they are.
      if (folder == output_dir) ensure_folder(folder);
      const std::filesystem::path wanted = folder / utf8_path(name);
      // unique_path() picks the name to try first, and the returned path is the one shown to the
      // user.
      return write_unique(wanted, unique_path(wanted),
                          [&](const auto& path) { files::write_text_file(path, text, /*byte_order_mark=*/false); });
    } catch (const std::exception& error) {
      _log("Cadangan tidak dapat ditulis di " + path_for_display(folder) + ": " + error.what());
    }
  }
  return std::nullopt;  // the run's own error is what the user needs to see
}

}  // namespace serinota
