// The tab view of the input tabs. It asks for the height the design gives it and, in a window too
// low for that, gives up the room its pages leave empty before anything else; past that, a page
// scrolls inside its tab, so that the log and the action bar below keep their room.
#pragma once

#include <QTabWidget>

class QScrollArea;

namespace serinota {

class InputTabView : public QTabWidget {
 public:
  static constexpr int kDesignHeight = 430;

  InputTabView();
  // Adds a tab and returns its page, the container to fill; the page scrolls inside the tab.
  QWidget* add_page(const QString& title);
  // The scroll area that holds `widget`, when it stands on one of the pages.
  QScrollArea* scroller_of(QWidget* widget) const;
  // Scrolls the page that holds `widget` (if any) so that all of it shows, with a little room around.
  void bring_into_sight(QWidget* widget);
  // Once the pages are filled: the wheel over a drop-down that does not have the keyboard scrolls
  // the page, as it does over the rest of it, instead of changing the choice under the pointer.
  void pages_filled();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace serinota
