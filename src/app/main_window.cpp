#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleHints>
#include <QTabWidget>

#include "app.h"

namespace serinota {
namespace {

QColor x11_gray(const QString& name) {
  // "grayNN": NN percent of white, rounded as X11 does.
  const int percent = name.mid(4).toInt();
  const int level = static_cast<int>(percent * 255 / 100.0 + 0.5);
  return QColor(level, level, level);
}

QFont sized_font(int pixels, bool bold = false) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QLabel* make_label(const QString& text, int pixels, bool bold = false) {
  auto* label = new QLabel(text);
  label->setFont(sized_font(pixels, bold));
  return label;
}

QFrame* panel(const char* name, bool transparent = false, bool square = false) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setProperty("panel", transparent ? "transparent" : (square ? "square" : "rounded"));
  return frame;
}

constexpr const char* kAccent = "#1f538d";
constexpr const char* kAccentHover = "#14375e";

// The original palette of the platform, before the window changes it.
QPalette& system_palette() {
  static QPalette palette = QApplication::palette();
  return palette;
}

bool system_prefers_dark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
  if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
#endif
  const QColor window = system_palette().color(QPalette::Window);
  return window.lightness() < 128;
}

QPalette light_palette() {
  QPalette p = QStyleFactory::create("Fusion")->standardPalette();
  p.setColor(QPalette::Window, QColor(235, 235, 235));
  p.setColor(QPalette::Base, QColor(249, 249, 250));
  p.setColor(QPalette::Highlight, QColor(kAccent));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

QPalette dark_palette() {
  QPalette p;
  const QColor window(36, 36, 36), base(29, 30, 30), text(220, 228, 238), disabled(120, 120, 120);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(43, 43, 43));
  p.setColor(QPalette::ToolTipBase, QColor(43, 43, 43));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(52, 54, 56));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Light, QColor(70, 70, 70));
  p.setColor(QPalette::Midlight, QColor(60, 60, 60));
  p.setColor(QPalette::Mid, QColor(45, 45, 45));
  p.setColor(QPalette::Dark, QColor(20, 20, 20));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(kAccent));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(90, 150, 220));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

QString style_sheet(bool dark) {
  const QString panel_color = dark ? "#2b2b2b" : "#dbdbdb";
  const QString entry_border = dark ? "#565b5e" : "#979da2";
  const QString disabled_button = dark ? "#2e3f54" : "#8ea8c6";
  const QString track = dark ? "#4a4d50" : "#939ba2";
  const QString card_color = dark ? "#333333" : "#cfcfcf";  // gray20 / gray81 inside a tab
  return QString(R"(
QFrame[panel="rounded"] { background: %1; border-radius: 8px; }
QFrame[panel="card"] { background: %7; border-radius: 8px; }
QFrame[panel="square"] { background: %1; border-radius: 0px; }
QFrame[panel="transparent"] { background: transparent; }
QPushButton { background: %5; color: white; border: none; border-radius: 6px; padding: 6px 12px; }
QPushButton:hover { background: %6; }
QPushButton:disabled { background: %3; color: #dddddd; }
QLineEdit { border: 2px solid %2; border-radius: 6px; padding: 4px 8px; }
QLineEdit:disabled { color: gray; }
QProgressBar { border: none; border-radius: 4px; background: %4; max-height: 10px; text-align: center; }
QProgressBar::chunk { background: %5; border-radius: 4px; }
QTabWidget::pane { border-radius: 8px; background: %1; border: none; top: -1px; }
QTabBar::tab { background: %4; color: white; padding: 6px 16px; margin: 0 1px; border-radius: 6px; }
QTabBar::tab:selected { background: %5; }
QPlainTextEdit { border-radius: 6px; }
)")
      .arg(panel_color, entry_border, disabled_button, track, kAccent, kAccentHover, card_color);
}

}  // namespace

MessageBoxes MessageBoxes::standard() {
  MessageBoxes boxes;
  boxes.warning = [](QWidget* parent, const QString& title, const QString& text) { QMessageBox::warning(parent, title, text); };
  boxes.error = [](QWidget* parent, const QString& title, const QString& text) { QMessageBox::critical(parent, title, text); };
  boxes.information = [](QWidget* parent, const QString& title, const QString& text) { QMessageBox::information(parent, title, text); };
  boxes.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  return boxes;
}

VideoTranscriptApp::VideoTranscriptApp(MessageBoxes boxes, Engines engines)
    : boxes_(std::move(boxes)), engines_(std::move(engines)) {
  setWindowTitle(QString("%1 — v%2").arg(APP_NAME, APP_VERSION));
  resize(1180, 800);
  setMinimumSize(1050, 720);
  setAttribute(Qt::WA_DeleteOnClose, false);

  system_palette();
  set_appearance_mode("System");

  output_var.set(QDir(QDir::homePath()).filePath("Documents/Transkrip Video").replace('/', QDir::separator()));
  api_key_var.set(qEnvironmentVariable("OPENAI_API_KEY"));

  _build_ui();
  _update_source_widgets();
  _update_ai_widgets();

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
    if (appearance_ == "System") set_appearance_mode("System");
  });
#endif
}

VideoTranscriptApp::~VideoTranscriptApp() { notices_->detach(); }

QLabel* VideoTranscriptApp::colored_label(const QString& text, const char* light, const char* dark) {
  auto* label = new QLabel(text);
  colored_labels_.emplace_back(label, light, dark);
  return label;
}

void VideoTranscriptApp::apply_colors() {
  const bool dark = appearance_ == "Dark" || (appearance_ == "System" && system_prefers_dark());
  for (const auto& [label, light_name, dark_name] : colored_labels_)
    label->setStyleSheet(QString("color: %1;").arg(x11_gray(dark ? dark_name : light_name).name()));
  for (const auto& [button, light, dark_color, light_hover, dark_hover] : colored_buttons_)
    button->setStyleSheet(QString("QPushButton { background: %1; } QPushButton:hover { background: %2; } "
                                  "QPushButton:disabled { color: #9a9a9a; }")
                              .arg(x11_gray(dark ? dark_color : light).name(), x11_gray(dark ? dark_hover : light_hover).name()));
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

void VideoTranscriptApp::_build_ui() {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);

  // Sidebar.
  QFrame* sidebar = panel("sidebar", false, true);
  sidebar->setFixedWidth(260);
  grid->addWidget(sidebar, 0, 0);
  auto* side = new QGridLayout(sidebar);
  side->setContentsMargins(28, 0, 28, 0);
  side->setVerticalSpacing(0);
  auto add_side = [&](QWidget* widget, int row, int top, int bottom) {
    widget->setContentsMargins(0, top, 0, bottom);
    side->addWidget(widget, row, 0, Qt::AlignLeft);
  };
  add_side(make_label("SERINOTA", 27, true), 0, 34, 12);
  QLabel* intro = colored_label(
      "Ekstrak subtitle atau transkripsikan audio, bersihkan teks, lalu susun sebagai dokumen Word profesional.", "gray35", "gray70");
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
  side->setRowStretch(8, 1);
  add_side(make_label("Tampilan", 12, true), 9, 12, 5);
  auto* appearance = new QComboBox;
  appearance->setObjectName("appearance_menu");
  appearance->addItems({"System", "Light", "Dark"});
  appearance->setFixedWidth(200);
  connect(appearance, &QComboBox::currentTextChanged, this, [this](const QString& mode) { set_appearance_mode(mode); });
  add_side(appearance, 10, 0, 12);
  QLabel* version = colored_label(QString("Versi %1").arg(APP_VERSION), "gray45", "gray60");
  version->setFont(sized_font(11));
  add_side(version, 11, 0, 24);

  // Main area.
  QFrame* main = panel("main", true);
  grid->addWidget(main, 0, 1);
  auto* area = new QGridLayout(main);
  area->setContentsMargins(22, 20, 22, 20);
  area->setVerticalSpacing(0);
  area->setColumnStretch(0, 1);
  area->setRowStretch(3, 1);

  QFrame* header = panel("header", true);
  auto* head = new QGridLayout(header);
  head->setContentsMargins(0, 0, 0, 12);
  head->setColumnStretch(0, 1);
  head->addWidget(make_label("Ekstraksi Teks Video ke DOCX", 25, true), 0, 0, Qt::AlignLeft);
  QLabel* subtitle = colored_label("Pilih sumber video, atur kualitas transkripsi, lalu mulai proses.", "gray40", "gray65");
  subtitle->setFont(sized_font(13));
  subtitle->setContentsMargins(0, 3, 0, 0);
  head->addWidget(subtitle, 1, 0, Qt::AlignLeft);
  area->addWidget(header, 0, 0);

  tabs = new QTabWidget;
  tabs->setObjectName("tabs");
  tabs->setFixedHeight(430);
  QWidget* pages[3];
  const char* names[3] = {"Sumber Video", "Pengaturan", "Penyuntingan AI"};
  for (int i = 0; i < 3; ++i) {
    pages[i] = new QWidget;
    pages[i]->setObjectName(QString("page_%1").arg(i));
    tabs->addTab(pages[i], names[i]);
  }
  _build_source_tab(pages[0]);
  _build_settings_tab(pages[1]);
  _build_ai_tab(pages[2]);
  tabs->setCurrentIndex(0);
  area->addWidget(tabs, 1, 0);

  QFrame* action = panel("action");
  auto* bar = new QGridLayout(action);
  bar->setContentsMargins(16, 15, 16, 15);
  bar->setColumnStretch(0, 1);
  bar->setVerticalSpacing(7);
  progress_bar = new QProgressBar;
  progress_bar->setObjectName("progress_bar");
  progress_bar->setTextVisible(false);
  bind(progress_var, progress_bar);
  progress_var.set(0.0);
  bar->addWidget(progress_bar, 0, 0, 1, 4);
  auto* status = new QLabel;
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
  colored_buttons_.emplace_back(cancel_button, "gray70", "gray30", "gray60", "gray38");
  connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_processing(); });
  bar->addWidget(cancel_button, 1, 2);
  open_button = new QPushButton("Buka Folder");
  open_button->setObjectName("open_button");
  open_button->setFixedSize(110, 40);
  open_button->setEnabled(false);
  connect(open_button, &QPushButton::clicked, this, [this] { open_output(); });
  bar->addWidget(open_button, 1, 3);
  auto* action_holder = new QWidget;
  auto* action_box = new QGridLayout(action_holder);
  action_box->setContentsMargins(0, 14, 0, 12);
  action_box->addWidget(action, 0, 0);
  area->addWidget(action_holder, 2, 0);

  QFrame* log_frame = panel("log_frame");
  auto* log_grid = new QGridLayout(log_frame);
  log_grid->setContentsMargins(12, 10, 12, 12);
  log_grid->setColumnStretch(0, 1);
  log_grid->setRowStretch(1, 1);
  QLabel* log_title = make_label("Log Proses", 13, true);
  log_grid->addWidget(log_title, 0, 0, Qt::AlignLeft);
  log_text = new QPlainTextEdit;
  log_text->setObjectName("log_text");
  log_text->setMinimumHeight(80);  // asks for 150 but, like the rest, yields to a small window
  QFont mono = QFontDatabase::families().contains("Consolas") ? QFont("Consolas") : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  log_text->setFont(mono);
  log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text->setWordWrapMode(QTextOption::WordWrap);
  log_text->setPlainText("Aplikasi siap digunakan.");
  log_text->setReadOnly(true);
  log_grid->addWidget(log_text, 1, 0);
  area->addWidget(log_frame, 3, 0);

  apply_colors();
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
