#include "log_box.h"

#include <QFontMetricsF>

#include <cmath>

namespace serinota {

QSize LogBox::minimumSizeHint() const {
  const int lines = static_cast<int>(std::ceil(kLeastLines * QFontMetricsF(font()).lineSpacing()));
  const int margins = static_cast<int>(std::ceil(2 * document()->documentMargin()));
  return {QPlainTextEdit::minimumSizeHint().width(), lines + margins + 2 * frameWidth()};
}

QSize LogBox::sizeHint() const { return {QPlainTextEdit::sizeHint().width(), minimumSizeHint().height()}; }

}  // namespace serinota
