// 20,000 progress notices and 20,000 log lines posted from a worker in one burst, applied by
// the window on the UI thread. Measures the longest stall of the UI thread (gaps between the
// ticks of a 1 ms heartbeat, and the longest single pass of the event loop), checks the order of the log, and times the
// window's first show.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdio>
#include <thread>

#include "app.h"
#include "support/app_access.h"

using namespace serinota;

int main(int argc, char** argv) {
  QElapsedTimer since_start;
  since_start.start();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  VideoTranscriptApp window;
  window.show();
  QApplication::processEvents();
  const double shown_ms = since_start.nsecsElapsed() / 1e6;

  static constexpr int kNotices = 20000;
  auto target = std::make_shared<NoticeTarget>(&window);

  qint64 longest_gap = 0, last_tick = 0;
  QElapsedTimer clock;
  QTimer heartbeat;
  heartbeat.setInterval(1);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last_tick) longest_gap = std::max(longest_gap, now - last_tick);
    last_tick = now;
  });

  std::atomic<bool> posted{false};
  clock.start();
  heartbeat.start();
  std::thread worker([&] {
    for (int i = 0; i < kNotices; ++i) {
      target->post([&window, i] {
        AppTestAccess::apply_progress(window, i / double(kNotices),
                                      QString("Mentranskripsikan audio... %1%").arg(i % 100));
      });
      target->post([&window, i] { AppTestAccess::append_log(window, QString("baris log %1").arg(i)); });
    }
    posted = true;
  });
  const QString last_line = QString("baris log %1").arg(kNotices - 1);
  qint64 longest_pass = 0;
  while (!(posted && window.log_text->document()->lastBlock().text() == last_line)) {
    const qint64 before = clock.nsecsElapsed();
    QApplication::processEvents(QEventLoop::AllEvents);
    longest_pass = std::max(longest_pass, clock.nsecsElapsed() - before);
  }
  longest_gap = std::max(longest_gap, longest_pass);
  const double applied_ms = clock.nsecsElapsed() / 1e6;
  worker.join();

  const QStringList lines = window.log_text->toPlainText().split('\n');
  bool in_order = lines.size() == kNotices + 1;
  for (int i = 0; in_order && i < kNotices; ++i) in_order = lines[i + 1] == QString("baris log %1").arg(i);

  std::printf("window shown %.1f ms after start (target < 1000 ms)\n", shown_ms);
  std::printf("%d progress + %d log notices applied in %.1f ms\n", kNotices, kNotices, applied_ms);
  std::printf("longest UI stall while applying: %.1f ms (target <= 100 ms)\n", longest_gap / 1e6);
  std::printf("log lines complete and in order: %s\n", in_order ? "yes" : "NO");
  return in_order ? 0 : 1;
}
