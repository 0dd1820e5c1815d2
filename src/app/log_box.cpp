#include "log_box.h"

#include <QFontMetricsF>

#include <cmath>

namespace serinota {

QSize LogBox::minimumSizeHint() const {
  // As the box counts the lines it can show at its end, where it stands during a run: each line
  // a whole number of pixels, the last one with the bottom margin, the top margin and a pixel
  // kept free above them.
  const int lines = kLeastLines * static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()));
  const int margins = static_cast<int>(std::ceil(2 * document()->documentMargin())) + 1;
  return {QPlainTextEdit::minimumSizeHint().width(), lines + margins + 2 * frameWidth()};
}

QSize LogBox::sizeHint() const { return {QPlainTextEdit::sizeHint().width(), minimumSizeHint().height()}; }

}  // namespace serinota
