/*
 * Keeps a label's whole text apart from the shortened text it draws, so a narrow window cuts only
 * what is seen. A new text and a resize both run the same fitting step, which starts from the
 * whole text each time, so a label that widens gets its words back. Screen readers are given the
 * whole text through an accessibility factory, installed once for the process by the first label
 * built.
 */
#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

#include "app.h"

namespace serinota {
namespace {

// The shown text may be cut; the reader gets it whole, once (the tooltip would repeat it).
class StatusLineAccessible : public QAccessibleWidget {
 public:
  explicit StatusLineAccessible(ElidedLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}
  QString text(QAccessible::Text kind) const override {
    const auto* label = static_cast<const ElidedLabel*>(widget());
    if (kind == QAccessible::Name) return label->full_text();
    if (kind == QAccessible::Description) return {};
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* status_line_accessible(const QString&, QObject* object) {
  if (auto* label = dynamic_cast<ElidedLabel*>(object)) return new StatusLineAccessible(label);
  return nullptr;
}

}  // namespace

ElidedLabel::ElidedLabel() {
  static const bool installed = [] {
    QAccessible::installFactory(status_line_accessible);
    return true;
  }();
  (void)installed;
}

void ElidedLabel::set_full_text(const QString& text) {
  const bool changed = text != full_;
  full_ = text;
  setToolTip(text);
  show_fitting();
  if (changed) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

// Zero width lets the layout squeeze the label below its text; QLabel's own minimum would follow
// the text drawn.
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
