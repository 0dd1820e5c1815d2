#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QIcon>
#include <QMoveEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QWindow>
#include <QStyledItemDelegate>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QStyleHints>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app.h"
#include "indonesian_texts.h"
#include "input_tab_view.h"
#include "log_box.h"
#include "theme.h"
#include "widget_helpers.h"

// The window's pictures live in a static library, whose resources are registered by hand, once.
static void register_window_resources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(window);
    return true;
  }();
  (void)registered;
}

namespace serinota {
namespace {

// The header's two lines, which also name and describe the tab view below them to a screen reader.
constexpr const char* kHeading = "Ekstraksi Teks Video ke DOCX";
constexpr const char* kHeadingLine = "Pilih sumber video, atur kualitas transkripsi, lalu mulai proses.";

}  // namespace

namespace {

// A message box with Indonesian buttons; returns whether the first (accepting) button was chosen.
bool show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool question) {
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  QPushButton* accept =
      box.addButton(question ? "Ya" : "OK", question ? QMessageBox::YesRole : QMessageBox::AcceptRole);
  if (question) box.setEscapeButton(box.addButton("Tidak", QMessageBox::NoRole));
  box.setDefaultButton(accept);
  box.exec();
  return box.clickedButton() == accept;
}

}  // namespace

MessageBoxes MessageBoxes::standard() {
  MessageBoxes boxes;
  boxes.warning = [](QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text, false);
  };
  boxes.error = [](QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text, false);
  };
  boxes.information = [](QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text, false);
  };
  boxes.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
    return show_box(parent, QMessageBox::Question, title, text, true);
  };
  return boxes;
}

// The Part's sizes where the screen holds them; never more than the screen's free area.
WindowSizes fit_window(QSize available) {
  const QSize wanted(1180, 800), least(1050, 720);
  if (available.isEmpty()) return {wanted, least};  // no screen known
  return {wanted.boundedTo(available), least.boundedTo(available)};
}

QRect fit_frame(QRect outer, QRect free) {
  outer.setSize(outer.size().boundedTo(free.size()));
  outer.moveLeft(std::clamp(outer.left(), free.left(), free.left() + free.width() - outer.width()));
  outer.moveTop(std::clamp(outer.top(), free.top(), free.top() + free.height() - outer.height()));
  return outer;
}

VideoTranscriptApp::VideoTranscriptApp(MessageBoxes boxes, Engines engines)
    : boxes_(std::move(boxes)), engines_(std::move(engines)) {
  setWindowTitle(QString("%1 — v%2").arg(APP_NAME, APP_VERSION));
  const QScreen* screen = QGuiApplication::primaryScreen();
  const WindowSizes sizes = fit_window(screen ? screen->availableGeometry().size() : QSize());
  resize(sizes.size);
  setMinimumSize(sizes.minimum);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAcceptDrops(true);
  install_indonesian_texts();
  register_window_resources();
  setWindowIcon(QIcon(":/serinota/serinota." SERINOTA_IMAGE_TYPE));
  // The desktop matches the window to its menu entry (serinota.desktop) by this name.
  QGuiApplication::setDesktopFileName("serinota");
  // Resolved here, on the UI thread: a worker must not ask the application object.
  set_program_folder(utf8_path(QCoreApplication::applicationDirPath().toStdString()));

  system_palette();
  set_appearance_mode("System");

  output_var.set(QDir(QDir::homePath()).filePath("Documents/Transkrip Video").replace('/', QDir::separator()));
  api_key_var.set(qEnvironmentVariable("OPENAI_API_KEY"));

  _build_ui();
  _read_extractor_components();
  _update_source_widgets();
  _update_ai_widgets();
  _style_lists();
  _add_keyboard();

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
    if (appearance_ == "System") set_appearance_mode("System");
  });
#endif
}

VideoTranscriptApp::~VideoTranscriptApp() { run_control_.detach(); }

QLabel* VideoTranscriptApp::colored_label(const QString& text, const char* light, const char* dark) {
  auto* label = new QLabel(text);
  colored_labels_.push_back({label, {light, dark}});
  return label;
}

void VideoTranscriptApp::apply_colors() {
  const bool dark = appearance_ == "Dark" || (appearance_ == "System" && system_prefers_dark());
  const auto shade = [dark](Grays grays) { return x11_gray(dark ? grays.dark : grays.light).name(); };
  for (const ColoredLabel& c : colored_labels_) c.label->setStyleSheet(QString("color: %1;").arg(shade(c.text)));
  // Disabled as every other button is: an enabled face never looks like a disabled one.
  const Shades& theme = dark ? kDark : kLight;
  for (const ColoredButton& c : colored_buttons_)
    c.button->setStyleSheet(QString("QPushButton { background: %1; } QPushButton:hover { background: %2; } "
                                    "QPushButton:disabled { background: %3; color: %4; }")
                                .arg(shade(c.face), shade(c.hover), theme.button_off, theme.button_text_off));
}

void VideoTranscriptApp::set_appearance_mode(const QString& mode) {
  appearance_ = mode;
  const bool dark = mode == "Dark" || (mode == "System" && system_prefers_dark());
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(dark ? dark_palette() : light_palette());
  setStyleSheet(style_sheet(dark));
  apply_colors();
}

void VideoTranscriptApp::changeEvent(QEvent* event) {
  // Without a colour-scheme signal, a palette change of the platform is the best hint.
  if (event->type() == QEvent::ThemeChange && appearance_ == "System") set_appearance_mode("System");
  QWidget::changeEvent(event);
}

void VideoTranscriptApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fit_frame_to_screen();
}

void VideoTranscriptApp::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  fit_frame_to_screen();
}

// The size chosen at construction fits the client area; the frame comes on top of it and is
// known only once the window system has framed the window: at its first show on Windows, when
// the window manager has taken it under X11 (a move). Done once, so the user's own placing stays.
void VideoTranscriptApp::fit_frame_to_screen() {
  if (frame_fitted_ || !isVisible() || isMaximized() || isFullScreen() || !windowHandle() || !screen()) return;
  const QMargins frame = windowHandle()->frameMargins();
  if (frame.isNull()) return;
  frame_fitted_ = true;
  // The frame and the free area come in whole units of the window; at a scale such as 150 % each
  // may be off by a fraction of one, and the frame must still fit in the screen's whole pixels.
  const qreal ratio = devicePixelRatioF();
  const int slack = ratio == std::floor(ratio) ? 0 : 2;
  const QRect outer = fit_frame(frameGeometry(), screen()->availableGeometry().adjusted(0, 0, -slack, -slack));
  if (outer == frameGeometry()) return;
  const QSize inner = outer.size().shrunkBy(frame);
  setMinimumSize(minimumSize().boundedTo(inner));
  resize(inner);
  move(outer.topLeft());
}

void VideoTranscriptApp::_build_ui() {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);
  grid->addWidget(_build_sidebar(), 0, 0);

  main_panel_ = panel("main", "transparent");
  grid->addWidget(main_panel_, 0, 1);
  auto* area = new QGridLayout(main_panel_);
  area->setContentsMargins(22, 20, 22, 20);
  area->setVerticalSpacing(0);
  area->setColumnStretch(0, 1);
  area->setRowStretch(3, 1);
  area->addWidget(_build_header(), 0, 0);
  area->addWidget(_build_tabs(), 1, 0);
  area->addWidget(_build_action_bar(), 2, 0);
  area->addWidget(_build_log(), 3, 0);

  apply_colors();
}

QWidget* VideoTranscriptApp::_build_sidebar() {
  QFrame* sidebar = panel("sidebar", "square");
  sidebar->setFixedWidth(260);
  auto* side = new QGridLayout(sidebar);
  side->setContentsMargins(28, 0, 28, 0);
  side->setVerticalSpacing(0);
  auto add_side = [&](QWidget* widget, int row, int top, int bottom) {
    widget->setContentsMargins(0, top, 0, bottom);
    side->addWidget(widget, row, 0, Qt::AlignLeft);
  };
  add_side(make_label("SERINOTA", 27, true), 0, 34, 12);
  QLabel* intro = colored_label(
      "Ekstrak subtitle atau transkripsikan audio, bersihkan teks, lalu susun sebagai dokumen Word profesional.",
      "gray35", "gray70");
  intro->setFont(sized_font(13));
  intro->setWordWrap(true);
  intro->setFixedWidth(205);
  add_side(intro, 1, 0, 24);
  int row = 2;
  for (const char* feature : {"✓ URL YouTube, Facebook, Instagram, TikTok, dan lainnya", "✓ Upload video dari komputer",
                              "✓ Subtitle platform atau Faster-Whisper", "✓ Pembersihan teks dan DOCX A4"}) {
    QLabel* label = make_label(feature, 12);
    label->setWordWrap(true);
    label->setFixedWidth(205);
    add_side(label, row++, 5, 5);
  }
  add_side(_build_extractor_rows(), 6, 0, 0);
  side->setRowStretch(8, 1);
  auto* appearance = new QComboBox;
  appearance->setObjectName("appearance_menu");
  appearance->addItems({"System", "Light", "Dark"});
  appearance->setFixedWidth(200);
  connect(appearance, &QComboBox::currentTextChanged, this, [this](const QString& mode) { set_appearance_mode(mode); });
  // "Tampilan" and its menu share a holder: a screen reader finds a field's label only beside the
  // field, and a menu ignores its own margins, so the 12 px below it come from the holder.
  auto* appearance_holder = new QWidget;
  auto* appearance_box = new QGridLayout(appearance_holder);
  appearance_box->setContentsMargins(0, 0, 0, 12);
  appearance_box->setSpacing(0);
  QLabel* appearance_label = make_label("Tampilan", 12, true);
  appearance_label->setContentsMargins(0, 12, 0, 5);
  appearance_label->setBuddy(appearance);
  appearance_box->addWidget(appearance_label, 0, 0, Qt::AlignLeft);
  appearance_box->addWidget(appearance, 1, 0);
  add_side(appearance_holder, 9, 0, 0);
  QLabel* version = colored_label(QString("Versi %1").arg(APP_VERSION), "gray45", "gray60");
  version->setFont(sized_font(11));
  add_side(version, 11, 0, 24);
  return sidebar;
}

QWidget* VideoTranscriptApp::_build_header() {
  QFrame* header = panel("header", "transparent");
  auto* head = new QGridLayout(header);
  head->setContentsMargins(0, 0, 0, 12);
  head->setColumnStretch(0, 1);
  head->addWidget(make_label(kHeading, 25, true), 0, 0, Qt::AlignLeft);
  QLabel* subtitle = colored_label(kHeadingLine, "gray40", "gray65");
  subtitle->setFont(sized_font(13));
  subtitle->setContentsMargins(0, 3, 0, 0);
  head->addWidget(subtitle, 1, 0, Qt::AlignLeft);
  return header;
}

QWidget* VideoTranscriptApp::_build_tabs() {
  tabs = new InputTabView;
  tabs->setObjectName("tabs");
  // Named as the heading above it, which a reader hears before the tabs.
  tabs->setAccessibleName(kHeading);
  tabs->setAccessibleDescription(kHeadingLine);
  const struct {
    const char* title;
    void (VideoTranscriptApp::*build)(QWidget*);
  } pages[] = {{"Sumber Video", &VideoTranscriptApp::_build_source_tab},
               {"Pengaturan", &VideoTranscriptApp::_build_settings_tab},
               {"Penyuntingan AI", &VideoTranscriptApp::_build_ai_tab}};
  for (const auto& [title, build] : pages) (this->*build)(tabs->add_page(title));
  tabs->pages_filled();
  tabs->setCurrentIndex(0);
  return tabs;
}

QWidget* VideoTranscriptApp::_build_action_bar() {
  QFrame* action = panel("action");
  auto* bar = new QGridLayout(action);
  bar->setContentsMargins(16, 15, 16, 15);
  bar->setColumnStretch(0, 1);
  bar->setVerticalSpacing(7);
  progress_bar = new QProgressBar;
  progress_bar->setObjectName("progress_bar");
  progress_bar->setTextVisible(false);
  progress_bar->setAccessibleName("Kemajuan proses");
  bind(progress_var, progress_bar);
  progress_var.set(0.0);
  bar->addWidget(progress_bar, 0, 0, 1, 4);
  auto* status = new ElidedLabel;
  status->setObjectName("status_label");
  status->setFont(sized_font(12));
  bind(status_var, status);
  bar->addWidget(status, 1, 0);
  start_button = new QPushButton("Mulai Ekstraksi");
  start_button->setObjectName("start_button");
  start_button->setFont(sized_font(14, true));
  start_button->setFixedSize(155, 40);
  connect(start_button, &QPushButton::clicked, this, [this] { start_processing(); });
  bar->addWidget(start_button, 1, 1);
  cancel_button = new QPushButton("Batalkan");
  cancel_button->setObjectName("cancel_button");
  cancel_button->setFixedSize(100, 40);
  cancel_button->setEnabled(false);
  // White text on gray40 has 5.7 : 1, on gray30 8.5 : 1.
  colored_buttons_.push_back({cancel_button, {"gray40", "gray30"}, {"gray33", "gray38"}});
  connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_processing(); });
  bar->addWidget(cancel_button, 1, 2);
  open_button = new QPushButton("Buka Folder");
  open_button->setObjectName("open_button");
  open_button->setFixedSize(110, 40);
  open_button->setEnabled(false);
  connect(open_button, &QPushButton::clicked, this, [this] { open_output(); });
  bar->addWidget(open_button, 1, 3);
  auto* action_holder = new QWidget;
  action_holder->setObjectName("action_holder");
  auto* action_box = new QGridLayout(action_holder);
  action_box->setContentsMargins(0, 14, 0, 12);
  action_box->addWidget(action, 0, 0);
  return action_holder;
}

QWidget* VideoTranscriptApp::_build_log() {
  QFrame* log_frame = panel("log_frame");
  auto* log_grid = new QGridLayout(log_frame);
  log_grid->setContentsMargins(12, 10, 12, 12);
  log_grid->setColumnStretch(0, 1);
  log_grid->setRowStretch(1, 1);
  QLabel* title = make_label("Log Proses", 13, true);
  log_grid->addWidget(title, 0, 0, Qt::AlignLeft);
  log_text = new LogBox;
  log_text->setObjectName("log_text");
  title->setBuddy(log_text);
  QFont mono = QFontDatabase::families().contains("Consolas") ? QFont("Consolas")
                                                              : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  log_text->setFont(mono);
  log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text->setWordWrapMode(QTextOption::WordWrap);
  log_text->setPlainText("Aplikasi siap digunakan.");
  log_text->setReadOnly(true);
  log_grid->addWidget(log_text, 1, 0);
  return log_frame;
}

void VideoTranscriptApp::_style_lists() {
  // A combo box paints its list like a menu, in the box's own white text, unless its items are
  // drawn by a delegate that follows the style sheet's item rules.
  for (QComboBox* menu : findChildren<QComboBox*>()) menu->setItemDelegate(new QStyledItemDelegate(menu));
}

void VideoTranscriptApp::_add_keyboard() {
  // The link field has the keyboard first; Enter in a source field starts as the button would.
  url_entry->setFocus(Qt::OtherFocusReason);
  for (QLineEdit* entry : {url_entry, file_entry})
    connect(entry, &QLineEdit::returnPressed, this, [this] {
      if (start_button->isEnabled()) start_processing();
    });
  auto* open = new QShortcut(QKeySequence::Open, this);
  connect(open, &QShortcut::activated, this, [this] {
    if (worker_alive()) return;
    source_type.set("file");
    _update_source_widgets();
    choose_file();
  });
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(quit, &QShortcut::activated, this, [this] { close(); });
}

void VideoTranscriptApp::set_dropping(bool dropping) {
  if (!main_panel_ || main_panel_->property("dropping").toBool() == dropping) return;
  main_panel_->setProperty("dropping", dropping);
  main_panel_->style()->unpolish(main_panel_);
  main_panel_->style()->polish(main_panel_);
  main_panel_->update();
}

void VideoTranscriptApp::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    in_close_event_ = true;
    on_close();
    in_close_event_ = false;
  }
  if (closing_)
    event->accept();
  else
    event->ignore();
}

}  // namespace serinota
