/*
 * Builds fonts derived from the application's own, and labels and frames that start without a
 * parent.
 */
#include "widget_helpers.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>

namespace serinota {

QFont sized_font(int pixels, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QLabel* make_label(const QString& text, int pixels, bool bold) {
  // The caller owns the label until a layout or parent widget takes it.
  auto* label = new QLabel(text);
  label->setFont(sized_font(pixels, bold));
  return label;
}

QFrame* panel(const char* name, const char* look) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  // Set before the frame is shown, so style sheet selectors on "panel" match from the start.
  frame->setProperty("panel", look);
  return frame;
}

}  // namespace serinota
