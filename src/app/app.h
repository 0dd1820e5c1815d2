// Serinota desktop application: the main window and the control of a run.
//
// Everything here runs on the UI thread, except the worker body (_run_worker and its progress and
// log callbacks), which only posts notices to the UI thread. Widgets carry the names
// used below as objectName, so tests find them.
#pragma once

#include <QLabel>
#include <QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "base/version.h"
#include "core.h"
#include "run_control.h"
#include "state_var.h"

class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
namespace serinota {

class InputTabView;

inline constexpr const char* APP_NAME = "Serinota";

// Widths at which the explanatory texts wrap: the notes under "Pengaturan" and the explanation
// under "Penyuntingan AI" (narrower where their panel is).
inline constexpr int kNoteWidth = 330;
inline constexpr int kExplanationWidth = 720;

// Message boxes, replaceable so that tests never block on a modal dialog.
struct MessageBoxes {
  std::function<void(QWidget*, const QString& title, const QString& text)> warning;
  std::function<void(QWidget*, const QString& title, const QString& text)> error;
  std::function<void(QWidget*, const QString& title, const QString& text)> information;
  std::function<bool(QWidget*, const QString& title, const QString& text)> ask_yes_no;
  static MessageBoxes standard();
};

// A status line that never pushes the buttons aside: a text too long for it ends in "…", and the
// whole text is its tooltip. A screen reader sees a status bar named by the whole text, and hears
// of every change (a name-change event).
class ElidedLabel : public QLabel {
 public:
  ElidedLabel();
  void set_full_text(const QString& text);
  const QString& full_text() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show_fitting();
  QString full_;
};

inline void bind(TextVar& var, ElidedLabel* label) {
  label->set_full_text(var.get());
  var.observe([label](const QString& value) { label->set_full_text(value); });
}

// The window's size and least size for a screen's free area.
struct WindowSizes {
  QSize size;
  QSize minimum;
};
WindowSizes fit_window(QSize available);
// The window's outer rectangle (title bar and borders included) shrunk to a screen's free area
// and moved inside it.
QRect fit_frame(QRect outer, QRect free);

class VideoTranscriptApp : public QWidget {
 public:
  explicit VideoTranscriptApp(MessageBoxes boxes = MessageBoxes::standard(), Engines engines = {});
  ~VideoTranscriptApp() override;

  // Run control.
  void start_processing();
  void cancel_processing();
  void open_output();
  void on_close();
  bool worker_alive() const;
  // The run or component change in progress (null before the first).
  const std::shared_ptr<WorkerHandle>& worker_thread() const { return run_control_.worker(); }

  // Input tabs.
  void paste_url();
  void choose_file();
  void choose_output();

  // The video extractor: brought up to date from the package index, or back to the installation's
  // own, in the worker's place (progress, "Batalkan" and the log as for a run).
  void update_extractor_action();
  void restore_extractor_action();
  // NVIDIA GPU support for this user: downloaded after a question that says its size, or removed
  // when it is there; in the worker's place like the extractor's actions.
  void gpu_support_action();

  // Appearance: "System", "Light" or "Dark".
  void set_appearance_mode(const QString& mode);

  // Run state.
  CancelFlagPtr cancel_event = std::make_shared<CancelFlag>();
  std::optional<ProcessResult> last_result;

  // State values.
  TextVar source_type{"url"};
  TextVar url_var;
  TextVar file_var;
  TextVar output_var;
  TextVar language_var{QString::fromUtf8(LANGUAGE_OPTIONS[0].label.data())};
  TextVar model_var{QString::fromUtf8(DEFAULT_WHISPER_MODEL.data())};
  TextVar device_var{QString::fromUtf8(DEVICE_OPTIONS[0].label.data())};
  TextVar speaker_var{QString::fromUtf8(SPEAKER_LABEL_OPTIONS[0].label.data())};
  TextVar transcription_var{QString::fromUtf8(TRANSCRIPTION_MODE_OPTIONS[0].label.data())};
  TextVar cookie_var{QString::fromUtf8(COOKIE_BROWSER_OPTIONS[0].label.data())};
  FlagVar prefer_subtitle_var{true};
  FlagVar save_srt_var{true};
  FlagVar save_raw_var{false};
  FlagVar ai_polish_var{false};
  TextVar api_key_var;
  TextVar ai_model_var{QString::fromUtf8(DEFAULT_OPENAI_MODEL.data())};
  TextVar status_var{"Siap memproses video."};
  TextVar extractor_var{"Pengekstrak: memeriksa..."};
  NumberVar progress_var{0.0};

  // Widgets kept for later changes.
  InputTabView* tabs = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* cancel_button = nullptr;
  QPushButton* open_button = nullptr;
  QPlainTextEdit* log_text = nullptr;
  QFrame* url_card = nullptr;
  QLineEdit* url_entry = nullptr;
  QPushButton* paste_button = nullptr;
  QFrame* file_card = nullptr;
  QLineEdit* file_entry = nullptr;
  QPushButton* file_button = nullptr;
  QLineEdit* api_key_entry = nullptr;
  QLineEdit* ai_model_entry = nullptr;
  QPushButton* update_extractor_button = nullptr;
  QPushButton* restore_extractor_button = nullptr;
  QPushButton* gpu_support_button = nullptr;

  // Replaceable choosers (tests answer them without a dialog).
  std::function<QString(QWidget*, const QString& title, const QString& start, const QString& filter)> open_file_dialog;
  std::function<QString(QWidget*, const QString& title, const QString& start)> folder_dialog;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // A local media file dropped on the window goes to "Video lokal", a link to "Tautan video".
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;

 private:
  friend struct AppTestAccess;  // the GUI tests' door to the steps below

  // Run control's steps.
  ProcessOptions _collect_options() const;  // throws ValidationError
  void _apply_progress(double value, const QString& message);
  void _append_log(const QString& message);
  void _set_running(bool running);
  void _finish_success(const ProcessResult& result);
  void _finish_cancelled(const QString& message);
  void _finish_error(const QString& message, const QString& details);
  // The extractor's actions: the versions shown, their worker and its end.
  QWidget* _build_extractor_rows();
  void _read_extractor_components();
  void _show_extractor_components(const std::optional<ExtractorComponents>& components);
  // The worker of a per-user component's change (the extractor, GPU support); `unchanged` is the
  // status line when it fails.
  void _start_component_worker(const QString& first_line, const QString& unchanged,
                               std::function<QString(const ProgressCallback&, const LogCallback&, CancelFlagPtr)> work);
  void _finish_component_work(const QString& sentence);
  // The GPU support button says what it does now: download or remove.
  QPushButton* _build_gpu_support_button();
  void _show_gpu_support();
  // The input tabs' enabling rules.
  void _update_source_widgets();
  void _update_ai_widgets();

  // The window by its regions; each builder returns its region for _build_ui to place.
  void _build_ui();
  QWidget* _build_sidebar();
  QWidget* _build_header();
  QWidget* _build_tabs();
  QWidget* _build_action_bar();
  QWidget* _build_log();
  void fit_frame_to_screen();
  void _build_source_tab(QWidget* page);
  void _build_settings_tab(QWidget* page);
  void _build_ai_tab(QWidget* page);
  // The form's values as they stand, for options_from_form.
  RunForm _form() const;
  QLabel* colored_label(const QString& text, const char* light, const char* dark);
  // What a drop fills: kind "file" or "url", the text shown, and for a file the path as the file
  // system names it (a Linux name that is not UTF-8 has no faithful text, but the link keeps it).
  // Kind "refused": a local file or folder that is no media, taken only to say so (value: its name).
  struct DropTarget {
    QString kind;
    QString value;
    std::string file_path;
  };
  std::optional<DropTarget> drop_target(const QMimeData* data) const;
  void apply_colors();
  // Drop-down lists drawn by the style sheet's item rules, readable in both appearances.
  void _style_lists();
  // Focus, Enter in the source fields, Ctrl+O and Ctrl+Q.
  void _add_keyboard();
  // Marks the window as a place to drop while something usable is dragged over it.
  void set_dropping(bool dropping);
  // Where the media chooser opens: the folder of the last choice, else Videos, else home.
  QString media_start_folder() const;

  MessageBoxes boxes_;
  Engines engines_;
  RunControl run_control_{this, cancel_event};
  QString appearance_ = "System";
  bool closing_ = false;
  bool in_close_event_ = false;
  bool frame_fitted_ = false;
  bool extractor_from_overlay_ = false;
  bool gpu_installed_ = false;
  QFrame* main_panel_ = nullptr;
  QString last_media_folder_;
  // The last dropped file while "Video lokal" still shows it: the run opens this path, not the text.
  std::optional<std::pair<QString, std::string>> dropped_file_;
  // X11 greys ("grayNN") for the light and the dark appearance.
  struct Grays {
    const char* light;
    const char* dark;
  };
  struct ColoredLabel {
    QLabel* label;
    Grays text;
  };
  struct ColoredButton {
    QPushButton* button;
    Grays face;
    Grays hover;
  };
  std::vector<ColoredLabel> colored_labels_;
  std::vector<ColoredButton> colored_buttons_;
};

// Leading and trailing whitespace removed (the 29 whitespace characters of the text rules).
QString trim_text(const QString& text);

// Thousands separated by commas: 1,234,567.
QString format_count(long long count);

// Runs the application; returns the exit code.
int run_application(int argc, char** argv);

}  // namespace serinota
