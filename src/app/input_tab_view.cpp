#include "input_tab_view.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QTabBar>

namespace serinota {

InputTabView::InputTabView() {
  setMaximumHeight(kDesignHeight);
  // The control that takes the keyboard is brought into sight: moving it from the tab bar onto a
  // page does not pass through the page's scroll area, which would otherwise scroll by itself.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { bring_into_sight(now); });
}

QWidget* InputTabView::add_page(const QString& title) {
  auto* scroller = new QScrollArea;
  scroller->setObjectName(QString("page_scroller_%1").arg(count()));
  scroller->setProperty("page", true);  // painted transparent by the window's style sheet
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setFocusPolicy(Qt::NoFocus);  // the page's own controls take the keyboard, not its frame
  auto* page = new QWidget;
  page->setObjectName(QString("page_%1").arg(count()));
  scroller->setWidget(page);
  addTab(scroller, title);
  return page;
}

QScrollArea* InputTabView::scroller_of(QWidget* widget) const {
  for (QWidget* w = widget; w; w = w->parentWidget())
    if (auto* scroller = qobject_cast<QScrollArea*>(w); scroller && indexOf(scroller) >= 0) return scroller;
  return nullptr;
}

// The design's height where the window has it; the layout shrinks the view below it only when the
// window is too low for everything at its wish.
QSize InputTabView::sizeHint() const { return {QTabWidget::sizeHint().width(), kDesignHeight}; }

QSize InputTabView::minimumSizeHint() const {
  return {QTabWidget::minimumSizeHint().width(), tabBar()->sizeHint().height() + 60};
}

void InputTabView::bring_into_sight(QWidget* widget) {
  QScrollArea* scroller = scroller_of(widget);
  if (!scroller || scroller->widget() == widget) return;
  // The whole control, not only its text cursor, which is all that ensureWidgetVisible shows of a field.
  const QRect area(widget->mapTo(scroller->widget(), QPoint(0, 0)), widget->size());
  constexpr int kRoom = 12;
  scroller->ensureVisible(area.center().x(), area.center().y(), area.width() / 2 + kRoom, area.height() / 2 + kRoom);
}

void InputTabView::pages_filled() {
  for (int i = 0; i < count(); ++i)
    for (QComboBox* list : widget(i)->findChildren<QComboBox*>()) {
      list->setFocusPolicy(Qt::StrongFocus);  // a list takes the keyboard from the wheel by default
      list->installEventFilter(this);
    }
}

bool InputTabView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && !static_cast<QWidget*>(watched)->hasFocus()) {
    event->ignore();  // not the list's: the event goes on to the page, which scrolls
    return true;
  }
  return QTabWidget::eventFilter(watched, event);
}

}  // namespace serinota
