/*
 * Keeps the full text in full_ and shows a copy cut at the right with an ellipsis, made afresh
 * from full_ at each resize so that widening brings the words back.
 */
#include <algorithm>

#include "app.h"

namespace serinota {

void ElidedLabel::set_full_text(const QString& text) {
  full_ = text;
  setToolTip(text);
  show_fitting();
}

// Zero width lets a layout squeeze the label below its text's length.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  show_fitting();
}

void ElidedLabel::show_fitting() {
  setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width())));
}

}  // namespace serinota
