// The GUI tests' and benchmarks' door to the window's steps, which the run and the tabs keep private.
#pragma once

#include "app.h"

namespace serinota {

struct AppTestAccess {
  static ProcessOptions collect_options(const VideoTranscriptApp& app) { return app._collect_options(); }
  static void update_source_widgets(VideoTranscriptApp& app) { app._update_source_widgets(); }
  static void finish_success(VideoTranscriptApp& app, const ProcessResult& result) { app._finish_success(result); }
  static void apply_progress(VideoTranscriptApp& app, double value, const QString& message) {
    app._apply_progress(value, message);
  }
  static void append_log(VideoTranscriptApp& app, const QString& message) { app._append_log(message); }
};

}  // namespace serinota
