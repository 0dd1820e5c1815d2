#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app.h"

namespace serinota {
namespace {

std::atomic<bool> g_started{false};

// Qt ends the program on a fatal message (no display, no platform plugin). Before the window
// exists that is a start-up failure: say so in our words and end unsuccessfully.
void on_qt_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg && !g_started.load()) {
    std::fprintf(stderr, "%s gagal dijalankan: %s\n", APP_NAME, message.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

bool has_display() {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
  return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#else
  return true;
#endif
}

}  // namespace

int run_application(int argc, char** argv) {
  qInstallMessageHandler(on_qt_message);
  std::unique_ptr<QApplication> app;
  try {
    if (!has_display()) throw std::runtime_error("Tidak ada layar (display) yang dapat dipakai untuk membuka jendela.");
    app = std::make_unique<QApplication>(argc, argv);
    app->setApplicationName(APP_NAME);
    app->setApplicationVersion(APP_VERSION);
    auto window = std::make_unique<VideoTranscriptApp>();
    g_started = true;
    window->show();
    const int code = app->exec();
    const bool worker_running = window->worker_alive();
    window.reset();
    if (worker_running) {
      // The worker is not waited for, but its children (a transcription at full speed) end now.
      // Leaving without running static destructors keeps it from touching what exit() tears down.
      stop_child_processes();
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const std::exception& error) {
    bool shown = false;
    if (app) {
      try {
        QMessageBox::critical(nullptr, APP_NAME, QString("Aplikasi gagal dijalankan:\n\n%1").arg(error.what()));
        shown = true;
      } catch (...) {
      }
    }
    if (!shown) std::cerr << APP_NAME << " gagal dijalankan: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace serinota

int main(int argc, char** argv) { return serinota::run_application(argc, argv); }
