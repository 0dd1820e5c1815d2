#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QUrl>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLocale>
#include <QStandardPaths>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>

#include "app.h"
#include "widget_helpers.h"

namespace serinota {
namespace {

// The length is passed on because a string_view need not end in a null character.
QString text_of(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The chooser's two filters. "*.*" hides names without a dot on Linux, where "*" is every file.
QString media_filter() {
  // The first pattern gets no space before it: the names mp4 and mkv give "*.mp4 *.mkv". The names
  // in the table therefore carry no dot of their own.
  QString patterns;
  for (const MediaExtension& extension : MEDIA_EXTENSIONS)
    if (extension.in_chooser_filter) patterns += (patterns.isEmpty() ? "*." : " *.") + text_of(extension.name);
#ifdef _WIN32
  return "Video dan audio (" + patterns + ");;Semua file (*.*)";
#else
  return "Video dan audio (" + patterns + ");;Semua file (*)";
#endif
}

// "Pilih MP4, MKV, …, atau WAV": the formats the file field's hint names.
QString media_hint() {
  QStringList names;
  for (const MediaExtension& extension : MEDIA_EXTENSIONS)
    if (extension.named_in_hint) names << text_of(extension.name).toUpper();
  // Taken out of the list so that the last name can follow "atau": MP4, MKV and WAV give "Pilih
  // MP4, MKV, atau WAV". At least one extension must be named in the hint, since takeLast needs a
  // list that is not empty.
  const QString last = names.takeLast();
  return "Pilih " + names.join(", ") + ", atau " + last;
}

// The label of a field, beside or above it in the same panel: a screen reader names the field by it
// (through the label's buddy, which only a label of the same parent can be).
QLabel* label_of(const QString& text, QWidget* field) {
  auto* label = new QLabel(text);
  label->setBuddy(field);
  return label;
}

// The combo box has no parent yet; the layout it is added to gives it one.
QComboBox* menu(const char* name, const QStringList& values) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  combo->addItems(values);
  return combo;
}

// A template because the option arrays differ in length. The order is kept, so entry i of the menu
// is option i of the array.
template <size_t N>
QStringList labels_of(const std::array<LabeledCode, N>& options) {
  QStringList labels;
  for (const LabeledCode& option : options) labels << text_of(option.label);
  return labels;
}

QStringList model_names() {
  QStringList names;
  for (std::string_view name : WHISPER_MODELS) names << text_of(name);
  return names;
}

// A label that wraps at `width`, or at the width its panel gives it where that is narrower, and
// is as tall as its lines need. Growing sideways makes the layout hand it the cell's width up to
// `width`, not the label's own guess of a pleasant width.
// Layouts size a wrapped label by its preferred shape, not by the lines it needs at the width
// it gets; so once it has its width it asks for exactly the height that width needs.
class HeightForWidthKeeper : public QObject {
 public:
  using QObject::QObject;
  // Watches labels only: the cast is unchecked, so the filter must not be installed on another
  // kind of widget. A resize event arrives after the geometry is set, so width() is already the
  // new width.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
      auto* label = static_cast<QLabel*>(watched);
      const int needed = label->heightForWidth(label->width());
      // heightForWidth gives -1 for a label without a height for its width, which is skipped.
      // Setting the minimum can cause another layout and another resize; the comparison ends that
      // round once the height agrees. The minimum also goes down again when a wider label needs
      // fewer lines.
      if (needed > 0 && label->minimumHeight() != needed) label->setMinimumHeight(needed);
    }
    // The event is passed on, so the label still handles its own resize and font change.
    return false;
  }
};

// The label comes in a holder that fills its cell: the label's width limit must not narrow the
// column it stands in, and the label keeps to the holder's left.
QWidget* wrap_at(QLabel* label, int width) {
  // Returns the holder, not the label, and it is the holder that callers must add to their layout.
  label->setWordWrap(true);
  label->setMaximumWidth(width);
  // Expanding makes the label take width up to the maximum set above instead of stopping at its
  // size hint.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  // The keeper is a child of the label and is deleted with it.
  label->installEventFilter(new HeightForWidthKeeper(label));
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(label, 1);  // all the room up to its limit; what is left to the stretch behind it
  row->addStretch(0);
  return holder;
}

// A widget with outer spacing, as a grid cell holds it.
void place(QGridLayout* grid, QWidget* widget, int row, int column, int left, int top, int right, int bottom,
           Qt::Alignment alignment = {}, int column_span = 1) {
  // The margins belong to a holder because a grid's own spacing is the same for all its cells,
  // while each widget here needs its own four distances. The alignment acts inside the holder,
  // which itself fills the cell.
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
  // The group is one stop of the keyboard's round, at the chosen button; arrows move within it.
  const auto tab_stop = [url_radio, file_radio](const QString& value) {
    url_radio->setFocusPolicy(value == "url" ? Qt::StrongFocus : Qt::ClickFocus);
    file_radio->setFocusPolicy(value == "url" ? Qt::ClickFocus : Qt::StrongFocus);
  };
  tab_stop(source_type.get());
  source_type.observe(tab_stop);
  connect(url_radio, &QRadioButton::clicked, this, [this] { _update_source_widgets(); });
  connect(file_radio, &QRadioButton::clicked, this, [this] { _update_source_widgets(); });
  place(grid, choice, 0, 0, 18, 16, 18, 8);

  // Each card: a title, a field bound to its value and a button; the window keeps the widgets
  // it changes later in the members named (none for the output card).
  using App = VideoTranscriptApp;
  struct Card {
    const char* frame;
    const char* label;
    const char* entry;
    QString placeholder;
    const char* button;
    const char* button_text;
    int width;
    TextVar App::*var;
    void (App::*on_click)();
    QFrame* App::*frame_member;
    QLineEdit* App::*entry_member;
    QPushButton* App::*button_member;
  };
  const Card cards[] = {
      {"url_card", "Tautan video", "url_entry", "Tempel URL YouTube, Facebook, Instagram, TikTok, dan sebagainya",
       "paste_button", "Tempel", 80, &App::url_var, &App::paste_url, &App::url_card, &App::url_entry,
       &App::paste_button},
      {"file_card", "File video lokal", "file_entry", media_hint(), "file_button", "Pilih File", 90, &App::file_var,
       &App::choose_file, &App::file_card, &App::file_entry, &App::file_button},
      {"output_card", "Folder keluaran", "output_entry", "", "output_button", "Pilih Folder", 100, &App::output_var,
       &App::choose_output, nullptr, nullptr, nullptr},
  };
  int row = 1;
  for (const Card& c : cards) {
    QFrame* frame = panel(c.frame, "card");
    auto* inner = new QGridLayout(frame);
    inner->setContentsMargins(14, 12, 14, 12);
    inner->setColumnStretch(0, 1);
    inner->setVerticalSpacing(5);
    auto* label = new QLabel(c.label);
    label->setFont(sized_font(13, true));
    inner->addWidget(label, 0, 0, 1, 2, Qt::AlignLeft);
    auto* entry = new QLineEdit;
    entry->setObjectName(c.entry);
    label->setBuddy(entry);  // a screen reader names the field by its label; the hint is its description
    entry->setFixedHeight(38);
    entry->setPlaceholderText(c.placeholder);
    bind(this->*c.var, entry);
    inner->addWidget(entry, 1, 0);
    auto* button = new QPushButton(c.button_text);
    button->setObjectName(c.button);
    button->setFixedWidth(c.width);
    inner->setHorizontalSpacing(8);
    inner->addWidget(button, 1, 1, Qt::AlignCenter);
    place(grid, frame, row++, 0, 18, 8, 18, 8);
    connect(button, &QPushButton::clicked, this, [this, on_click = c.on_click] { (this->*on_click)(); });
    if (c.frame_member) {
      this->*c.frame_member = frame;
      this->*c.entry_member = entry;
      this->*c.button_member = button;
    }
  }
  grid->setRowStretch(4, 1);
}

void VideoTranscriptApp::_build_settings_tab(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  QFrame* left = panel("left", "card");
  QFrame* right = panel("right", "card");
  place(grid, left, 0, 0, 18, 16, 8, 16);
  place(grid, right, 0, 1, 8, 16, 18, 16);
  auto* l = new QGridLayout(left);
  auto* r = new QGridLayout(right);
  for (QGridLayout* g : {l, r}) {
    g->setContentsMargins(14, 14, 14, 14);
    g->setColumnStretch(0, 1);
    g->setVerticalSpacing(6);
  }
  auto heading = [](const QString& text) { return make_label(text, 14, true); };
  auto note = [this](const QString& text, const char* light, const char* dark) {
    QLabel* label = colored_label(text, light, dark);
    label->setFont(sized_font(11));
    return wrap_at(label, kNoteWidth);
  };

  l->addWidget(heading("Transkripsi"), 0, 0, Qt::AlignLeft);
  QComboBox* language = menu("language_menu", labels_of(LANGUAGE_OPTIONS));
  bind(language_var, language);
  l->addWidget(label_of("Bahasa audio", language), 1, 0, Qt::AlignLeft);
  l->addWidget(language, 2, 0, 1, 2);
  QComboBox* model = menu("model_menu", model_names());
  bind(model_var, model);
  l->addWidget(label_of("Model Faster-Whisper", model), 3, 0, Qt::AlignLeft);
  l->addWidget(model, 4, 0, 1, 2);
  const QString model_note =
      "small direkomendasikan untuk keseimbangan kecepatan dan akurasi. Model besar membutuhkan RAM/VRAM lebih banyak.";
  model->setAccessibleDescription(model_note);
  l->addWidget(note(model_note, "gray40", "gray65"), 5, 0, 1, 2);
  // Device and speaker labels share a row: the tab keeps its height.
  l->setColumnStretch(1, 1);
  l->setHorizontalSpacing(10);
  QComboBox* device = menu("device_menu", labels_of(DEVICE_OPTIONS));
  bind(device_var, device);
  l->addWidget(label_of("Perangkat komputasi", device), 6, 0, Qt::AlignLeft);
  l->addWidget(device, 7, 0);
  QComboBox* speakers = menu("speaker_menu", labels_of(SPEAKER_LABEL_OPTIONS));
  bind(speaker_var, speakers);
  l->addWidget(label_of("Label pembicara", speakers), 6, 1, Qt::AlignLeft);
  l->addWidget(speakers, 7, 1);
  // What the device choice needs on a GPU, beside it: downloaded or removed here.
  l->addWidget(_build_gpu_support_button(), 8, 0, 1, 2, Qt::AlignLeft);
  l->setRowStretch(9, 1);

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
  QComboBox* cookies = menu("cookie_menu", labels_of(COOKIE_BROWSER_OPTIONS));
  bind(cookie_var, cookies);
  r->addWidget(label_of("Ambil cookie dari browser (opsional)", cookies), 4, 0, Qt::AlignLeft);
  r->addWidget(cookies, 5, 0);
  const QString cookie_note =
      "Gunakan hanya untuk video yang memang dapat Anda akses. Aplikasi tidak membypass DRM atau pembatasan hak akses.";
  cookies->setAccessibleDescription(cookie_note);
  r->addWidget(note(cookie_note, "gray40", "gray65"), 6, 0);
  QComboBox* mode = menu("transcription_menu", labels_of(TRANSCRIPTION_MODE_OPTIONS));
  bind(transcription_var, mode);
  r->addWidget(label_of("Mode transkripsi", mode), 7, 0, Qt::AlignLeft);
  r->addWidget(mode, 8, 0);
  r->setRowStretch(9, 1);
}

void VideoTranscriptApp::_build_ai_tab(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  QFrame* frame = panel("card", "card");
  place(grid, frame, 0, 0, 18, 16, 18, 16);
  grid->setRowStretch(1, 1);
  auto* g = new QGridLayout(frame);
  g->setContentsMargins(14, 14, 14, 14);
  g->setColumnStretch(0, 1);
  g->setVerticalSpacing(6);

  auto* enable = new QCheckBox("Aktifkan penyuntingan AI lanjutan");
  enable->setObjectName("ai_polish_check");
  enable->setFont(sized_font(14, true));
  bind(ai_polish_var, enable);
  connect(enable, &QCheckBox::toggled, this, [this] { _update_ai_widgets(); });
  g->addWidget(enable, 0, 0, Qt::AlignLeft);
  const QString explained =
      "Tanpa AI, aplikasi tetap membersihkan subtitle, menghapus penanda bunyi, mengurangi pengulangan, menata tanda "
      "baca, dan membentuk paragraf. Mode AI memperbaiki struktur kalimat lebih mendalam tanpa meringkas, tetapi "
      "memerlukan API key dan koneksi internet.";
  enable->setAccessibleDescription(explained);
  g->addWidget(wrap_at(colored_label(explained, "gray35", "gray70"), kExplanationWidth), 1, 0, 1, 2);
  api_key_entry = new QLineEdit;
  api_key_entry->setObjectName("api_key_entry");
  api_key_entry->setEchoMode(QLineEdit::Password);
  api_key_entry->setFixedHeight(38);
  bind(api_key_var, api_key_entry);
  g->addWidget(label_of("OpenAI API key", api_key_entry), 2, 0, Qt::AlignLeft);
  g->addWidget(api_key_entry, 3, 0);
  ai_model_entry = new QLineEdit;
  ai_model_entry->setObjectName("ai_model_entry");
  ai_model_entry->setFixedHeight(38);
  bind(ai_model_var, ai_model_entry);
  g->addWidget(label_of("Model API", ai_model_entry), 4, 0, Qt::AlignLeft);
  g->addWidget(ai_model_entry, 5, 0);
  const QString kept_where = "API key hanya digunakan selama aplikasi berjalan dan tidak disimpan ke file konfigurasi.";
  api_key_entry->setAccessibleDescription(kept_where);
  QLabel* privacy = colored_label(kept_where, "gray40", "gray65");
  privacy->setFont(sized_font(11));
  g->addWidget(privacy, 6, 0, Qt::AlignLeft);
}

// One pair is enabled and the other disabled, and the disabled field keeps its text, so switching
// back loses nothing. Any source_type other than "url" counts as a file.
void VideoTranscriptApp::_update_source_widgets() {
  const bool link = source_type.get() == "url";
  // The casts give the list one element type, which QLineEdit and QPushButton pointers do not
  // share by themselves. Null members are skipped.
  for (QWidget* w : {static_cast<QWidget*>(url_entry), static_cast<QWidget*>(paste_button)})
    if (w) w->setEnabled(link);
  for (QWidget* w : {static_cast<QWidget*>(file_entry), static_cast<QWidget*>(file_button)})
    if (w) w->setEnabled(!link);
}

// Turning AI off disables the key and model fields but does not clear them.
void VideoTranscriptApp::_update_ai_widgets() {
  for (QLineEdit* entry : {api_key_entry, ai_model_entry})
    if (entry) entry->setEnabled(ai_polish_var.get());
}

void VideoTranscriptApp::paste_url() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  // Also covers a clipboard that holds, say, just an image: the user is warned and the field keeps
  // its text.
  if (!data || !data->hasText()) {
    boxes_.warning(this, APP_NAME, "Clipboard tidak berisi teks yang dapat ditempel.");
    return;
  }
  // Replaces the whole field, without the spaces and line breaks that often come along with a
  // copied link.
  url_var.set(trim_text(data->text()));
}

namespace {

// A chooser with Indonesian labels. Windows and macOS show their own, in the system's language;
// elsewhere the toolkit's dialog is used, since it is the one whose texts the window can set.
QString run_chooser(QWidget* parent, const QString& title, const QString& start, const QString& filter, bool folder) {
#if defined(_WIN32) || defined(__APPLE__)
  // The filter has no use when a folder is chosen. Cancelling gives an empty string here, as it
  // does in the other branch.
  return folder ? QFileDialog::getExistingDirectory(parent, title, start)
                : QFileDialog::getOpenFileName(parent, title, start, filter);
#else
  QFileDialog dialog(parent, title, start, filter);
  // The labels set below need the toolkit's own dialog, as a native one may ignore them.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Room for names, sizes and dates; numbers and dates as Indonesian readers write them.
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setLocale(QLocale(QLocale::Indonesian, QLocale::Indonesia));
  dialog.resize(920, 580);
  // Either mode allows a single choice, and ExistingFile refuses a typed name that does not exist.
  dialog.setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (folder) dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::LookIn, "Lihat di:");
  dialog.setLabelText(QFileDialog::FileName, folder ? "Folder:" : "Nama file:");
  dialog.setLabelText(QFileDialog::FileType, "Jenis file:");
  dialog.setLabelText(QFileDialog::Accept, folder ? "Pilih" : "Buka");
  dialog.setLabelText(QFileDialog::Reject, "Batal");
  // exec waits until the dialog is closed. An empty result means cancelled, and the callers then
  // leave their values alone.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
#endif
}

// Judges by the last suffix in lower case and not by content: "rapat.final.MP4" gives "mp4", and a
// name without a dot gives an empty suffix. All listed extensions are compared, including those
// left out of the chooser's filter or the hint.
bool is_media_file_name(const QString& name) {
  const std::string suffix = QFileInfo(name).suffix().toLower().toStdString();
  for (const MediaExtension& extension : MEDIA_EXTENSIONS)
    if (extension.name == suffix) return true;
  return false;
}

}  // namespace

QString VideoTranscriptApp::media_start_folder() const {
  // Existence is checked each time, since a remembered folder may have been removed or its drive
  // unplugged. The next choices are the user's video folder and then the home folder.
  if (!last_media_folder_.isEmpty() && QDir(last_media_folder_).exists()) return last_media_folder_;
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QDir(videos).exists()) return videos;
  return QDir::homePath();
}

void VideoTranscriptApp::choose_file() {
  const QString start = media_start_folder();
  // A dialog function that has been set takes the place of the real chooser and gets the same
  // title, folder and filter.
  const QString chosen = open_file_dialog ? open_file_dialog(this, "Pilih video atau audio", start, media_filter())
                                          : run_chooser(this, "Pilih video atau audio", start, media_filter(), false);
  if (chosen.isEmpty()) return;
  // The pair kept by an earlier drop belongs to another file and must not stay beside the newly
  // chosen name.
  dropped_file_.reset();
  file_var.set(chosen);
  // The folder without the file name, where media_start_folder opens the next chooser. Cancelling
  // returns before this and keeps the old one.
  last_media_folder_ = QFileInfo(chosen).absolutePath();
}

void VideoTranscriptApp::choose_output() {
  // Opens at the current output folder, and a cancelled choice leaves that folder in place.
  const QString chosen = folder_dialog ? folder_dialog(this, "Pilih folder keluaran", output_var.get())
                                       : run_chooser(this, "Pilih folder keluaran", output_var.get(), {}, true);
  if (!chosen.isEmpty()) output_var.set(chosen);
}

// What a drop would fill: a local media file, or a link. Anything else is no drop of ours.
std::optional<VideoTranscriptApp::DropTarget> VideoTranscriptApp::drop_target(const QMimeData* data) const {
  // Changes nothing in the window, so it can be asked again at every drag event. An empty result
  // means the drag is not accepted at all, while "refused" is accepted so that the drop can be
  // explained.
  if (!data) return std::nullopt;
  // Links are looked at before text, because a drag often carries both and the text may be just a
  // title or a path.
  if (data->hasUrls() && !data->urls().isEmpty()) {
    // When several files are dropped, the first one counts and the rest are ignored.
    const QUrl url = data->urls().first();
    if (url.isLocalFile()) {
      const QString path = QDir::toNativeSeparators(url.toLocalFile());
#ifdef _WIN32
      const std::string exact = path.toStdString();
#else
      // Qt's text of a name turns bytes that are not UTF-8 into U+FFFD; the link's own bytes do not.
      const std::string exact = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
#endif
      // With an error code the check returns false instead of throwing, so an unreadable path ends
      // as refused. A folder named "klip.mp4" passes the name test but is refused here, as it is
      // no regular file.
      std::error_code ec;
      if (is_media_file_name(path) && std::filesystem::is_regular_file(utf8_path(exact), ec))
        return DropTarget{"file", path, exact};
      // Taken only to say why it is not used.
      return DropTarget{"refused", QFileInfo(path).fileName(), {}};
    }
    // Other schemes, such as ftp, give no target, and the text of the same drag is not tried
    // afterwards.
    if (url.scheme() == "http" || url.scheme() == "https") return DropTarget{"url", url.toString(), {}};
    return std::nullopt;
  }
  if (data->hasText()) {
    const QString text = trim_text(data->text());
    // Strict parsing rejects malformed links instead of repairing them. The host test drops text
    // such as "https:", which has a scheme but leads nowhere. What is returned is the trimmed
    // text, not a rewritten form of the link.
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty())
      return DropTarget{"url", text, {}};
  }
  return std::nullopt;
}

void VideoTranscriptApp::dragEnterEvent(QDragEnterEvent* event) {
  const auto target = drop_target(event->mimeData());
  set_dropping(target && target->kind != "refused");  // the outline promises a usable drop
  // Without this the toolkit would not deliver the drop, so a refused file is accepted too
  // although no outline is shown for it.
  if (target) event->acceptProposedAction();
}

void VideoTranscriptApp::dragLeaveEvent(QDragLeaveEvent* event) {
  // Covers a drag that goes away without a drop; after a drop no leave event comes, so dropEvent
  // clears the outline itself.
  set_dropping(false);
  QWidget::dragLeaveEvent(event);
}

void VideoTranscriptApp::dragMoveEvent(QDragMoveEvent* event) {
  // Accepts under the same condition as on entry, so the answer does not change while the pointer
  // moves.
  if (drop_target(event->mimeData())) event->acceptProposedAction();
}

void VideoTranscriptApp::dropEvent(QDropEvent* event) {
  set_dropping(false);
  // Asked anew instead of remembered from the entry, so a file deleted during the drag is noticed.
  const auto target = drop_target(event->mimeData());
  if (!target) return;
  event->acceptProposedAction();
  // Tells the user which name was not usable and leaves the source choice and both fields as they
  // were.
  if (target->kind == "refused") {
    status_var.set(target->value + " bukan file video atau audio yang dikenal.");
    return;
  }
  // From here on the kind is "url" or "file", the same values the radio buttons are bound to, so
  // the drop also switches the source.
  source_type.set(target->kind);
  if (target->kind == "file") {
    // The first part is the text shown in the field, which may have lost bytes of the name; the
    // second is the exact path, kept for opening the file.
    dropped_file_ = {target->value, target->file_path};
    file_var.set(target->value);
  } else {
    url_var.set(target->value);
  }
  // Setting source_type from code fires no clicked signal, so the fields are enabled and disabled
  // here.
  _update_source_widgets();
}

}  // namespace serinota
