// Serinota core: the processing run, transcript text processing and AI editing.
//
//   serinota::ProcessOptions options{"file", "/video/rapat.mp4", "/home/ani/Transkrip"};
//   serinota::VideoTranscriptProcessor processor(on_progress, on_log, cancel_flag);
//   serinota::ProcessResult result = processor.process(options);  // throws CancelledError, std::exception
//
// Text is UTF-8 std::string in and out; invalid UTF-8 reads as U+FFFD. Every length is counted
// in code points. The text operations are pure and may run on any thread. A processor runs one
// job on the calling thread; only the cancel flag may be touched from another thread.
#pragma once

#include "base/text_file.h"  // files::Existing
#include "base/utf8_path.h"  // path_utf8 and utf8_path: paths as UTF-8 text, on every platform
#include "desktop.h"
#include "extractor_update.h"
#include "gpu_support.h"
#include "processor.h"
#include "records.h"
#include "run_outcome.h"
#include "text_operations.h"
