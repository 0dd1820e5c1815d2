#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>

#include "app.h"

namespace serinota {
namespace {

QFont sized(int pixels, bool bold = false) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QFrame* card(const char* name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setProperty("panel", "card");
  return frame;
}

QComboBox* menu(const char* name, const QStringList& values) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  combo->addItems(values);
  return combo;
}

// A widget with outer spacing, as a grid cell holds it.
void place(QGridLayout* grid, QWidget* widget, int row, int column, int left, int top, int right, int bottom,
           Qt::Alignment alignment = {}, int column_span = 1) {
  auto* holder = new QWidget;
  auto* box = new QGridLayout(holder);
  box->setContentsMargins(left, top, right, bottom);
  box->addWidget(widget, 0, 0, alignment);
  grid->addWidget(holder, row, column, 1, column_span);
}

}  // namespace

void VideoTranscriptApp::_build_source_tab(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);

  auto* choice = new QFrame;
  choice->setObjectName("source_choice");
  auto* choice_grid = new QGridLayout(choice);
  choice_grid->setContentsMargins(0, 0, 0, 0);
  auto* url_radio = new QRadioButton("Tautan video");
  url_radio->setObjectName("url_radio");
  auto* file_radio = new QRadioButton("Video lokal");
  file_radio->setObjectName("file_radio");
  choice_grid->addWidget(url_radio, 0, 0, Qt::AlignLeft);
  choice_grid->setColumnMinimumWidth(0, 0);
  choice_grid->addWidget(file_radio, 0, 1, Qt::AlignLeft);
  choice_grid->setHorizontalSpacing(24);
  choice_grid->setColumnStretch(2, 1);
  bind(source_type, {{url_radio, "url"}, {file_radio, "file"}});
  connect(url_radio, &QRadioButton::clicked, this, [this] { _update_source_widgets(); });
  connect(file_radio, &QRadioButton::clicked, this, [this] { _update_source_widgets(); });
  place(grid, choice, 0, 0, 18, 16, 18, 8);

  struct Card {
    const char* frame;
    const char* label;
    const char* entry;
    const char* placeholder;
    const char* button;
    const char* button_text;
    int width;
    TextVar* var;
  };
  const Card cards[] = {
      {"url_card", "Tautan video", "url_entry", "Tempel URL YouTube, Facebook, Instagram, TikTok, dan sebagainya",
       "paste_button", "Tempel", 80, &url_var},
      {"file_card", "File video lokal", "file_entry", "Pilih MP4, MKV, MOV, AVI, WEBM, M4A, MP3, atau WAV", "file_button",
       "Pilih File", 90, &file_var},
      {"output_card", "Folder keluaran", "output_entry", "", "output_button", "Pilih Folder", 100, &output_var},
  };
  int row = 1;
  for (const Card& c : cards) {
    QFrame* frame = card(c.frame);
    auto* inner = new QGridLayout(frame);
    inner->setContentsMargins(14, 12, 14, 12);
    inner->setColumnStretch(0, 1);
    inner->setVerticalSpacing(5);
    auto* label = new QLabel(c.label);
    label->setFont(sized(13, true));
    inner->addWidget(label, 0, 0, 1, 2, Qt::AlignLeft);
    auto* entry = new QLineEdit;
    entry->setObjectName(c.entry);
    entry->setFixedHeight(38);
    entry->setPlaceholderText(c.placeholder);
    bind(*c.var, entry);
    inner->addWidget(entry, 1, 0);
    auto* button = new QPushButton(c.button_text);
    button->setObjectName(c.button);
    button->setFixedWidth(c.width);
    inner->setHorizontalSpacing(8);
    inner->addWidget(button, 1, 1, Qt::AlignCenter);
    place(grid, frame, row++, 0, 18, 8, 18, 8);
    if (std::string(c.frame) == "url_card") {
      url_card = frame;
      url_entry = entry;
      paste_button = button;
      connect(button, &QPushButton::clicked, this, [this] { paste_url(); });
    } else if (std::string(c.frame) == "file_card") {
      file_card = frame;
      file_entry = entry;
      file_button = button;
      connect(button, &QPushButton::clicked, this, [this] { choose_file(); });
    } else {
      connect(button, &QPushButton::clicked, this, [this] { choose_output(); });
    }
  }
  grid->setRowStretch(4, 1);
}

void VideoTranscriptApp::_build_settings_tab(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  QFrame* left = card("left");
  QFrame* right = card("right");
  place(grid, left, 0, 0, 18, 16, 8, 16);
  place(grid, right, 0, 1, 8, 16, 18, 16);
  auto* l = new QGridLayout(left);
  auto* r = new QGridLayout(right);
  for (QGridLayout* g : {l, r}) {
    g->setContentsMargins(14, 14, 14, 14);
    g->setColumnStretch(0, 1);
    g->setVerticalSpacing(6);
  }
  auto heading = [](const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(sized(14, true));
    return label;
  };
  auto note = [this](const QString& text, const char* light, const char* dark) {
    QLabel* label = colored_label(text, light, dark);
    label->setFont(sized(11));
    label->setWordWrap(true);
    label->setMaximumWidth(330);
    return label;
  };

  l->addWidget(heading("Transkripsi"), 0, 0, Qt::AlignLeft);
  l->addWidget(new QLabel("Bahasa audio"), 1, 0, Qt::AlignLeft);
  QComboBox* language = menu("language_menu", {"Otomatis", "Bahasa Indonesia", "Bahasa Inggris", "Bahasa Melayu",
                                              "Bahasa Arab", "Bahasa Jawa", "Bahasa Sunda"});
  bind(language_var, language);
  l->addWidget(language, 2, 0);
  l->addWidget(new QLabel("Model Faster-Whisper"), 3, 0, Qt::AlignLeft);
  QComboBox* model = menu("model_menu", {"tiny", "base", "small", "medium", "large-v3", "turbo"});
  bind(model_var, model);
  l->addWidget(model, 4, 0);
  l->addWidget(note("small direkomendasikan untuk keseimbangan kecepatan dan akurasi. Model besar membutuhkan RAM/VRAM lebih banyak.",
                    "gray40", "gray65"), 5, 0, Qt::AlignLeft);
  l->addWidget(new QLabel("Perangkat komputasi"), 6, 0, Qt::AlignLeft);
  QComboBox* device = menu("device_menu", {"Otomatis", "CPU", "CUDA / NVIDIA GPU"});
  bind(device_var, device);
  l->addWidget(device, 7, 0);
  l->setRowStretch(8, 1);

  r->addWidget(heading("Sumber dan Keluaran"), 0, 0, Qt::AlignLeft);
  const std::tuple<const char*, const char*, FlagVar*> checks[] = {
      {"prefer_subtitle_check", "Utamakan subtitle yang tersedia pada platform", &prefer_subtitle_var},
      {"save_srt_check", "Simpan subtitle bersih sebagai file SRT", &save_srt_var},
      {"save_raw_check", "Simpan transkrip mentah sebagai TXT", &save_raw_var},
  };
  int row = 1;
  for (const auto& [name, text, var] : checks) {
    auto* check = new QCheckBox(text);
    check->setObjectName(name);
    bind(*var, check);
    r->addWidget(check, row++, 0, Qt::AlignLeft);
  }
  r->addWidget(new QLabel("Ambil cookie dari browser (opsional)"), 4, 0, Qt::AlignLeft);
  QComboBox* cookies = menu("cookie_menu", {"Tidak ada", "Google Chrome", "Microsoft Edge", "Mozilla Firefox", "Brave",
                                            "Opera", "Vivaldi"});
  bind(cookie_var, cookies);
  r->addWidget(cookies, 5, 0);
  r->addWidget(note("Gunakan hanya untuk video yang memang dapat Anda akses. Aplikasi tidak membypass DRM atau pembatasan hak akses.",
                    "gray40", "gray65"), 6, 0, Qt::AlignLeft);
  r->setRowStretch(7, 1);
}

void VideoTranscriptApp::_build_ai_tab(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  QFrame* frame = card("card");
  place(grid, frame, 0, 0, 18, 16, 18, 16);
  grid->setRowStretch(1, 1);
  auto* g = new QGridLayout(frame);
  g->setContentsMargins(14, 14, 14, 14);
  g->setColumnStretch(0, 1);
  g->setVerticalSpacing(6);

  auto* enable = new QCheckBox("Aktifkan penyuntingan AI lanjutan");
  enable->setObjectName("ai_polish_check");
  enable->setFont(sized(14, true));
  bind(ai_polish_var, enable);
  connect(enable, &QCheckBox::toggled, this, [this] { _update_ai_widgets(); });
  g->addWidget(enable, 0, 0, Qt::AlignLeft);
  QLabel* explanation = colored_label(
      "Tanpa AI, aplikasi tetap membersihkan subtitle, menghapus penanda bunyi, mengurangi pengulangan, menata tanda baca, "
      "dan membentuk paragraf. Mode AI memperbaiki struktur kalimat lebih mendalam tanpa meringkas, tetapi memerlukan API "
      "key dan koneksi internet.",
      "gray35", "gray70");
  explanation->setWordWrap(true);
  explanation->setMaximumWidth(720);
  g->addWidget(explanation, 1, 0, 1, 2, Qt::AlignLeft);
  g->addWidget(new QLabel("OpenAI API key"), 2, 0, Qt::AlignLeft);
  api_key_entry = new QLineEdit;
  api_key_entry->setObjectName("api_key_entry");
  api_key_entry->setEchoMode(QLineEdit::Password);
  api_key_entry->setFixedHeight(38);
  bind(api_key_var, api_key_entry);
  g->addWidget(api_key_entry, 3, 0);
  g->addWidget(new QLabel("Model API"), 4, 0, Qt::AlignLeft);
  ai_model_entry = new QLineEdit;
  ai_model_entry->setObjectName("ai_model_entry");
  ai_model_entry->setFixedHeight(38);
  bind(ai_model_var, ai_model_entry);
  g->addWidget(ai_model_entry, 5, 0);
  QLabel* privacy = colored_label("API key hanya digunakan selama aplikasi berjalan dan tidak disimpan ke file konfigurasi.",
                                  "gray40", "gray65");
  privacy->setFont(sized(11));
  g->addWidget(privacy, 6, 0, Qt::AlignLeft);
}

void VideoTranscriptApp::_update_source_widgets() {
  const bool link = source_type.get() == "url";
  for (QWidget* w : {static_cast<QWidget*>(url_entry), static_cast<QWidget*>(paste_button)})
    if (w) w->setEnabled(link);
  for (QWidget* w : {static_cast<QWidget*>(file_entry), static_cast<QWidget*>(file_button)})
    if (w) w->setEnabled(!link);
}

void VideoTranscriptApp::_update_ai_widgets() {
  for (QLineEdit* entry : {api_key_entry, ai_model_entry})
    if (entry) entry->setEnabled(ai_polish_var.get());
}

void VideoTranscriptApp::paste_url() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) {
    boxes_.warning(this, APP_NAME, "Clipboard tidak berisi teks yang dapat ditempel.");
    return;
  }
  url_var.set(trim_text(data->text()));
}

void VideoTranscriptApp::choose_file() {
  const QString filter = "Video dan audio (*.mp4 *.mkv *.mov *.avi *.webm *.m4v *.m4a *.mp3 *.wav *.flac *.ogg);;Semua file (*.*)";
  const QString chosen = open_file_dialog ? open_file_dialog(this, "Pilih video atau audio", filter)
                                          : QFileDialog::getOpenFileName(this, "Pilih video atau audio", QString(), filter);
  if (!chosen.isEmpty()) file_var.set(chosen);
}

void VideoTranscriptApp::choose_output() {
  const QString chosen = folder_dialog ? folder_dialog(this, "Pilih folder keluaran", output_var.get())
                                       : QFileDialog::getExistingDirectory(this, "Pilih folder keluaran", output_var.get());
  if (!chosen.isEmpty()) output_var.set(chosen);
}

}  // namespace serinota
