// The run's log: a read-only text box that always shows at least a few whole lines and takes
// whatever height the window has left.
#pragma once

#include <QPlainTextEdit>

namespace serinota {

class LogBox : public QPlainTextEdit {
 public:
  static constexpr int kLeastLines = 5;

  // Its least height is also its wish, so that a window too low for everything takes the room
  // from the tab view above rather than from the log.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
};

}  // namespace serinota
