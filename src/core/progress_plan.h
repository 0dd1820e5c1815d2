// The progress plan of a run: the fraction of the whole run at each stage, in one place. The
// values are computed as written (0.12 + 0.11 × f), so tests compare them with a tolerance.
#pragma once

namespace serinota::progress_plan {

inline constexpr double kReadLinkInfo = 0.02;
inline constexpr double kLookForSubtitles = 0.08;
inline constexpr double kPrepareLocalFile = 0.08;
inline constexpr double kDownloadMedia = 0.12;  // then kDownloadMedia + kDownloadSpan × f
inline constexpr double kDownloadSpan = 0.11;
inline constexpr double kMediaDownloaded = 0.23;
inline constexpr double kTranscribeDownloaded = 0.25;  // transcription of a downloaded medium starts here
inline constexpr double kTranscribeLocal = 0.12;       // and of a local file here
inline constexpr double kTranscribeEnd = 0.72;
// With speaker labels, transcription ends earlier and the voices take the rest up to kTranscribeEnd;
// on the subtitle road they come after the audio's download.
inline constexpr double kTranscribeEndBeforeSpeakers = 0.64;
inline constexpr double kSpeakersAfterDownload = 0.25;
inline constexpr double kCleanText = 0.74;
inline constexpr double kPolish = 0.8;  // then kPolish + kPolishSpan × f
inline constexpr double kPolishSpan = 0.1;
inline constexpr double kWriteDocument = 0.92;
inline constexpr double kDone = 1.0;

}  // namespace serinota::progress_plan
