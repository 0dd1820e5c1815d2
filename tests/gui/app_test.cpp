/*
 * Drives the application's window through Qt Test and checks what a user sees, hears and gets.
 * Before each test, init builds a fresh window on scripted speech, extractor and speaker engines
 * and on message boxes that record; afterwards cleanup checks the box titles, stops a worker that
 * still runs and destroys the window before its folder. Tests act through widgets and the window's
 * variables, then wait in the event loop until the worker is gone and the start button is on
 * again. A few tests replace the window by one built without the scripted engines.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QtTest>
#include <QSpontaneKeyEvent>
#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>
#include <map>
#include <thread>

#include "app.h"
#include "input_tab_view.h"
#include "support/app_access.h"
#include "support/fake_engines.h"
#include "support/media.h"
#include "support/model_hub.h"
#include "support/package_index.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;

// Boxes that record instead of blocking.
struct Boxes {
  // Each box adds its title to `titles` and its text to the list of its kind, so a test can check
  // the wording as well as the number of boxes. `titles` mixes the kinds in the order in which
  // they appeared.
  QStringList titles, warnings, errors, infos, questions;
  // The reply to a yes/no question. A test sets it to false before the action that asks, to play a
  // user who declines.
  bool answer = true;
  // The callbacks capture this object's address, so it has to stay in place while a window holds
  // them. Assigning a new Boxes over it, as init does, empties the lists and keeps the address
  // valid.
  MessageBoxes make() {
    MessageBoxes b;
    b.warning = [this](QWidget*, const QString& title, const QString& text) {
      titles << title;
      warnings << text;
    };
    b.error = [this](QWidget*, const QString& title, const QString& text) {
      titles << title;
      errors << text;
    };
    b.information = [this](QWidget*, const QString& title, const QString& text) {
      titles << title;
      infos << text;
    };
    b.ask_yes_no = [this](QWidget*, const QString& title, const QString& text) {
      titles << title;
      questions << text;
      // Read at the moment of the question, so changing `answer` after make() still takes effect.
      return answer;
    };
    return b;
  }
};

// An empty log gives a list with one empty line, not an empty list.
QStringList log_lines(VideoTranscriptApp& app) { return app.log_text->toPlainText().split('\n'); }

// WCAG contrast of two colours.
double contrast(const QColor& a, const QColor& b) {
  // Relative luminance: each channel is made linear first, then weighted by its share in perceived
  // brightness, green the most. White gives 1 and black 0.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. Black and white
  // give (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The background of an area (its commonest colour) and the colour that stands out most on it.
std::pair<QColor, QColor> background_and_ink(const QImage& image, const QRect& area) {
  // Exact colours are counted, so a face painted in one flat colour wins over the many blended
  // shades at the edges of letters. The area must lie inside the image and hold at least one
  // pixel, or begin() below has nothing to point at.
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb background = counts.begin()->first;
  // The map is ordered and just a greater count replaces the choice, so on a tie the lowest colour
  // value stays.
  for (const auto& [colour, count] : counts)
    if (count > counts[background]) background = colour;
  QColor ink = QColor(background);
  // The ink is chosen by contrast, not by count, because thin strokes cover few pixels. An area of
  // one single colour returns that colour twice; its contrast is then 1, which fails the 4.5
  // checks of the callers.
  for (const auto& [colour, count] : counts)
    if (contrast(QColor(colour), QColor(background)) > contrast(ink, QColor(background))) ink = QColor(colour);
  return {QColor(background), ink};
}

// Why a label does not show its whole text, or nothing when it does.
QString cut_text(QLabel* label) {
  // A wrapping label needs the height its text takes at the width it has now; one that does not
  // wrap needs the height of its size hint.
  const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
  // The visible region leaves out what parents clip, so a label that is large enough but runs out
  // of its panel still counts as cut.
  const QRect shown = label->visibleRegion().boundingRect();
  // Wrapped text must show across its full width. For an unwrapped label one visible pixel of
  // width is enough, so its height decides; this lets a status text that was shortened to fit
  // pass.
  if (shown.height() >= needed && shown.width() >= (label->wordWrap() ? label->width() : 1)) return {};
  return label->text().left(40) + QString(" shows %1 of %2 px").arg(shown.height()).arg(needed);
}

// The log's lines that show whole, counted from the top of the box.
int whole_log_lines(QPlainTextEdit* log) {
  // Walks the text blocks, one for each logged line. cursorRect is relative to the viewport, so a
  // line scrolled off the top has a negative top, and one that reaches past the lower edge is not
  // counted. For a line that wraps, the rectangle is that of its first row.
  int lines = 0;
  for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
    const QRect line = log->cursorRect(QTextCursor(block));
    if (line.top() >= 0 && line.bottom() < log->viewport()->height()) ++lines;
  }
  return lines;
}

// What a screen reader calls a control. Qt names a drop-down on Linux by its value and leaves its
// name to the label it is labelled by, which is what a reader says there.
QString spoken_name(QWidget* widget) {
  QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
#ifndef _WIN32
  // The name comes through the Label relation. A combo box without a label tied to it gives an
  // empty name, so the comparison in the calling test fails and points at the missing tie.
  if (control->role() == QAccessible::ComboBox) {
    const auto labels = control->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
  }
#endif
  return control->text(QAccessible::Name);
}

}  // namespace

// Each private slot is one test. Qt Test calls init before it and cleanup after it, and does so
// for each data row as well, so a test does not start from the window, boxes or scripts that
// another one changed.
class AppTest : public QObject {
  Q_OBJECT

 private:
  Boxes boxes;
  // The three scripts are shared with the engines inside the window: a test changes them to decide
  // what the next run does, and reads them afterwards to see what the engines were given.
  std::shared_ptr<SpeechScript> speech;
  std::shared_ptr<ExtractorScript> extractor;
  std::shared_ptr<SpeakerScript> speakers;
  // Declared before `app`: members are destroyed in reverse order, so the folder outlives the
  // window even where cleanup did not get that far.
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<VideoTranscriptApp> app;

  // One byte is enough content, because the runs on this file go through the scripted engine. Each
  // call writes the same path again, so calling it twice in a test does no harm.
  QString video() {
    const auto path = *dir / "rapat.mp4";
    write_bytes(path, "x");
    return QString::fromStdString(path.string());
  }
  // The least that a start needs: the source type, a file that exists and an output folder. The
  // folder is named here but not created.
  void fill_valid_file_run() {
    app->source_type.set("file");
    app->file_var.set(video());
    app->output_var.set(QString::fromStdString((dir->path() / "keluaran").string()));
  }
  // Starts a run whose engine holds its first segment until the cancel flag is set.
  void start_run_held_in_first_segment() {
    // Owned jointly, because the callback stays in the speech script after this function has
    // returned.
    auto held = std::make_shared<std::atomic<bool>>(false);
    // The flag pointer is copied before the click, so the run must go on using the flag object
    // that the window holds now; with another one, setting it would not release the loop. The loop
    // looks every 5 ms.
    speech->after_segment = [held, flag = app->cancel_event](size_t) {
      *held = true;
      while (!flag->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    fill_valid_file_run();
    app->start_button->click();
    // Returning after the first segment is reached makes what a test does next, such as cancelling
    // or closing, meet a run that is truly under way rather than one that is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(held->load(), 10000);
  }
  // A run counts as over when the worker is gone and the window has turned the start button on
  // again. Waiting for the worker alone could read the status, the log or the boxes before the
  // window has dealt with the result.
  void wait_idle() { QTRY_VERIFY_WITH_TIMEOUT(!app->worker_alive() && app->start_button->isEnabled(), 20000); }

 private slots:
  // The order matters: the boxes and scripts exist before the window that is built on them, and
  // the API key is in the environment before the constructor, since defaultsAndEnablingRules
  // expects to find it in the field.
  void init() {
    boxes = Boxes();
    speech = std::make_shared<SpeechScript>();
    // Four and five words: the count of 9 that the log and the final box are checked against.
    // Tests that need another outcome change the script after init.
    speech->segments = {{0, 2, "halo semua selamat datang."}, {2, 4, "kita mulai rapat hari ini."}};
    extractor = std::make_shared<ExtractorScript>();
    speakers = std::make_shared<SpeakerScript>();
    dir = std::make_unique<TempDir>();
    qputenv("OPENAI_API_KEY", "sk-dari-lingkungan");
    app = std::make_unique<VideoTranscriptApp>(boxes.make(), fake_engines(speech, extractor, speakers));
    app->show();
  }

  void cleanup() {
    // Runs after each test, whatever it was about, so a box with another title is caught even
    // where the test itself looks at the text alone.
    for (const QString& title : boxes.titles) QCOMPARE(title, QString("Serinota"));
    // A test that failed halfway can leave its engine held in the first segment. Setting the flag
    // releases it, and the wait lets the worker end before the window is destroyed.
    if (app && app->worker_alive()) {
      app->cancel_event->set();
      QTRY_VERIFY_WITH_TIMEOUT(!app->worker_alive(), 20000);
    }
    app.reset();
    dir.reset();
  }

  // Every drop-down list reads well in both appearances; the hovered and the chosen item stand out.
  void dropDownListsAreReadable() {
    app->tabs->setCurrentIndex(1);
    for (const QString mode : {"Light", "Dark"}) {
      app->findChild<QComboBox*>("appearance_menu")->setCurrentText(mode);
      QVERIFY2(!app->styleSheet().contains('@'), qPrintable(mode + ": a colour of the style sheet is left unfilled"));
      for (const char* name : {"appearance_menu", "language_menu", "model_menu", "device_menu", "speaker_menu",
                               "cookie_menu", "transcription_menu"}) {
        auto* menu = app->findChild<QComboBox*>(name);
        QVERIFY(menu);
        menu->showPopup();
        QAbstractItemView* view = menu->view();
        QTRY_VERIFY(view->isVisible());
        const QImage image = view->viewport()->grab().toImage();
        if (QString(name) == "language_menu")
          image.save(QString("%1/serinota-list-%2.png").arg(SERINOTA_BUILD_DIR, mode.toLower()));
        const QString where = mode + " " + name;
        const int chosen = menu->currentIndex();
        // A row other than the chosen one: row 1 when row 0 is chosen, else row 0. Each list
        // therefore needs at least two entries.
        const int other = chosen == 0 ? 1 : 0;
        // Cut to the image, because a row may reach past the part of the list that was grabbed,
        // and background_and_ink reads each pixel of the area it is given.
        const QRect row = view->visualRect(menu->model()->index(other, 0)).intersected(image.rect());
        const auto [background, ink] = background_and_ink(image, row);
        // The picture is saved ahead of the check, because a failing QVERIFY2 leaves the test at
        // once.
        if (contrast(background, ink) < 4.5)
          image.save(QString("%1/serinota-list-unreadable.png").arg(SERINOTA_BUILD_DIR));
        QVERIFY2(contrast(background, ink) >= 4.5,
                 qPrintable(where + QString(": %1 : 1").arg(contrast(background, ink))));
        const QRect selected = view->visualRect(menu->model()->index(chosen, 0)).intersected(image.rect());
        const auto [selected_background, selected_ink] = background_and_ink(image, selected);
        QVERIFY2(contrast(selected_background, selected_ink) >= 4.5, qPrintable(where + " (chosen)"));
        // Good contrast in both rows is not enough: with the same background, nothing would tell
        // the user which entry is in force.
        QVERIFY2(selected_background != background, qPrintable(where + ": the chosen item is not marked"));
        menu->hidePopup();
      }
    }
    // The appearance reaches QApplication's palette, which outlives this window, so it is put back
    // for the tests that follow.
    app->findChild<QComboBox*>("appearance_menu")->setCurrentText("System");
  }

  // An opener that never ends never holds the window; a missing one is said in Indonesian.
  void folderOpenerNeverFreezesTheWindow() {
    TempDir bin;
    // An opener that takes 30 s, put first on PATH. Two clicks together have to return within 2 s,
    // which is possible just when the window does not wait for it.
    write_bytes(bin / "xdg-open", "#!/bin/sh\nsleep 30\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const QByteArray old_path = qgetenv("PATH");
    // The system folders stay on PATH, because the script itself has to find sleep.
    qputenv("PATH", QByteArray(bin.path().c_str()) + ":/usr/bin:/bin");
    ProcessResult result;
    result.docx_path = dir->path() / "rapat.docx";
    // Hands the window a finished result directly, without a run, so that the open button is on.
    // The document named in it does not exist; the test is about its folder.
    AppTestAccess::finish_success(*app, result);
    QElapsedTimer clock;
    clock.start();
    app->open_button->click();
    // Clicked again while the first opener still sleeps, so that one left running must not hold up
    // the next.
    app->open_button->click();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString("the window waited %1 ms").arg(clock.elapsed())));
    QVERIFY(boxes.errors.isEmpty());
    // PATH now names just this test's folder, which holds no xdg-open, so the next click has no
    // program to start and must report it in a box.
    qputenv("PATH", QByteArray(dir->path().c_str()));
    app->open_button->click();
    QCOMPARE(boxes.errors,
             QStringList{
                 "Folder keluaran tidak dapat dibuka:\nTidak ada program pembuka folder (xdg-open) di komputer ini."});
    qputenv("PATH", old_path);
  }

  // On the screens people have (the gui_screen_ tests run this under a window manager at each scale):
  // the window with its frame inside the free area; the design's sizes where the screen holds
  // them; at least five whole lines of log and the action bar whole; every text whole and every
  // control of every tab in sight, or brought into sight by its tab's scrolling.
  void windowFitsTheScreen() {
    // Without the parts of the screen that panels and docks keep for themselves, so it can be
    // smaller than the screen.
    const QRect free = app->screen()->availableGeometry();
    // Framed by the window manager first, then fitted to the screen.
    if (QGuiApplication::platformName() != "offscreen")
      QTRY_VERIFY_WITH_TIMEOUT(!app->windowHandle()->frameMargins().isNull(), 20000);
    // Polled, because the window is moved and resized after its frame has become known.
    // frameGeometry includes the frame, while size() leaves it out.
    QTRY_VERIFY_WITH_TIMEOUT(free.contains(app->frameGeometry()), 10000);
    QApplication::processEvents();
    // What remains for the window's own content when the frame is taken off the free area. The
    // expected sizes below are cut to this room.
    const QSize room = free.size().shrunkBy(app->windowHandle()->frameMargins());
    // At a scale such as 150 %, a frame of whole pixels is a fraction of the window's units, and
    // the window keeps a unit or two clear of the screen's edge so that its pixels fit.
    const bool fractional = app->devicePixelRatioF() != std::floor(app->devicePixelRatioF());
    // At a whole scale the sizes must agree exactly; at a fractional one they may differ by up to
    // 3 units in each direction.
    const auto near = [fractional](QSize a, QSize b) {
      const int off = fractional ? 3 : 0;
      return std::abs(a.width() - b.width()) <= off && std::abs(a.height() - b.height()) <= off;
    };
    // The design size is cut in each direction on its own: a room of 1366 x 700 gives 1180 x 700,
    // while one of 1920 x 1040 leaves 1180 x 800.
    QVERIFY2(near(app->size(), QSize(1180, 800).boundedTo(room)),
             qPrintable(QString("%1x%2").arg(app->width()).arg(app->height())));
    QVERIFY(near(app->minimumSize(), QSize(1050, 720).boundedTo(room)));
    InputTabView* view = app->tabs;
    if (room.height() >= 800) QCOMPARE(view->height(), InputTabView::kDesignHeight);
    // Shorter than the design: the log keeps its least, the tab view gives way.
    if (view->height() < InputTabView::kDesignHeight)
      QCOMPARE(app->log_text->height(), app->log_text->minimumSizeHint().height());

    // More lines than the five that must show, so a low count below means that the box is too
    // small and not that the log is too short.
    for (int i = 1; i <= 12; ++i) AppTestAccess::append_log(*app, QString("Baris log %1").arg(i));
    app->log_text->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    const int lines = whole_log_lines(app->log_text);
    const QString screen =
        QString("%1x%2 at %3 %").arg(free.width()).arg(free.height()).arg(qRound(app->devicePixelRatioF() * 100));
    // Left in the test's output for each screen and scale, so the sizes can be compared even when
    // the checks pass.
    qInfo().noquote() << screen << "window" << app->width() << "x" << app->height() << "tab view" << view->height()
                      << "first page scrolls"
                      << static_cast<QScrollArea*>(view->widget(0))->verticalScrollBar()->maximum() << "px, log lines"
                      << lines;
    QVERIFY2(lines >= 5, qPrintable(screen + QString(": the log shows %1 lines").arg(lines)));
    // At its end, where it stands during and after a run, as many whole lines.
    app->log_text->verticalScrollBar()->setValue(app->log_text->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const int at_end = whole_log_lines(app->log_text);
    QVERIFY2(at_end >= 5, qPrintable(screen + QString(": at its end the log shows %1 whole lines").arg(at_end)));

    // Outside the tabs: everything in the window and uncovered.
    for (const char* name : {"progress_bar", "status_label", "start_button", "cancel_button", "open_button", "log_text",
                             "update_extractor_button", "restore_extractor_button", "appearance_menu"}) {
      auto* widget = app->findChild<QWidget*>(name);
      // The place within the window. Comparing it with the window finds a control that reaches
      // past the edge; comparing the visible region with the full rectangle finds one that is
      // clipped by a parent inside the window.
      const QRect shown(widget->mapTo(app.get(), QPoint(0, 0)), widget->size());
      QVERIFY2(app->rect().contains(shown) && widget->visibleRegion().boundingRect() == widget->rect(),
               qPrintable(screen + ": " + name + " is cut"));
    }
    // Labels inside a tab's scroller are left to the loop further down, because they may rightly
    // need scrolling before they show whole.
    for (QLabel* label : app->findChildren<QLabel*>())
      if (label->isVisible() && !label->text().isEmpty() && !view->scroller_of(label))
        QVERIFY2(cut_text(label).isEmpty(), qPrintable(screen + ": " + cut_text(label)));
    // The file name uses device pixels and the scale: a free area of 1280 x 800 at 150 % is saved
    // as 1920x1200-150, so runs at different scales keep separate pictures.
    QVERIFY(app->grab().save(QString("%1/serinota-screen-%2x%3-%4.png")
                                 .arg(SERINOTA_BUILD_DIR)
                                 .arg(qRound(free.width() * app->devicePixelRatioF()))
                                 .arg(qRound(free.height() * app->devicePixelRatioF()))
                                 .arg(qRound(app->devicePixelRatioF() * 100))));

    // On every tab, each control and text whole once scrolled to, and nothing wider than the tab.
    app->ai_polish_var.set(true);
    for (int tab = 0; tab < app->tabs->count(); ++tab) {
      app->tabs->setCurrentIndex(tab);
      QApplication::processEvents();
      // The cast holds as long as each page of the tab view is itself a QScrollArea. A page of
      // another type would need another way to its scroll bars and its viewport.
      auto* scroller = static_cast<QScrollArea*>(app->tabs->widget(tab));
      QVERIFY2(!scroller->horizontalScrollBar()->isVisible(),
               qPrintable(screen + QString(": tab %1 is too wide").arg(tab)));
      for (QWidget* widget : scroller->widget()->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(widget);
        // Measured are the widgets that Tab can reach and the labels that have a text. Frames and
        // holders are passed over, since they may be taller than the viewport without harm.
        const bool control = widget->focusPolicy() & Qt::TabFocus;
        if (!widget->isVisible() || !(control || (label && !label->text().isEmpty()))) continue;
        // Each widget is scrolled to before it is measured, so a page longer than the viewport
        // passes as long as every control and text on it can be shown whole at some position.
        view->bring_into_sight(widget);
        QApplication::processEvents();
        const QRect in_view(widget->mapTo(scroller->viewport(), QPoint(0, 0)), widget->size());
        const QString where =
            screen + QString(" tab %1: ").arg(tab) + (label ? label->text().left(40) : widget->objectName());
        QVERIFY2(scroller->viewport()->rect().contains(in_view),
                 qPrintable(where + QString(" cannot be brought into sight: its bottom at %1 of %2")
                                        .arg(in_view.bottom())
                                        .arg(scroller->viewport()->height())));
        if (label) QVERIFY2(cut_text(label).isEmpty(), qPrintable(where + " is cut"));
      }
    }
    app->ai_polish_var.set(false);
  }

  // The frame too: shrunk to the free area and moved inside it, the user's place kept where it fits.
  void windowFramesForScreens() {
    // `outer` is the window with its frame as it stands, `free` the usable part of the screen, and
    // `fitted` what fit_frame has to return.
    struct Case {
      QRect outer, free, fitted;
    };
    // In turn: too tall, so the height is cut from 825 to 700; too low, so the top moves from 40
    // to 728 - 725 = 3; too far right, so the left edge moves to 1366 - 1182 = 184; off the top
    // left, so it moves to the free area's corner (0, 40); and one that fits and stays where it
    // is.
    for (const Case& c : {Case{{0, 0, 1182, 825}, {0, 0, 1366, 700}, {0, 0, 1182, 700}},
                          Case{{100, 40, 1182, 725}, {0, 0, 1366, 728}, {100, 3, 1182, 725}},
                          Case{{300, 50, 1182, 700}, {0, 0, 1366, 768}, {184, 50, 1182, 700}},
                          Case{{-20, -30, 800, 600}, {0, 40, 1920, 1040}, {0, 40, 800, 600}},
                          Case{{200, 100, 800, 600}, {0, 0, 1920, 1040}, {200, 100, 800, 600}}}) {
      QCOMPARE(fit_frame(c.outer, c.free), c.fitted);
    }
  }

  void windowSizesForScreens() {
    struct Case {
      QSize available, size, minimum;
    };
    // A roomy screen gets the design sizes; 1280 x 680 cuts both heights to 680; 1024 x 600 leaves
    // start size and minimum equal to the screen. A default QSize is not a valid size, and there
    // the design sizes come back uncut.
    for (const Case& c : {Case{{1920, 1040}, {1180, 800}, {1050, 720}}, Case{{1280, 680}, {1180, 680}, {1050, 680}},
                          Case{{1024, 600}, {1024, 600}, {1024, 600}}, Case{{}, {1180, 800}, {1050, 720}}}) {
      const WindowSizes sizes = fit_window(c.available);
      QCOMPARE(sizes.size, c.size);
      QCOMPARE(sizes.minimum, c.minimum);
    }
  }

  // The keyboard alone: the link field first, Enter starts, the usual shortcuts, Esc harmless,
  // a visible outline on the control that has the keyboard.
  void keyboardAlone() {
    // Without an active window no widget has the keyboard, and the check of focusWidget() below
    // would fail for a reason that has nothing to do with the design.
    QApplication::setActiveWindow(app.get());
    QVERIFY(QTest::qWaitForWindowActive(app.get()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(app->url_entry));

    QTest::keyClicks(app->url_entry, "https://contoh.id/watch?v=1");
    QCOMPARE(app->url_var.get(), QString("https://contoh.id/watch?v=1"));
    fill_valid_file_run();
    // Brings the enabled state of the fields in line with source_type, which was set directly and
    // not by a click. The file field has to be on before it can take the keyboard.
    AppTestAccess::update_source_widgets(*app);
    QVERIFY(app->file_entry->isEnabled());
    app->file_entry->setFocus();
    QTest::keyClick(app->file_entry, Qt::Key_Return);
    // No waiting here: the key press is handled before keyClick returns, so the button must be off
    // already. Otherwise a quick second Enter could start another run.
    QVERIFY(!app->start_button->isEnabled());
    wait_idle();
    QCOMPARE(boxes.infos.size(), 1);

    // During a run: Enter starts nothing more, Esc does nothing, Ctrl+Q asks first.
    start_run_held_in_first_segment();
    QTest::keyClick(app->file_entry, Qt::Key_Return);
    QTest::keyClick(app.get(), Qt::Key_Escape);
    QVERIFY(app->worker_alive() && app->isVisible());
    // The user declines, so Ctrl+Q has to ask exactly once and leave both the window and the run
    // as they are.
    boxes.answer = false;
    QTest::keyClick(app.get(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(boxes.questions.size(), 1);
    QVERIFY(app->isVisible() && app->worker_alive());
    // Releases the engine held in its first segment; without this, wait_idle would run into its
    // time limit.
    app->cancel_event->set();
    wait_idle();

    // Ctrl+O chooses a local file, starting where media are.
    QString asked_start;
    // Takes the place of the file dialog: it notes the folder it should start in and answers at
    // once with the file that fill_valid_file_run has written.
    app->open_file_dialog = [&](QWidget*, const QString&, const QString& start, const QString&) {
      asked_start = start;
      return QString::fromStdString((dir->path() / "rapat.mp4").string());
    };
    QTest::keyClick(app.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(app->source_type.get(), QString("file"));
    QCOMPARE(app->file_var.get(), QString::fromStdString((dir->path() / "rapat.mp4").string()));
    QVERIFY(!asked_start.isEmpty());

    // The outline of the control that has the keyboard, in both appearances.
    for (const QString mode : {"Light", "Dark"}) {
      app->findChild<QComboBox*>("appearance_menu")->setCurrentText(mode);
      for (QWidget* widget : {static_cast<QWidget*>(app->file_entry), static_cast<QWidget*>(app->start_button),
                              static_cast<QWidget*>(app->log_text)}) {
        // The window itself takes the keyboard first, so that the picture taken next shows the
        // widget without it. Otherwise a widget that has the keyboard already would show no
        // change.
        app->setFocus();
        QApplication::processEvents();
        const QImage before = widget->grab().toImage();
        // The focus is given as if by the Tab key, because that is how somebody without a mouse
        // gets there.
        widget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY2(widget->hasFocus(), qPrintable(widget->objectName()));
        // Any changed pixel counts as the outline. The grab is repeated until the time limit, so a
        // repaint that comes a little later is still seen.
        QTRY_VERIFY2(widget->grab().toImage() != before,
                     qPrintable(mode + " " + widget->objectName() + ": no outline"));
      }
    }
    app->findChild<QComboBox*>("appearance_menu")->setCurrentText("System");
  }

  // Tab walks every control once, as they are seen: from the link field, which has the keyboard
  // first, down the tab (top to bottom, left to right; the left panel before the right one), the
  // action bar, the log, then the sidebar down to its appearance list, and round by the tab bar.
  // Disabled controls are passed over, and a group of radio buttons is one stop (arrows move in it).
  void tabOrderFollowsTheLayout() {
    QApplication::setActiveWindow(app.get());
    QVERIFY(QTest::qWaitForWindowActive(app.get()));
    // One starting state of the window and the controls that Tab must reach inside the tab, in
    // order. The stops outside the tab are common to the walks and are added as `after`.
    struct Walk {
      const char* name;
      int tab;
      const char* source;
      bool ai;
      QStringList tab_controls;
      bool after_a_run = false;  // "Buka Folder" is on
    };
    const Walk walks[] = {
        {"link", 0, "url", false, {"url_radio", "url_entry", "paste_button", "output_entry", "output_button"}},
        {"local file", 0, "file", false, {"file_radio", "file_entry", "file_button", "output_entry", "output_button"}},
        {"settings",
         1,
         "url",
         false,
         {"language_menu", "model_menu", "device_menu", "speaker_menu", "gpu_support_button", "prefer_subtitle_check",
          "save_srt_check", "save_raw_check", "cookie_menu", "transcription_menu"}},
        {"AI off", 2, "url", false, {"ai_polish_check"}},
        {"AI on", 2, "url", true, {"ai_polish_check", "api_key_entry", "ai_model_entry"}},
        {"after a run",
         0,
         "url",
         false,
         {"url_radio", "url_entry", "paste_button", "output_entry", "output_button"},
         true},
    };
    for (const Walk& walk : walks) {
      app->tabs->setCurrentIndex(walk.tab);
      app->source_type.set(walk.source);
      AppTestAccess::update_source_widgets(*app);
      app->ai_polish_var.set(walk.ai);
      // An empty result is enough here: what counts is that finishing turns on the open button.
      if (walk.after_a_run) AppTestAccess::finish_success(*app, ProcessResult{});
      // cancel_button and restore_extractor_button are missing because they are off in these
      // states, and Tab passes over controls that are off.
      QStringList after = {"start_button", "log_text", "update_extractor_button", "appearance_menu",
                           "qt_tabwidget_tabbar"};
      // Position 1 puts it between start_button and log_text.
      if (walk.after_a_run) after.insert(1, "open_button");
      app->tabs->tabBar()->setFocus(Qt::TabFocusReason);
      QStringList walked;
      // Starts on the tab bar and ends when Tab comes back to it. The longest walk, that of the
      // settings, has 10 + 5 = 15 stops, so 40 leaves ample room and still ends a walk that does
      // not come round.
      for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        walked << (now ? now->objectName() : QString("(none)"));
        if (now == app->tabs->tabBar()) break;
      }
      // The whole lists are compared, so a stop that is missing, extra, visited twice or out of
      // order fails, and the message shows the way that was really taken.
      QVERIFY2(walked == walk.tab_controls + after, qPrintable(QString(walk.name) + ": " + walked.join(", ")));
    }
    // Within the group, an arrow chooses the other source.
    app->tabs->setCurrentIndex(0);
    app->source_type.set("url");
    auto* url_radio = app->findChild<QRadioButton*>("url_radio");
    url_radio->setFocus(Qt::TabFocusReason);
    // An arrow key moves the keyboard within the group and checks the button it lands on, which is
    // why the source changes without a click or a space.
    QTest::keyClick(url_radio, Qt::Key_Right);
    QCOMPARE(app->source_type.get(), QString("file"));
    QVERIFY(app->file_entry->isEnabled() && !app->url_entry->isEnabled());
    QCOMPARE(QApplication::focusWidget(), app->findChild<QWidget*>("file_radio"));
    app->source_type.set("url");
    AppTestAccess::update_source_widgets(*app);
    app->ai_polish_var.set(false);
  }

  // What a screen reader hears, asked as it asks (QAccessible): every control by the label the
  // window puts beside or above it, the hint under or inside it as its description; the same in
  // both appearances and on every tab. The key field stays a password field to the reader.
  void screenReaderHearsEveryControlsName() {
    // A control by its object name, the name a reader must speak for it, and the description,
    // which is empty where no hint belongs to it.
    struct Named {
      const char* object;
      const char* name;
      const char* description;
    };
    const Named named[] = {
        {"tabs", "Ekstraksi Teks Video ke DOCX", "Pilih sumber video, atur kualitas transkripsi, lalu mulai proses."},
        {"url_radio", "Tautan video", ""},
        {"file_radio", "Video lokal", ""},
        {"url_entry", "Tautan video", "Tempel URL YouTube, Facebook, Instagram, TikTok, dan sebagainya"},
        {"paste_button", "Tempel", ""},
        {"file_entry", "File video lokal", "Pilih MP4, MKV, MOV, AVI, WEBM, M4A, MP3, atau WAV"},
        {"file_button", "Pilih File", ""},
        {"output_entry", "Folder keluaran", ""},
        {"output_button", "Pilih Folder", ""},
        {"language_menu", "Bahasa audio", ""},
        {"model_menu", "Model Faster-Whisper",
         "small direkomendasikan untuk keseimbangan kecepatan dan akurasi. Model besar membutuhkan RAM/VRAM lebih "
         "banyak."},
        {"device_menu", "Perangkat komputasi", ""},
        {"speaker_menu", "Label pembicara", ""},
        {"gpu_support_button", "Unduh dukungan GPU NVIDIA",
         "Mengunduh pustaka NVIDIA yang dibutuhkan transkripsi di GPU (sekitar 580 MB) untuk pengguna ini, tanpa hak "
         "administrator. Hanya berguna dengan GPU NVIDIA dan drivernya."},
        {"prefer_subtitle_check", "Utamakan subtitle yang tersedia pada platform", ""},
        {"save_srt_check", "Simpan subtitle bersih sebagai file SRT", ""},
        {"save_raw_check", "Simpan transkrip mentah sebagai TXT", ""},
        {"cookie_menu", "Ambil cookie dari browser (opsional)",
         "Gunakan hanya untuk video yang memang dapat Anda akses. Aplikasi tidak membypass DRM atau pembatasan hak "
         "akses."},
        {"transcription_menu", "Mode transkripsi", ""},
        {"ai_polish_check", "Aktifkan penyuntingan AI lanjutan",
         "Tanpa AI, aplikasi tetap membersihkan subtitle, menghapus penanda bunyi, mengurangi pengulangan, menata "
         "tanda baca, dan membentuk paragraf. Mode AI memperbaiki struktur kalimat lebih mendalam tanpa meringkas, "
         "tetapi memerlukan API key dan koneksi internet."},
        {"api_key_entry", "OpenAI API key",
         "API key hanya digunakan selama aplikasi berjalan dan tidak disimpan ke file konfigurasi."},
        {"ai_model_entry", "Model API", ""},
        {"start_button", "Mulai Ekstraksi", ""},
        {"cancel_button", "Batalkan", ""},
        {"open_button", "Buka Folder", ""},
        {"log_text", "Log Proses", ""},
        {"update_extractor_button", "Perbarui pengekstrak video",
         "Memasang yt-dlp terbaru dari indeks paket Python untuk pengguna ini."},
        {"restore_extractor_button", "Kembalikan versi bawaan",
         "Memakai lagi pengekstrak video yang dipasang bersama Serinota."},
        {"appearance_menu", "Tampilan", ""},
    };
    // For the check in the other direction: the table loop finds a control whose name or hint is
    // wrong, the loop over the widgets finds a control that the table does not know. A new control
    // that takes the keyboard therefore needs a row above.
    QSet<QString> listed;
    for (const Named& n : named) listed << n.object;
    for (const QString mode : {"Light", "Dark"}) {
      app->findChild<QComboBox*>("appearance_menu")->setCurrentText(mode);
      for (int tab = 0; tab < app->tabs->count(); ++tab) {
        app->tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        const QString where = mode + QString(" tab %1: ").arg(tab);
        for (const Named& n : named) {
          auto* widget = app->findChild<QWidget*>(n.object);
          // Looked up before its visibility is asked, so a control that was removed or renamed
          // fails here, while one on another tab is merely passed over until its turn.
          QVERIFY2(widget, n.object);
          if (!widget->isVisible()) continue;  // on another tab
          QCOMPARE(spoken_name(widget), QString(n.name));
          QCOMPARE(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description),
                   QString(n.description));
        }
        // The tab bar has no row in the table, because its name follows the tab that is shown.
        QCOMPARE(spoken_name(app->tabs->tabBar()), app->tabs->tabText(tab));
        // Nothing that takes the keyboard is left out of the table.
        for (QWidget* widget : app->findChildren<QWidget*>())
          if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && widget != app->tabs->tabBar())
            QVERIFY2(listed.contains(widget->objectName()),
                     qPrintable(where + widget->metaObject()->className() + " " + widget->objectName()));
      }
    }
    app->findChild<QComboBox*>("appearance_menu")->setCurrentText("System");
    app->tabs->setCurrentIndex(0);

    // A reader must learn that this is a password field without getting its content. A word from
    // the middle of the key is looked for, so a key that is shown in part fails too.
    app->api_key_var.set("sk-rahasia-sekali");
    QAccessibleInterface* key = QAccessible::queryAccessibleInterface(app->api_key_entry);
    QVERIFY(key->state().passwordEdit);
    QVERIFY(!key->text(QAccessible::Value).contains("rahasia"));
  }

  // What a sighted person sees change in the status line, a reader is told of: an event on the
  // status text, which reads as the whole line (a status bar), never the part cut to fit.
  void statusChangesAreAnnounced() {
    // Events reach anyone only while a reader's bus is up (gui_screen_reader_events starts one).
    if (qEnvironmentVariableIsEmpty("SERINOTA_TEST_READER_BUS")) QSKIP("needs a screen reader's bus");
    // The connection to the reader's bus comes up on its own time. Events sent before that would
    // be lost, and the lists compared at the end would differ.
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    // Static, because the handler below has to convert to a plain function pointer and so cannot
    // capture a local list. It keeps its content between calls and is therefore cleared first.
    static QStringList announced;
    announced.clear();
    auto* status = app->findChild<QWidget*>("status_label");
    // Of the events that pass, just the name changes of the status text are kept. The text is
    // asked from the accessible interface, as a reader would, and not taken from the label.
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
      if (event->type() == QAccessible::NameChanged && event->object() &&
          event->object()->objectName() == "status_label")
        announced << event->accessibleInterface()->text(QAccessible::Name);
    });
    // What the window itself set as its status, in order, for comparison with what was announced.
    QStringList shown;
    app->status_var.observe([&shown](const QString& text) { shown << text; });

    fill_valid_file_run();
    app->start_button->click();
    wait_idle();
    // The second run fails on purpose, so that a failure is among the texts that must be
    // announced, next to a success.
    speech->transcribe_error = "Invalid data found when processing input";
    app->start_button->click();
    wait_idle();
    // More than 300 characters, too long for the status line, so an announcement made from the
    // shortened text would differ from the one that was set.
    const QString long_line = "Selesai — " + QString(300, 'x') + ".docx";
    app->status_var.set(long_line);
    QApplication::processEvents();

    // Removed before the checks, because a failing one leaves the function at once and the handler
    // would stay installed for the tests that follow.
    QAccessible::installUpdateHandler(nullptr);
    QVERIFY(shown.contains("Selesai — rapat.docx") && shown.contains("Proses gagal."));
    // Repeats are dropped on both sides, because setting the same text again changes no name and
    // need not be announced. The order in which the texts first appeared still has to agree.
    shown.removeDuplicates();
    announced.removeDuplicates();
    QCOMPARE(announced, shown);
    QCOMPARE(QAccessible::queryAccessibleInterface(status)->role(), QAccessible::StatusBar);
    QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name), long_line);
  }

  // A long status never runs into the buttons: it ends in "…" and shows whole as a tooltip.
  void longStatusIsElided() {
    const QString title =
        "Selesai — Wawancara panjang dengan para pedagang pasar tentang harga beras, minyak goreng, "
        "dan gula di musim kemarau yang panjang tahun ini.docx";
    app->status_var.set(title);
    QApplication::processEvents();
    auto* status = app->findChild<ElidedLabel*>("status_label");
    QVERIFY(status);
    QVERIFY2(status->text().endsWith(QChar(0x2026)), qPrintable(status->text()));
    QCOMPARE(status->toolTip(), title);
    // The two share a row, so the label must end before the start button begins; a label that grew
    // with its text would push against it.
    QVERIFY(status->geometry().right() < app->start_button->geometry().left());
    // A short text must come back whole, with no ellipsis left over from the long one.
    app->status_var.set("Siap memproses video.");
    QApplication::processEvents();
    QCOMPARE(status->text(), QString("Siap memproses video."));
  }

  void windowHasOurIcon() {
    QVERIFY(!app->windowIcon().isNull());
    QVERIFY(!app->windowIcon().pixmap(32, 32).isNull());
    // On Linux desktops this name ties the window to its launcher entry, from which a Wayland
    // desktop takes the icon that it shows.
    QCOMPARE(QGuiApplication::desktopFileName(), QString("serinota"));
  }

  // The window shows where a usable file or link may be dropped, and only then.
  void dragOverTheWindowIsShown() {
    auto* main = app->findChild<QWidget*>("main");
    // Sends a single drag-enter event and returns the `dropping` property, which stands for the
    // highlight. sendEvent delivers before it returns, so the local data lives long enough.
    const auto drag = [&](const QString& path) {
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(path)});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(app.get(), &enter);
      return main->property("dropping").toBool();
    };
    write_bytes(*dir / "catatan.txt", "x");
    QVERIFY(!drag(QString::fromStdString((dir->path() / "catatan.txt").string())));
    QVERIFY(drag(video()));
    // Taken while the highlight is on and compared after the drag has left, which shows that the
    // property changes the drawing too and is not just a flag.
    const QImage highlighted = main->grab().toImage();
    QDragLeaveEvent leave;
    QApplication::sendEvent(app.get(), &leave);
    QVERIFY(!main->property("dropping").toBool());
    QVERIFY(main->grab().toImage() != highlighted);
  }

  // The media chooser starts in Videos on first use, then where the user last chose.
  void mediaChooserStartsWhereMediaAre() {
    TempDir home;
    std::filesystem::create_directories(home / "Videos");
    std::filesystem::create_directories(home / "rekaman");
    const QByteArray old_home = qgetenv("HOME");
    // Home and configuration both point into a fresh folder, so neither the Videos folder of
    // whoever runs the test nor a choice remembered earlier can decide where the chooser starts.
    qputenv("HOME", home.path().c_str());
    qputenv("XDG_CONFIG_HOME", (home / ".config").c_str());
    QStringList starts;
    // Answers with a file in `rekaman`, so the first call must start in Videos and the second in
    // the folder of that answer.
    app->open_file_dialog = [&](QWidget*, const QString&, const QString& start, const QString&) {
      starts << start;
      return QString::fromStdString((home / "rekaman" / "a.mp4").string());
    };
    app->choose_file();
    app->choose_file();
    QCOMPARE(starts, (QStringList{QString::fromStdString((home / "Videos").string()),
                                  QString::fromStdString((home / "rekaman").string())}));
    qputenv("HOME", old_home);
    qunsetenv("XDG_CONFIG_HOME");
  }

  void defaultsAndEnablingRules() {
    QCOMPARE(app->windowTitle(), QString("Serinota — v%1").arg(APP_VERSION));
    // This and the tab view's height of 430 below hold on a screen that has room for the whole
    // design; on a smaller one the window gives way, as windowFitsTheScreen describes.
    QCOMPARE(app->minimumSize(), QSize(1050, 720));
    QCOMPARE(app->findChild<QWidget*>("sidebar")->width(), 260);
    QCOMPARE(app->tabs->count(), 3);
    QCOMPARE(app->tabs->tabText(0), QString("Sumber Video"));
    QCOMPARE(app->tabs->tabText(1), QString("Pengaturan"));
    QCOMPARE(app->tabs->tabText(2), QString("Penyuntingan AI"));
    QCOMPARE(app->tabs->currentIndex(), 0);
    QCOMPARE(app->tabs->height(), 430);
    QCOMPARE(app->status_var.get(), QString("Siap memproses video."));
    QCOMPARE(app->progress_bar->value(), 0);
    QCOMPARE(app->log_text->toPlainText(), QString("Aplikasi siap digunakan."));
    QVERIFY(app->log_text->isReadOnly());
    QVERIFY(app->start_button->isEnabled());
    QVERIFY(!app->cancel_button->isEnabled());
    QVERIFY(!app->open_button->isEnabled());
    QVERIFY(app->url_entry->isEnabled() && app->paste_button->isEnabled());
    // A link is the source at the start, so the file's field and button are off. In the same way
    // the key and model fields stay off until AI editing is ticked.
    QVERIFY(!app->file_entry->isEnabled() && !app->file_button->isEnabled());
    QVERIFY(!app->api_key_entry->isEnabled() && !app->ai_model_entry->isEnabled());
    QVERIFY(app->findChild<QRadioButton*>("url_radio")->isChecked());
    QCOMPARE(app->output_var.get(), QDir::toNativeSeparators(QDir::homePath() + "/Documents/Transkrip Video"));
    // Taken from the environment variable that init sets before it builds the window.
    QCOMPARE(app->api_key_var.get(), QString("sk-dari-lingkungan"));
    QCOMPARE(app->api_key_entry->echoMode(), QLineEdit::Password);
    QCOMPARE(app->language_var.get(), QString("Otomatis"));
    QCOMPARE(app->model_var.get(), QString("small"));
    QCOMPARE(app->device_var.get(), QString("Otomatis"));
    QCOMPARE(app->speaker_var.get(), QString("Tidak"));
    QCOMPARE(app->findChild<QComboBox*>("speaker_menu")->count(), 7);
    QCOMPARE(app->cookie_var.get(), QString("Tidak ada"));
    QCOMPARE(app->ai_model_var.get(), QString("gpt-5-mini"));
    QVERIFY(app->prefer_subtitle_var.get() && app->save_srt_var.get() && !app->save_raw_var.get() &&
            !app->ai_polish_var.get());
  }

  void switchingKeepsTypedText() {
    QTest::keyClicks(app->url_entry, "https://contoh.id/v");
    QCOMPARE(app->url_var.get(), QString("https://contoh.id/v"));
    app->findChild<QRadioButton*>("file_radio")->click();
    QCOMPARE(app->source_type.get(), QString("file"));
    QVERIFY(!app->url_entry->isEnabled() && app->file_entry->isEnabled());
    // Goes from the variable to the field, while the typing above went from the field to the
    // variable; both ways have to work for the text to survive the switch.
    app->file_var.set("/tmp/a.mp4");
    QCOMPARE(app->file_entry->text(), QString("/tmp/a.mp4"));
    app->findChild<QRadioButton*>("url_radio")->click();
    QCOMPARE(app->url_entry->text(), QString("https://contoh.id/v"));
    QCOMPARE(app->file_entry->text(), QString("/tmp/a.mp4"));

    // Filled while the field is still off, to see that turning AI editing on and off again leaves
    // the text alone.
    app->ai_model_entry->setText("x");
    app->findChild<QCheckBox*>("ai_polish_check")->click();
    QVERIFY(app->api_key_entry->isEnabled() && app->ai_model_entry->isEnabled());
    app->findChild<QCheckBox*>("ai_polish_check")->click();
    QVERIFY(!app->api_key_entry->isEnabled());
    QCOMPARE(app->ai_model_entry->text(), QString("x"));
  }

  // Each row breaks at least one rule and names the single message that must appear. The row where
  // link and output are both empty fixes the order: the source is judged before the output folder.
  void validationMessagesInOrder_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("ai");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");
    const QString link = "Masukkan tautan video atau pilih file video lokal terlebih dahulu.";
    // The field of the source that is not chosen does not count, however well it is filled, and a
    // link made of spaces counts as empty. The next row shows the same the other way round.
    QTest::newRow("blank link, file filled") << "url"
                                             << "  "
                                             << "/etc/hostname"
                                             << "/tmp/o" << false << "" << link;
    QTest::newRow("empty file, link filled") << "file"
                                             << "https://x"
                                             << ""
                                             << "/tmp/o" << false << "" << link;
    QTest::newRow("link and output both empty") << "url"
                                                << ""
                                                << ""
                                                << " " << false << "" << link;
    QTest::newRow("no scheme") << "url"
                               << "contoh.id/v"
                               << ""
                               << "/tmp/o" << false << ""
                               << "Tautan video harus dimulai dengan http:// atau https://.";
    QTest::newRow("ftp") << "url"
                         << "ftp://contoh.id/v"
                         << ""
                         << "/tmp/o" << false << ""
                         << "Tautan video harus dimulai dengan http:// atau https://.";
    // /tmp exists, so a check for mere existence would let it through; the source has to be a
    // file.
    QTest::newRow("folder as file") << "file"
                                    << ""
                                    << "/tmp"
                                    << "/tmp/o" << false << ""
                                    << "File video lokal tidak ditemukan.";
    QTest::newRow("missing file") << "file"
                                  << ""
                                  << "/tidak/ada.mp4"
                                  << "/tmp/o" << false << ""
                                  << "File video lokal tidak ditemukan.";
    // The scheme in capitals is accepted, so this row gets past the link and reaches the output
    // folder, where spaces count as empty.
    QTest::newRow("blank output") << "url"
                                  << "HTTPS://x"
                                  << ""
                                  << "   " << false << ""
                                  << "Tentukan folder keluaran.";
    // Spaces are no key. The rows above leave the key empty as well and are not asked for one,
    // because AI editing is off in them.
    QTest::newRow("blank key") << "url"
                               << "https://x"
                               << ""
                               << "/tmp/o" << true << "  "
                               << "Masukkan OpenAI API key atau nonaktifkan penyuntingan AI lanjutan.";
  }

  void validationMessagesInOrder() {
    QFETCH(QString, type);
    QFETCH(QString, url);
    QFETCH(QString, file);
    QFETCH(QString, output);
    QFETCH(bool, ai);
    QFETCH(QString, key);
    QFETCH(QString, message);
    app->source_type.set(type);
    app->url_var.set(url);
    app->file_var.set(file);
    app->output_var.set(output);
    app->ai_polish_var.set(ai);
    app->api_key_var.set(key);
    // Compared after the click: a refused start leaves no trace in the log, not even the separator
    // line of a new run.
    const QString log_before = app->log_text->toPlainText();
    app->start_button->click();
    // Exactly one warning, even where a row breaks more than one rule, so the user is told of one
    // thing at a time.
    QCOMPARE(boxes.warnings, QStringList{message});
    QCOMPARE(app->log_text->toPlainText(), log_before);
    QVERIFY(app->start_button->isEnabled());
    QVERIFY(!app->worker_alive());
  }

  void optionsRecord() {
    // The space around the link goes, but its capitals stay, because the path in a link can depend
    // on them.
    app->url_var.set("  HTTPS://Contoh.id/Video \n");
    app->output_var.set("~/Keluaran");
    app->language_var.set("Bahasa Jawa");
    app->device_var.set("CUDA / NVIDIA GPU");
    app->speaker_var.set("3");
    // Read before a mode is chosen, so this is the default. After "Cepat" is set, the second
    // record must say fast.
    QCOMPARE(QString::fromStdString(AppTestAccess::collect_options(*app).transcription_mode), QString("accurate"));
    app->transcription_var.set("Cepat");
    app->cookie_var.set("Brave");
    app->api_key_var.set("  sk-1  ");
    // A model field of nothing but spaces falls back to gpt-5-mini, so the request is not left
    // without a model name.
    app->ai_model_var.set("   ");
    const ProcessOptions o = AppTestAccess::collect_options(*app);
    QCOMPARE(QString::fromStdString(o.source_value), QString("HTTPS://Contoh.id/Video"));
    QCOMPARE(QString::fromStdString(o.output_dir.string()), QDir::homePath() + "/Keluaran");
    QCOMPARE(QString::fromStdString(o.language), QString("jv"));
    QCOMPARE(QString::fromStdString(o.device), QString("cuda"));
    QCOMPARE(QString::fromStdString(o.speaker_labels), QString("3"));
    QCOMPARE(QString::fromStdString(o.transcription_mode), QString("fast"));
    QCOMPARE(QString::fromStdString(o.cookie_browser), QString("Brave"));
    QCOMPARE(QString::fromStdString(o.openai_api_key), QString("sk-1"));
    QCOMPARE(QString::fromStdString(o.openai_model), QString("gpt-5-mini"));
    // The key is in the record although AI editing is off, so this flag, and not an empty key, is
    // what tells whether AI editing is wanted.
    QVERIFY(!o.ai_polish);
  }

  void fullRunOnFakeEngine() {
    fill_valid_file_run();
    app->start_button->click();
    // Checked without waiting: the click handler itself turns start off and cancel on, before the
    // worker has reported anything.
    QVERIFY(!app->start_button->isEnabled());
    QVERIFY(app->cancel_button->isEnabled());
    wait_idle();
    QCOMPARE(app->progress_bar->value(), 1000);
    QCOMPARE(app->status_var.get(), QString("Selesai — rapat.docx"));
    const QStringList lines = log_lines(*app);
    // The line of 62 hyphens marks where this run begins, and the lines after it are checked by
    // their distance from it. It cannot be at 0, because the greeting of the fresh window stands
    // first.
    const int start = lines.indexOf(QString(62, '-'));
    QVERIFY(start > 0);
    QCOMPARE(lines[start + 1], QString("Proses baru dimulai."));
    QCOMPARE(lines[start + 2], QString("Pengunduhan model hanya terjadi pada pemakaian pertama."));
    QCOMPARE(lines[start + 3], QString("Perangkat transkripsi: cpu (int8)"));
    QCOMPARE(lines[start + 4], QString("Bahasa terdeteksi: Bahasa Inggris"));
    // Durations and full paths differ from one run to the next, so such lines are compared by
    // their beginning or their end.
    QVERIFY(lines[start + 5].startsWith("Transkripsi selesai di cpu (int8): "));
    QCOMPARE(lines[start + 6], QString("Subtitle SRT disimpan: rapat.srt"));
    QVERIFY(lines[start + 7].startsWith("Dokumen selesai: "));
    QCOMPARE(lines[start + 8], QString("Jumlah kata: 9"));
    QVERIFY(lines[start + 9].startsWith("File DOCX: ") && lines[start + 9].endsWith("rapat.docx"));
    QCOMPARE(boxes.infos,
             QStringList{"Dokumen berhasil dibuat.\n\nNama: rapat.docx\nBahasa: Bahasa Inggris\nJumlah kata: 9"});
    QVERIFY(app->open_button->isEnabled());
    QVERIFY(!app->cancel_button->isEnabled());

    // A second start keeps the log and adds its own separator.
    app->start_button->click();
    // The folder button belongs to the run before, so it goes off as soon as a new one starts and
    // comes back when that one succeeds.
    QVERIFY(!app->open_button->isEnabled());
    wait_idle();
    QCOMPARE(log_lines(*app).count(QString(62, '-')), 2);
  }

  // A run that succeeded on a partly readable file says so in its final box, not only in the log.
  void warningReachesTheFinalBox() {
    speech->announced = 30.0;  // the fake decodes 10 s of it
    fill_valid_file_run();
    app->start_button->click();
    wait_idle();
    const QString warning =
        "Peringatan: hanya 10 dari 30 detik audio yang dapat dibaca; transkrip mungkin tidak lengkap.";
    // The same sentence has to be in the log as a line of its own and at the end of the box, after
    // a blank line, so that somebody who does not read the log still learns of it.
    QVERIFY(log_lines(*app).contains(warning));
    QCOMPARE(boxes.infos.size(), 1);
    QVERIFY(boxes.infos[0].endsWith("Jumlah kata: 9\n\n" + warning));
  }

  // Speaker labels chosen in the window reach the run; when they cannot be made, the final box
  // says why under a document that was still written.
  void speakerLabelsFromTheWindow() {
    // Two labels, as many as there are scripted segments, so that the run has two different
    // speakers to report.
    speakers->labels = {0, 1};
    app->speaker_var.set("2");
    fill_valid_file_run();
    app->start_button->click();
    wait_idle();
    QCOMPARE(speakers->counts.size(), size_t{1});
    // A number chosen in the list arrives as that number. "Otomatis" in the second run must arrive
    // as an empty optional instead, meaning that no count was set.
    QCOMPARE(speakers->counts[0], std::optional<int>(2));
    QVERIFY(log_lines(*app).contains("Pembicara: 2, ditentukan pengguna"));

    // The cause as the engine tells it names a file and a checksum. The box must show a plain
    // sentence in its place.
    speakers->model_error = "voice_encoder.bin: sha256 0000";
    app->speaker_var.set("Otomatis");
    app->start_button->click();
    wait_idle();
    QCOMPARE(speakers->counts.back(), std::optional<int>());
    // A second success box, not an error box: labels that cannot be made do not cost the user the
    // document.
    QCOMPARE(boxes.infos.size(), 2);
    QVERIFY2(boxes.infos[1].endsWith("\n\nLabel pembicara tidak dibuat: Model pengenal suara rusak."),
             qPrintable(boxes.infos[1]));
  }

  void failingRun() {
    speech->transcribe_error = "Invalid data found when processing input";
    fill_valid_file_run();
    app->start_button->click();
    wait_idle();
    QCOMPARE(app->status_var.get(), QString("Proses gagal."));
    const QStringList lines = log_lines(*app);
    QVERIFY(lines.contains("GALAT: Invalid data found when processing input"));
    // The details say what really failed: the stage reached, the kind of error, its words.
    const qsizetype details = lines.indexOf("Rincian kegagalan:");
    QVERIFY(details >= 0);
    // Takes everything after the heading, so these three lines must also be the last of the log;
    // anything written after them would fail the comparison.
    QCOMPARE(lines.mid(details + 1),
             (QStringList{"  tahap: Mentranskripsikan audio... 0%", "  jenis galat: std::runtime_error",
                          "  pesan: Invalid data found when processing input"}));
    QCOMPARE(
        boxes.errors,
        QStringList{
            "Proses gagal:\n\nInvalid data found when processing input\n\nPeriksa bagian Log Proses untuk rincian."});
    QVERIFY(!app->open_button->isEnabled());
  }

  void cancelledRun() {
    start_run_held_in_first_segment();
    app->cancel_button->click();
    // Checked without waiting: the click itself changes the status, writes the log line and turns
    // the button off, while the worker may not have noticed yet. The final words come once it has
    // stopped.
    QCOMPARE(app->status_var.get(), QString("Membatalkan proses..."));
    QVERIFY(log_lines(*app).contains("Permintaan pembatalan diterima."));
    QVERIFY(!app->cancel_button->isEnabled());
    wait_idle();
    QCOMPARE(app->status_var.get(), QString("Proses dibatalkan oleh pengguna."));
    QCOMPARE(log_lines(*app).last(), QString("Proses dibatalkan oleh pengguna."));
    QVERIFY(app->start_button->isEnabled());
    QVERIFY(!app->open_button->isEnabled());
    // Stopping was the user's own choice, so the run ends with a line in the log and a status, and
    // without a box to click away.
    QVERIFY(boxes.errors.isEmpty() && boxes.infos.isEmpty());
  }

  void closeDuringRun() {
    // Keeps the flag readable after the window has closed. It is taken before the start, so the
    // run has to use this same flag object and not a new one.
    const CancelFlagPtr flag = app->cancel_event;
    start_run_held_in_first_segment();
    boxes.answer = false;
    app->close();
    QCOMPARE(boxes.questions, QStringList{"Proses masih berjalan. Tutup aplikasi dan batalkan proses?"});
    QVERIFY(app->isVisible());
    QVERIFY(!flag->is_set());
    boxes.answer = true;
    app->close();
    QVERIFY(!app->isVisible());
    QVERIFY(flag->is_set());
    // The window goes while the worker still finishes: nothing may reach it afterwards, and the
    // worker, freed by the cancel, ends on its own.
    app.reset();
    // Leaves time for a late message from the worker to arrive after the window is gone. If one
    // still went to the destroyed window, it would show here as a crash.
    QTest::qWait(200);
    // The counts of scripted models and engines that still exist. Both at zero shows that the
    // worker has come to its end and released them without the window's help.
    QTRY_VERIFY_WITH_TIMEOUT(speech->models_alive == 0 && speech->engines_alive == 0, 10000);
  }

  void closeWhenIdleAsksNothing() {
    app->close();
    QVERIFY(boxes.questions.isEmpty());
    QVERIFY(!app->isVisible());
  }

  void pasteTrimsAndRefusesNonText() {
    QApplication::clipboard()->setText(" \n https://contoh.id/v?x=1 \t\n");
    app->paste_button->click();
    QCOMPARE(app->url_var.get(), QString("https://contoh.id/v?x=1"));
    // Not deleted here: the clipboard takes over the object in setMimeData.
    auto* image = new QMimeData;
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QApplication::clipboard()->setMimeData(image);
    app->paste_button->click();
    QCOMPARE(boxes.warnings, QStringList{"Clipboard tidak berisi teks yang dapat ditempel."});
    // A refused paste leaves the earlier link in place instead of emptying the field.
    QCOMPARE(app->url_var.get(), QString("https://contoh.id/v?x=1"));
  }

  void choosersChangeOnlyOnAnAnswer() {
    QString given_start;
    // An empty string is what the chooser returns when the user cancels it. The field must then
    // keep its text.
    app->folder_dialog = [&](QWidget*, const QString&, const QString& start) {
      given_start = start;
      return QString();
    };
    // The folder does not exist, and it is still handed on as the place to start; output folders
    // need not be there before a run.
    app->output_var.set("/belum/ada");
    app->choose_output();
    QCOMPARE(given_start, QString("/belum/ada"));
    QCOMPARE(app->output_var.get(), QString("/belum/ada"));
    QString filter;
    app->open_file_dialog = [&](QWidget*, const QString&, const QString&, const QString& f) {
      filter = f;
      return QString("/video/a.mkv");
    };
    app->choose_file();
    QCOMPARE(app->file_var.get(), QString("/video/a.mkv"));
    QVERIFY(filter.startsWith("Video dan audio ("));
  }

  // The whole road from the window with the real engine and the small model.
  void realLocalFileRunFromTheWindow() {
    // The window from init is built on the scripted engines. It goes first, and its successor gets
    // no engines passed in, so it uses the program's own.
    app.reset();
    app = std::make_unique<VideoTranscriptApp>(boxes.make());
    app->show();
    const auto video = make_speech_mp4(dir->path(), kSpokenSentence, "pidato.mp4");
    app->findChild<QRadioButton*>("file_radio")->click();
    app->file_var.set(QString::fromStdString(video.string()));
    app->output_var.set(QString::fromStdString((dir->path() / "hasil").string()));
    app->model_var.set(QString::fromStdString(small_model_path()));
    app->device_var.set("CPU");
    app->start_button->click();
    // Two minutes instead of the 20 s of wait_idle, because real speech recognition on the CPU
    // takes much longer than the script.
    QTRY_VERIFY_WITH_TIMEOUT(!app->worker_alive() && app->start_button->isEnabled(), 120000);
    QCOMPARE(app->status_var.get(), QString("Selesai — pidato.docx"));
    QVERIFY(QFileInfo::exists(QString::fromStdString((dir->path() / "hasil" / "pidato.docx").string())));
    QCOMPARE(boxes.infos.size(), 1);
    QVERIFY(boxes.infos[0].contains("Bahasa: Bahasa Inggris"));
    QVERIFY(app->open_button->isEnabled());
  }

  // A model that must be fetched first: the window tells the fetch as it goes.
  void modelFetchShownInTheWindow() {
    TempDir cache;
    ModelHub hub(cache.path());
    app.reset();
    app = std::make_unique<VideoTranscriptApp>(boxes.make());
    app->show();
    QStringList statuses;
    // Collected as they come, because the percentages have long been replaced by the final status
    // when the run is over.
    app->status_var.observe([&statuses](const QString& status) { statuses << status; });
    const auto speech = make_speech_wav(dir->path(), kIndonesianSpeech, "rapat.wav", "id");
    app->findChild<QRadioButton*>("file_radio")->click();
    app->file_var.set(QString::fromStdString(speech.string()));
    app->output_var.set(QString::fromStdString((dir->path() / "hasil").string()));
    app->model_var.set("base");
    app->language_var.set("Bahasa Indonesia");
    app->device_var.set("CPU");
    app->start_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!app->worker_alive() && app->start_button->isEnabled(), 300000);
    QCOMPARE(app->status_var.get(), QString("Selesai — rapat.docx"));
    const QStringList fetching = statuses.filter(QRegularExpression("^Mengunduh model Whisper 'base'\\.\\.\\. \\d+%$"));
    QVERIFY2(!fetching.isEmpty(), qPrintable(statuses.join(" | ")));
    QCOMPARE(fetching.last(), QString("Mengunduh model Whisper 'base'... 100%"));
    // Loading is announced first and the fetch after it: that the model is missing turns up while
    // it is being loaded. Swapping the two texts would fail here.
    QVERIFY(statuses.indexOf("Memuat model Whisper 'base'...") < statuses.indexOf(fetching.first()));
    const QStringList log = log_lines(*app);
    QVERIFY(log.contains("Mengunduh model Whisper 'base' (148 MB)..."));
    QVERIFY(log.contains("Model Whisper 'base' siap."));
  }

  // The sidebar's extractor rows: the versions in use, an update from the (loopback) package index
  // with its progress in the window, and the way back.
  void extractorUpdatedAndRestoredFromTheWindow() {
    TempDir data;
    PackageIndex index(PackageIndex::Holds::newer);
    use_test_index(data.path(), index.url());
    app.reset();
    app = std::make_unique<VideoTranscriptApp>(boxes.make());
    app->show();
    // The versions are found out after the window has appeared. Reading the text earlier would
    // keep an unfinished one for the comparison at the end of the test.
    QTRY_VERIFY_WITH_TIMEOUT(app->extractor_var.get().contains(", deno "), 20000);
    const QString installed = app->extractor_var.get();
    QVERIFY(!app->restore_extractor_button->isEnabled());
    QStringList statuses;
    app->status_var.observe([&statuses](const QString& status) { statuses << status; });

    app->update_extractor_button->click();
    // An update takes the same two buttons as a run: no run can be started while it goes on, and
    // Batalkan applies to it.
    QVERIFY(!app->start_button->isEnabled() && app->cancel_button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(app->start_button->isEnabled(), 60000);
    QCOMPARE(boxes.infos.size(), 1);
    QCOMPARE(boxes.infos[0],
             QString("Pengekstrak video diperbarui ke yt-dlp 2099.1.1. Versi baru dipakai mulai proses berikutnya."));
    QVERIFY2(statuses.contains("Mengunduh pembaruan pengekstrak video... 100%"), qPrintable(statuses.join(" | ")));
    // Polled again, because the row is read anew after the update and may still show the old
    // version when the start button is back.
    QTRY_VERIFY_WITH_TIMEOUT(app->extractor_var.get().startsWith("Pengekstrak: yt-dlp 2099.1.1, deno "), 20000);
    QVERIFY(app->extractor_var.get().endsWith(" (diperbarui)"));
    QTRY_VERIFY(app->restore_extractor_button->isEnabled());
    // Drops the 13 characters of "Pengekstrak: " at the front and the 13 of " (diperbarui)" at the
    // end, which leaves the bare versions as the log line gives them.
    QVERIFY(log_lines(*app).contains("Pengekstrak baru: " + app->extractor_var.get().mid(13).chopped(13)));
    QVERIFY(app->grab().save(QString(SERINOTA_BUILD_DIR) + "/serinota-extractor-updated.png"));

    app->restore_extractor_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(app->start_button->isEnabled() && boxes.infos.size() == 2, 30000);
    // After going back, the row must read exactly as it did before the update, without the note
    // that it was updated.
    QTRY_COMPARE_WITH_TIMEOUT(app->extractor_var.get(), installed, 20000);
    QVERIFY(!app->restore_extractor_button->isEnabled());
    QVERIFY(boxes.errors.isEmpty());
    // Taken back, because the folder in `data` is deleted when this test ends and a later window
    // must not look there.
    unsetenv("XDG_DATA_HOME");
  }

  // GPU support from the settings tab: a question with the size, the download's megabytes on the
  // status line, Batalkan, then the download whole, and the removal, each told in the button.
  void gpuSupportFromTheWindow() {
    TempDir data;
    const std::filesystem::path wheels = std::filesystem::path(SERINOTA_TEST_VENV) / "serinota-test-wheels-gpu";
    // The second argument is what tells this index from `fast` below, which serves the same
    // wheels: here the download must last long enough for its progress to be seen and for the
    // cancel to meet it.
    PackageIndex slow(wheels, 20'000'000);
    use_test_index(data.path(), slow.url());
    app.reset();
    QStringList statuses;

    // Emptied so that the counts of questions and boxes below start from zero.
    boxes = Boxes();
    app = std::make_unique<VideoTranscriptApp>(boxes.make());
    app->show();
    QCOMPARE(app->gpu_support_button->text(), QString("Unduh dukungan GPU NVIDIA"));
    app->status_var.observe([&statuses](const QString& status) { statuses << status; });
    boxes.answer = false;
    app->gpu_support_button->click();
    QCOMPARE(boxes.questions.size(), 1);
    QVERIFY2(boxes.questions[0].contains("(sekitar 580 MB)"), qPrintable(boxes.questions[0]));
    QVERIFY(app->start_button->isEnabled());  // declined: nothing started
    boxes.answer = true;

    app->gpu_support_button->click();
    QVERIFY(!app->start_button->isEnabled() && !app->gpu_support_button->isEnabled());
    // The first report may be of 0 MB, at the span's very start: wait for bytes that came.
    const QRegularExpression megabytes("^Mengunduh dukungan GPU NVIDIA\\.\\.\\. [1-9]\\d* dari 581 MB$");
    QTRY_VERIFY_WITH_TIMEOUT(!statuses.filter(megabytes).isEmpty(), 30000);
    // Read while bytes are arriving and checked after the cancel, so it shows that the bar had
    // moved and not just the text beside it.
    const double shown = app->progress_var.get();
    app->cancel_button->click();
    // Five seconds at most: the cancel has to break off the download, not wait until it has come
    // in whole.
    QTRY_VERIFY_WITH_TIMEOUT(app->start_button->isEnabled(), 5000);
    QCOMPARE(app->status_var.get(), QString("Pengunduhan dukungan GPU NVIDIA dibatalkan; tidak ada yang diubah."));
    QVERIFY(shown > 0.05);
    QCOMPARE(app->gpu_support_button->text(), QString("Unduh dukungan GPU NVIDIA"));
    QVERIFY(!gpu_support_status().installed);

    PackageIndex fast(wheels);
    // The next download reads the index from the environment when it starts, so the same window
    // now fetches from the other one.
    setenv("PIP_INDEX_URL", fast.url().c_str(), 1);
    app->gpu_support_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(app->start_button->isEnabled(), 120000);
    QVERIFY2(boxes.errors.isEmpty(), qPrintable(boxes.errors.join(" | ")));
    QCOMPARE(boxes.infos.size(), 1);
    QVERIFY2(boxes.infos[0].startsWith("Dukungan GPU NVIDIA terpasang (cuBLAS 12.9.3.13, "),
             qPrintable(boxes.infos[0]));
    QCOMPARE(app->gpu_support_button->text(), QString("Hapus dukungan GPU NVIDIA"));
    QVERIFY(gpu_support_status().installed);

    app->gpu_support_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(app->start_button->isEnabled() && boxes.infos.size() == 2, 30000);
    QCOMPARE(app->gpu_support_button->text(), QString("Unduh dukungan GPU NVIDIA"));
    QVERIFY(!gpu_support_status().installed);
    // One question was declined, one led to the cancelled download and one to the complete one.
    QCOMPARE(boxes.questions.size(), 3);  // the removal asks nothing
    unsetenv("XDG_DATA_HOME");
  }

  void wordCountFormatting() {
    // A comma stands before each group of three digits, counted from the right: 999 has none, 1234
    // has one and 1234567 has two.
    QCOMPARE(format_count(0), QString("0"));
    QCOMPARE(format_count(999), QString("999"));
    QCOMPARE(format_count(1234), QString("1,234"));
    QCOMPARE(format_count(1234567), QString("1,234,567"));
  }

  // Every label shows all of its text, the explanatory texts wrap where they should, and the
  // panels of the main area never cover each other: in both appearances, at the smallest and
  // the starting size, on every tab. Screenshots of each case go to the build folder.
  void layoutAndScreenshots() {
    const QStringList tab_names = {"sumber", "pengaturan", "ai"};
    for (const QSize size : {QSize(1050, 720), QSize(1180, 800)}) {
      for (const QString mode : {"Light", "Dark"}) {
        app->findChild<QComboBox*>("appearance_menu")->setCurrentText(mode);
        app->resize(size);
        for (int tab = 0; tab < 3; ++tab) {
          app->tabs->setCurrentIndex(tab);
          QApplication::processEvents();
          const QString where = QString("%1x%2 %3 tab %4").arg(size.width()).arg(size.height()).arg(mode).arg(tab);
          // Guards the checks that follow: if the window refused the size, for example because of
          // a greater minimum, they would be made at another size than `where` names.
          QCOMPARE(app->size(), size);
          for (QLabel* label : app->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            QVERIFY2(cut_text(label).isEmpty(), qPrintable(where + ": " + cut_text(label)));
            // A label whose maximum width was left at Qt's default has no stated width at which it
            // should wrap, so there is nothing to compare.
            if (!label->wordWrap() || label->maximumWidth() >= QWIDGETSIZE_MAX) continue;
            // Wrapped at the stated width, or at the whole width of its panel where that is narrower.
            QWidget* card = label->parentWidget();  // the panel it stands in, past any holder
            while (card->property("panel").toString().isEmpty()) card = card->parentWidget();
            // With a maximum width of 700, a label in a panel whose inner width is 928 must be 700
            // wide, because 928 - 28 = 900 is more; at an inner width of 628 it must be 600.
            const int panel = card->contentsRect().width() - 28;
            QVERIFY2(label->width() == std::min(label->maximumWidth(), panel),
                     qPrintable(where + QString(": wraps at %1, panel %2").arg(label->width()).arg(panel)));
          }
          QList<QWidget*> panels;
          for (const char* name : {"header", "tabs", "action_holder", "log_frame"})
            panels << app->findChild<QWidget*>(name);
          // Each pair is compared once. geometry() is relative to the parent, so the comparison
          // holds as long as the four panels share one.
          for (int a = 0; a < panels.size(); ++a)
            for (int b = a + 1; b < panels.size(); ++b)
              QVERIFY2(!panels[a]->geometry().intersects(panels[b]->geometry()),
                       qPrintable(where + ": " + panels[a]->objectName() + " covers " + panels[b]->objectName()));
          const QColor window = QApplication::palette().color(QPalette::Window);
          // The window colour must be dark in "Dark" and light in "Light", which shows that the
          // choice reached the application's palette and not just the list.
          QCOMPARE(window.lightness() < 128, mode == "Dark");
          const QString file = QString("%1/serinota-%2-%3-%4x%5.png")
                                   .arg(SERINOTA_BUILD_DIR, mode.toLower(), tab_names[tab])
                                   .arg(size.width())
                                   .arg(size.height());
          QVERIFY(app->grab().save(file));
        }
      }
    }
    app->tabs->setCurrentIndex(0);
    app->findChild<QComboBox*>("appearance_menu")->setCurrentText("System");
  }

  // "Greyed" is visible at a glance: fields and buttons that are off differ from those that are on.
  void disabledInputsLookDisabled() {
    app->resize(1180, 800);
    app->tabs->setCurrentIndex(0);
    auto background = [](QWidget* widget) {  // a point inside the border, clear of any text
      return widget->grab().toImage().pixelColor(widget->width() - 8, widget->height() / 2);
    };
    for (const QString mode : {"Light", "Dark"}) {
      app->findChild<QComboBox*>("appearance_menu")->setCurrentText(mode);
      QApplication::processEvents();
      const QPalette palette = QApplication::palette();
      // Lightness runs from 0 to 255, here and in the checks below, so 60 is almost a quarter of
      // the whole range.
      const int text_contrast = std::abs(palette.color(QPalette::Active, QPalette::Text).lightness() -
                                         palette.color(QPalette::Disabled, QPalette::Text).lightness());
      QVERIFY2(text_contrast >= 60, qPrintable(mode));
      // With a link as the source, the link's field and button are on and the file's are off, so
      // both states of each kind of control can be compared side by side without switching
      // anything.
      QVERIFY(app->url_entry->isEnabled() && !app->file_entry->isEnabled());
      const int field = std::abs(background(app->url_entry).lightness() - background(app->file_entry).lightness());
      QVERIFY2(field >= 15, qPrintable(mode + QString(": fields differ by %1").arg(field)));
      // An accent button that is off is greyer and no brighter than one that is on.
      const QColor on = background(app->paste_button), off = background(app->file_button);
      // Less than half as colourful as the button that is on, so the difference does not rest on
      // brightness alone.
      QVERIFY2(off.hslSaturation() < on.hslSaturation() / 2, qPrintable(mode));
      if (mode == "Dark") QVERIFY(off.lightness() <= on.lightness() + 10);
      // Unselected radio buttons stay visible against their panel.
      QRadioButton* file_radio = app->findChild<QRadioButton*>("file_radio");
      const QImage radio = file_radio->grab().toImage();
      // A pixel near the top right corner stands for the panel, away from the round mark at the
      // left.
      const QColor panel = radio.pixelColor(radio.width() - 2, 1);
      // They start at the opposite ends of the scale, so the first pixel read replaces both.
      int darkest = 255, brightest = 0;
      for (int x = 0; x < 20 && x < radio.width(); ++x)
        for (int y = 0; y < radio.height(); ++y) {
          darkest = std::min(darkest, radio.pixelColor(x, y).lightness());
          brightest = std::max(brightest, radio.pixelColor(x, y).lightness());
        }
      // A ring darker than the panel will do as well as a brighter one, so the same check serves
      // both appearances.
      QVERIFY2(std::max(std::abs(darkest - panel.lightness()), std::abs(brightest - panel.lightness())) >= 40,
               qPrintable(mode + ": the unselected radio button is hard to see"));
    }
    app->findChild<QComboBox*>("appearance_menu")->setCurrentText("System");
  }

  // Every enabled button's text reads well on its face in both appearances (4.5 : 1), and an
  // enabled face never looks like a disabled one ("Batalkan" was grey in both states).
  void buttonsReadWellAndLookEnabledWhenEnabled() {
    app->resize(1180, 800);
    for (const QString mode : {"Light", "Dark"}) {
      app->findChild<QComboBox*>("appearance_menu")->setCurrentText(mode);
      QApplication::processEvents();
      for (QPushButton* button : {app->start_button, app->cancel_button, app->open_button}) {
        // Cancel and open are off in an idle window, so they are switched by hand to be seen in
        // both states. The state found here is put back after the two pictures.
        const bool was = button->isEnabled();
        const QString where = mode + " " + button->objectName();
        button->setEnabled(true);
        const QImage on = button->grab().toImage();
        // Four pixels are left out on each side, so that the border and the rounded corners are
        // not taken for the face or the ink.
        const auto [face, ink] = background_and_ink(on, on.rect().adjusted(4, 4, -4, -4));
        QVERIFY2(contrast(face, ink) >= 4.5, qPrintable(where + QString(": %1 : 1").arg(contrast(face, ink))));
        button->setEnabled(false);
        const QImage off = button->grab().toImage();
        const QColor off_face = background_and_ink(off, off.rect().adjusted(4, 4, -4, -4)).first;
        // Either lightness and hue together differ by 20, or the enabled face is more saturated by
        // 40. Qt gives a pure grey the hue -1, so a coloured face against a grey one can pass by
        // its hue alone.
        QVERIFY2(std::abs(face.lightness() - off_face.lightness()) + std::abs(face.hue() - off_face.hue()) >= 20 ||
                     face.hslSaturation() - off_face.hslSaturation() >= 40,
                 qPrintable(where + ": enabled and disabled look alike"));
        button->setEnabled(was);
      }
    }
    app->findChild<QComboBox*>("appearance_menu")->setCurrentText("System");
  }

  // A check box or radio button keeps its size and its whole text when it gets the keyboard.
  void keyboardOutlineCutsNoText() {
    app->resize(1180, 800);
    for (int tab = 0; tab < app->tabs->count(); ++tab) {
      app->tabs->setCurrentIndex(tab);
      QApplication::processEvents();
      // A list of the check boxes and radio buttons on this tab. Within this test the name hides
      // the recorder of message boxes.
      QList<QAbstractButton*> boxes;
      for (QCheckBox* box : app->tabs->widget(tab)->findChildren<QCheckBox*>()) boxes.push_back(box);
      for (QRadioButton* radio : app->tabs->widget(tab)->findChildren<QRadioButton*>()) boxes.push_back(radio);
      for (QAbstractButton* box : boxes) {
        if (!box->isVisible()) continue;
        box->clearFocus();
        QApplication::processEvents();
        // The size wished for without the keyboard. If the outline were a thicker border, the size
        // with the keyboard would be greater, and the text would no longer fit into the width that
        // the layout has given.
        const QSize plain = box->sizeHint();
        box->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QVERIFY2(box->sizeHint() == plain, qPrintable(box->text() + ": another size with the keyboard"));
        QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->text() + ": its text is cut"));
      }
    }
    app->tabs->setCurrentIndex(0);
  }

  // On a page that scrolls, the wheel over a drop-down that does not have the keyboard scrolls
  // the page and leaves the choice alone; with the keyboard on the list, the wheel chooses.
  void wheelOverAListScrollsThePage() {
    QApplication::setActiveWindow(app.get());
    QVERIFY(QTest::qWaitForWindowActive(app.get()));
    // Lifts the window's own minimum, which would otherwise keep it too tall for the settings page
    // to need its scroll bar.
    app->setMinimumSize(0, 0);
    app->resize(1050, 560);
    app->tabs->setCurrentIndex(1);
    QApplication::processEvents();
    auto* page = static_cast<QScrollArea*>(app->tabs->widget(1))->verticalScrollBar();
    // The rest depends on this: on a page that has no room to scroll, the wheel could not show
    // where it went.
    QVERIFY(page->maximum() > 0);
    auto* model = app->findChild<QComboBox*>("model_menu");
    const auto wheel_down = [model] {
      const QPointF at(model->width() / 2.0, model->height() / 2.0);
      // An angle of -120 is one notch of a common mouse wheel, turned towards the user.
      QWheelEvent event(at, model->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // As from the mouse: only then does it go on to the page (sendEvent would make it the program's own).
      QSpontaneKeyEvent::setSpontaneous(&event);
      qApp->notify(model, &event);
      QApplication::processEvents();
    };
    app->url_entry->setFocus();
    wheel_down();
    QCOMPARE(app->model_var.get(), QString("small"));
    QVERIFY(page->value() > 0);
    model->setFocus();
    wheel_down();
    // One notch moves the choice one entry down the list, from small to medium.
    QCOMPARE(app->model_var.get(), QString("medium"));
  }

  void apiKeyIsMaskedWithBullets() {
    app->api_key_var.set("sk-abc");
    // One bullet for each of the six characters of "sk-abc". displayText is what the screen shows,
    // while the variable still holds the key itself.
    QCOMPARE(app->api_key_entry->displayText(), QString(6, QChar(0x2022)));
  }

  // The toolkit's boxes and choosers speak Indonesian too.
  void boxesAndChoosersInIndonesian() {
    QStringList seen;
    // A modal box blocks its caller until it is closed, so the answer has to be queued before the
    // box opens. The timer then fires in the box's own event loop, notes the text of each button
    // and presses the one asked for.
    auto answer_next_box = [&seen](const QString& press) {
      QTimer::singleShot(0, [&seen, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton* button : box->buttons()) {
          seen << button->text();
          if (button->text() == press) button->click();
        }
      });
    };
    const MessageBoxes standard = MessageBoxes::standard();
    answer_next_box("Tidak");
    QVERIFY(!standard.ask_yes_no(app.get(), "Serinota", "Tutup?"));
    answer_next_box("OK");
    standard.warning(app.get(), "Serinota", "Periksa isian.");
    // Sorted, because the order of the buttons in a box depends on the platform's style. The three
    // texts come from both boxes together.
    seen.sort();
    QCOMPARE(seen, QStringList({"OK", "Tidak", "Ya"}));

    QStringList labels;
    // Queued before choose_file for the same reason as above. Rejecting the dialog ends it without
    // a choice once the labels are read.
    QTimer::singleShot(0, [&labels] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      for (auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType, QFileDialog::Accept,
                         QFileDialog::Reject})
        labels << dialog->labelText(label);
      dialog->reject();
    });
    app->choose_file();
    QCOMPARE(labels, QStringList({"Lihat di:", "Nama file:", "Jenis file:", "Buka", "Batal"}));
    // The column headings of the file list belong to another part of the toolkit than the dialog's
    // labels, so one of them is looked up on its own.
    QCOMPARE(QCoreApplication::translate("QFileSystemModel", "Date Modified"), QString("Tanggal diubah"));
  }

  // A media file dropped on the window fills "Video lokal"; a link fills "Tautan video".
  void dropsFillTheSource() {
    const QString media = video();
    // The caller keeps the data, which has to live until both events are handled. The result tells
    // whether the window took the drop itself, not the drag before it.
    auto drop = [this](QMimeData* data) {  // as a real drag does: enter, then drop
      QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(app.get(), &enter);
      QDropEvent event(QPointF(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(app.get(), &event);
      return event.isAccepted();
    };
    // The object belongs to the caller, and the uses below put it into a unique_ptr at once.
    auto files = [](const QString& path) {
      auto* data = new QMimeData;
      data->setUrls({QUrl::fromLocalFile(path)});
      return data;
    };
    std::unique_ptr<QMimeData> media_data(files(media));
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, media_data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app.get(), &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(drop(media_data.get()));
    QCOMPARE(app->source_type.get(), QString("file"));
    QCOMPARE(app->file_var.get(), media);
    QVERIFY(app->file_entry->isEnabled() && !app->url_entry->isEnabled());

    auto link = std::make_unique<QMimeData>();
    link->setText("  https://contoh.id/watch?v=1 ");
    QVERIFY(drop(link.get()));
    QCOMPARE(app->source_type.get(), QString("url"));
    QCOMPARE(app->url_var.get(), QString("https://contoh.id/watch?v=1"));
    QCOMPARE(app->file_var.get(), media);  // nothing else changes
    QVERIFY(app->url_entry->isEnabled());

    // Not ours: plain text is no drop at all; a text file or a folder is refused with the reason.
    auto words = std::make_unique<QMimeData>();
    words->setText("bukan tautan");
    QDragEnterEvent ignored(QPoint(50, 50), Qt::CopyAction, words.get(), Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand, so that an event found accepted afterwards can owe it to the window alone.
    ignored.setAccepted(false);
    QApplication::sendEvent(app.get(), &ignored);
    QVERIFY(!ignored.isAccepted());
    write_bytes(*dir / "catatan.txt", "x");
    std::filesystem::create_directories(*dir / "rekaman lama");
    for (const char* name : {"catatan.txt", "rekaman lama"}) {
      std::unique_ptr<QMimeData> data(files(QString::fromStdString((*dir / name).string())));
      // The result is not looked at, because a refusal shows in the status line with its reason;
      // the highlight must be gone as well.
      drop(data.get());
      QCOMPARE(app->status_var.get(), QString(name) + " bukan file video atau audio yang dikenal.");
      QVERIFY(!app->findChild<QWidget*>("main")->property("dropping").toBool());
    }
    // The link and the file chosen before are still in place, so a refused drop costs the user
    // nothing.
    QCOMPARE(app->source_type.get(), QString("url"));
    QCOMPARE(app->url_var.get(), QString("https://contoh.id/watch?v=1"));
    QCOMPARE(app->file_var.get(), media);
  }

  // Every kind of file the engine reads is taken by a drop, in any case of its extension; the
  // chooser's "Semua file" shows a name without an extension; the hint names the common formats.
  void everyMediaFileIsTaken() {
    for (const MediaExtension& extension : MEDIA_EXTENSIONS) {
      // As the table writes the extension, and once more in capitals. The length is passed along,
      // so the name need not end in a zero byte.
      for (const QString& suffix : {QString::fromUtf8(extension.name.data(), extension.name.size()),
                                    QString::fromUtf8(extension.name.data(), extension.name.size()).toUpper()}) {
        const auto path = *dir / ("rekaman." + suffix.toStdString());
        write_bytes(path, "x");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(app.get(), &enter);
        QVERIFY2(app->findChild<QWidget*>("main")->property("dropping").toBool(), qPrintable(suffix));
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(app.get(), &event);
        // Each round has a path of its own, so a drop that was refused would leave the path of the
        // round before and fail here. On a new format in the table the loop needs no change.
        QCOMPARE(app->file_var.get(), QString::fromStdString(path.string()));
      }
    }

    QString filter;
    app->open_file_dialog = [&](QWidget*, const QString&, const QString&, const QString& f) {
      filter = f;
      return QString();
    };
    app->choose_file();
    // Qt separates the entries of a filter string with two semicolons.
    const QStringList filters = filter.split(";;");
    QCOMPARE(filters.size(), 2);
    QCOMPARE(filters[0],
             QString("Video dan audio (*.mp4 *.mkv *.mov *.avi *.webm *.m4v *.m4a *.mp3 *.wav *.flac *.ogg)"));
    QVERIFY(filters[1].startsWith("Semua file ("));
    write_bytes(*dir / "rekaman", "x");  // a recorder's name without an extension
    // Drops the 12 characters of "Semua file (" and the closing bracket, which leaves the
    // patterns. They are then tried on a real folder, since what matters is whether they match a
    // name without a dot and not how they are written.
    const QString every = filters[1].mid(12).chopped(1);
    QVERIFY2(
        QDir(QString::fromStdString(dir->path().string())).entryList(every.split(' '), QDir::Files).contains("rekaman"),
        qPrintable(every));

    QCOMPARE(app->file_entry->placeholderText(), QString("Pilih MP4, MKV, MOV, AVI, WEBM, M4A, MP3, atau WAV"));
  }

#ifndef _WIN32
  // A Linux name that is not UTF-8 has no faithful text; the drop's link keeps its bytes, and
  // the run opens exactly that file.
  void droppedNameThatIsNotUtf8ReachesTheEngine() {
    // The bytes FF and FE occur in no valid UTF-8 text, so this name cannot pass through a QString
    // and come back the same.
    const std::string name = "rapat\xff\xfe lama.mp4";
    const std::filesystem::path file = dir->path() / name;
    write_bytes(file, "x");
    QByteArray link = "file://";  // as a file manager sends it: every byte of the name percent-encoded
    // Letters, digits, slashes and dots stay, and each other byte becomes a percent sign and two
    // hex digits: FF gives %FF and the space %20. The justification keeps two digits for bytes
    // below 16.
    for (unsigned char c : file.string())
      link += std::isalnum(c) || c == '/' || c == '.'
                  ? QByteArray(1, static_cast<char>(c))
                  : "%" + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
    QMimeData data;
    data.setUrls({QUrl::fromEncoded(link)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app.get(), &event);
    QVERIFY(event.isAccepted());
    QCOMPARE(app->source_type.get(), QString("file"));
    // Each unreadable byte shows as U+FFFD, so the text in the field no longer leads back to the
    // file. The options below must still carry the original bytes.
    QVERIFY(app->file_var.get().endsWith(QString::fromUtf8("rapat\uFFFD\uFFFD lama.mp4")));
    app->output_var.set(QString::fromStdString((dir->path() / "keluaran").string()));
    QCOMPARE(AppTestAccess::collect_options(*app).source_value, file.string());
    app->start_button->click();
    wait_idle();
    // The engine was asked for one file, under its name byte for byte.
    QCOMPARE(speech->paths, std::vector<std::string>{file.string()});
    QCOMPARE(boxes.errors, QStringList());

    // Typed over, the field's text counts again.
    app->file_var.set(app->file_var.get().chopped(4) + ".mkv");
    // The bytes kept from the drop must not outlive an edit of the field. What counts now is the
    // text, which names no existing file, so the options are refused.
    QVERIFY_THROWS_EXCEPTION(ValidationError, AppTestAccess::collect_options(*app));
  }
#endif
};

}  // namespace serinota

// Supplies a main function with the QApplication that widgets need, and runs the slots of the
// class. The moc file is included because Q_OBJECT stands in a source file here and not in a
// header.
QTEST_MAIN(serinota::AppTest)
#include "app_test.moc"
