// The per-user components' actions: the sidebar's extractor rows (the versions in use, "Perbarui
// pengekstrak video" and "Kembalikan versi bawaan") and the settings tab's GPU support button.
// Their work runs on a worker like a run's, with the same progress bar, status line, log and
// "Batalkan".
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <thread>

#include "app.h"
#include "widget_helpers.h"

namespace serinota {

// The versions label is tied to extractor_var alone: it takes the current value when built and
// follows each later one, so code that learns new versions sets the variable and need not know the
// label.
QWidget* VideoTranscriptApp::_build_extractor_rows() {
  auto* holder = new QWidget;
  holder->setObjectName("extractor_rows");
  auto* rows = new QGridLayout(holder);
  rows->setContentsMargins(0, 14, 0, 0);
  rows->setVerticalSpacing(6);
  QLabel* versions = colored_label(extractor_var.get(), "gray35", "gray70");
  versions->setObjectName("extractor_label");
  versions->setFont(sized_font(11));
  versions->setWordWrap(true);
  versions->setFixedWidth(200);
  extractor_var.observe([versions](const QString& text) { versions->setText(text); });
  rows->addWidget(versions, 0, 0);
  update_extractor_button = new QPushButton("Perbarui pengekstrak video");
  update_extractor_button->setObjectName("update_extractor_button");
  update_extractor_button->setToolTip("Memasang yt-dlp terbaru dari indeks paket Python untuk pengguna ini.");
  restore_extractor_button = new QPushButton("Kembalikan versi bawaan");
  restore_extractor_button->setObjectName("restore_extractor_button");
  restore_extractor_button->setToolTip("Memakai lagi pengekstrak video yang dipasang bersama Serinota.");
  // Stays off until _show_extractor_components learns that an updated extractor is in use; before
  // that there is nothing known to go back from.
  restore_extractor_button->setEnabled(false);
  int row = 1;
  for (QPushButton* button : {update_extractor_button, restore_extractor_button}) {
    button->setFont(sized_font(12));
    button->setFixedSize(200, 30);
    rows->addWidget(button, row++, 0);
  }
  connect(update_extractor_button, &QPushButton::clicked, this, [this] { update_extractor_action(); });
  connect(restore_extractor_button, &QPushButton::clicked, this, [this] { restore_extractor_action(); });
  return holder;
}

// Called again after component work finishes, fails or is cancelled, so the label and the restore
// button follow what is in place then, not what the work was meant to do.
void VideoTranscriptApp::_read_extractor_components() {
  // Engines given from outside (the tests' fakes) say their own versions; the real extractor's
  // host takes a moment to start, so it is asked on a thread of its own. Nothing leaves the computer.
  if (engines_.extractor) {
    _show_extractor_components(engines_.extractor->components());
    return;
  }
  run_control_.post_from_helper([this](const RunControl::Post& post) {
    std::optional<ExtractorComponents> components;
    try {
      components = read_extractor_components();
    } catch (const std::exception&) {
      // Shown as unknown; a run on a link then says what is wrong.
    }
    // The result is copied into the posted step because the local ends with the helper's function.
    // An empty optional carries a failed reading across, and the window is touched only inside the
    // posted step.
    post([this, components] { _show_extractor_components(components); });
  });
}

void VideoTranscriptApp::_show_extractor_components(const std::optional<ExtractorComponents>& components) {
  // Remembered apart from the button, since the button may have to stay as it is for now. Unknown
  // versions count as not updated, so a failed reading leaves nothing to restore.
  extractor_from_overlay_ = components && components->from_overlay;
  if (!components) {
    extractor_var.set("Pengekstrak: versi tidak diketahui");
  } else {
    extractor_var.set(QString::fromStdString("Pengekstrak: " + describe_components(*components) +
                                             (components->from_overlay ? " (diperbarui)" : "")));
  }
  // While the start button is disabled only the flag above changes; a reading that arrives in the
  // middle of a run must not switch the restore button on.
  if (start_button->isEnabled()) restore_extractor_button->setEnabled(extractor_from_overlay_);
}

void VideoTranscriptApp::update_extractor_action() {
  _start_component_worker("Pembaruan pengekstrak video dimulai.", "Pengekstrak video tidak diubah.",
                          [](const ProgressCallback& progress, const LogCallback& log, CancelFlagPtr cancel) {
                            // Finding nothing newer is an ordinary result, not an error: both
                            // sentences return the same way and end in _finish_component_work.
                            // They differ only in whether they name the version kept or the one
                            // installed.
                            const ExtractorUpdate update = update_extractor(progress, log, std::move(cancel));
                            if (!update.updated)
                              return QString::fromStdString("Pengekstrak video sudah versi terbaru (yt-dlp " +
                                                            update.version + "); tidak ada yang diubah.");
                            return QString::fromStdString("Pengekstrak video diperbarui ke yt-dlp " + update.version +
                                                          ". Versi baru dipakai mulai proses berikutnya.");
                          });
}

// The work takes neither the log nor the cancel flag, so a cancel request is not looked at here;
// once begun, the restore ends by returning or by throwing.
void VideoTranscriptApp::restore_extractor_action() {
  _start_component_worker("Pengekstrak video dikembalikan ke versi bawaan.", "Pengekstrak video tidak diubah.",
                          [](const ProgressCallback& progress, const LogCallback&, CancelFlagPtr) {
                            progress(0.0, "Mengembalikan pengekstrak video ke versi bawaan...");
                            const ExtractorComponents components = restore_extractor();
                            progress(1.0, "Pengekstrak video kembali ke versi bawaan.");
                            return QString::fromStdString("Pengekstrak video kembali ke versi bawaan instalasi: " +
                                                          describe_components(components) + ".");
                          });
}

QPushButton* VideoTranscriptApp::_build_gpu_support_button() {
  gpu_support_button = new QPushButton;
  gpu_support_button->setObjectName("gpu_support_button");
  gpu_support_button->setFont(sized_font(12));
  connect(gpu_support_button, &QPushButton::clicked, this, [this] { gpu_support_action(); });
  // Gives the button its text and tooltip, so it has to come after gpu_support_button is set.
  _show_gpu_support();
  return gpu_support_button;
}

// Asks for the installed state afresh on every call and turns the one button into either the
// remove or the download action. gpu_installed_ keeps the answer, so that a later click does what
// the text promised.
void VideoTranscriptApp::_show_gpu_support() {
  const GpuSupport gpu = gpu_support_status();
  gpu_installed_ = gpu.installed;
  const QString size = QString::fromStdString(gpu_support_download_size());
  if (gpu.installed) {
    gpu_support_button->setText("Hapus dukungan GPU NVIDIA");
    // Megabytes are decimal and cut, not rounded: 1,234,999,999 bytes read as 1234 MB.
    gpu_support_button->setToolTip(QString::fromStdString(
        "Pustaka GPU NVIDIA (cuBLAS " + gpu.version + ", " + std::to_string(gpu.bytes / 1000000) +
        " MB) terpasang untuk pengguna ini. Menghapusnya mengosongkan ruang disk; transkripsi lalu memakai pustaka "
        "CUDA sistem bila ada, atau CPU."));
  } else {
    gpu_support_button->setText("Unduh dukungan GPU NVIDIA");
    gpu_support_button->setToolTip("Mengunduh pustaka NVIDIA yang dibutuhkan transkripsi di GPU (" + size +
                                   ") untuk pengguna ini, tanpa hak administrator. Hanya berguna dengan GPU NVIDIA "
                                   "dan drivernya.");
  }
  // Set after both branches, so the description read aloud is the tooltip just chosen, not the one
  // of the previous state.
  gpu_support_button->setAccessibleDescription(gpu_support_button->toolTip());
}

void VideoTranscriptApp::gpu_support_action() {
  // _start_component_worker checks this too, but only after the question below; checking here
  // avoids asking the user to confirm work that would then be dropped.
  if (worker_alive()) return;
  // Removal starts without a question, while the download, which needs the network and disk space,
  // is confirmed first.
  if (gpu_installed_) {
    _start_component_worker("Dukungan GPU NVIDIA dihapus.", "Dukungan GPU NVIDIA tidak diubah.",
                            [](const ProgressCallback& progress, const LogCallback&, CancelFlagPtr) {
                              progress(0.0, "Menghapus dukungan GPU NVIDIA...");
                              remove_gpu_support();
                              progress(1.0, "Dukungan GPU NVIDIA dihapus.");
                              return QString(
                                  "Dukungan GPU NVIDIA dihapus. Transkripsi memakai pustaka CUDA sistem "
                                  "bila ada, atau CPU.");
                            });
    return;
  }
  const QString question = "Pustaka GPU NVIDIA akan diunduh dari indeks paket Python untuk pengguna ini (" +
                           QString::fromStdString(gpu_support_download_size()) +
                           "). Ini hanya berguna di komputer dengan GPU NVIDIA dan drivernya. Lanjutkan?";
  if (!boxes_.ask_yes_no(this, APP_NAME, question)) return;
  _start_component_worker(
      "Pengunduhan dukungan GPU NVIDIA dimulai.", "Dukungan GPU NVIDIA tidak diubah.",
      [](const ProgressCallback& progress, const LogCallback& log, CancelFlagPtr cancel) {
        const GpuSupport gpu = install_gpu_support(progress, log, std::move(cancel));
        return QString::fromStdString(
            "Dukungan GPU NVIDIA terpasang (cuBLAS " + gpu.version + ", " + std::to_string(gpu.bytes / 1000000) +
            " MB). Transkripsi berikutnya memakai GPU bila perangkat komputasi Otomatis atau cuda.");
      });
}

// The common frame for component work. `work` runs on the worker: it reports through the two
// callbacks, returns the sentence that closes a success, and throws to end otherwise. `unchanged`
// is the status line after a failure. A call while a worker is alive does nothing.
void VideoTranscriptApp::_start_component_worker(
    const QString& first_line, const QString& unchanged,
    std::function<QString(const ProgressCallback&, const LogCallback&, CancelFlagPtr)> work) {
  if (worker_alive()) return;
  progress_var.set(0.0);
  status_var.set(first_line);
  _append_log(QString(62, '-'));
  _append_log(first_line);
  // The window is put in its running state before the worker starts, so no step posted by the
  // worker can come ahead of it.
  _set_running(true);
  // `work` and `unchanged` are captured by value, since the references passed in may be gone while
  // the worker still runs.
  run_control_.start("ComponentWorker",
                     [this, work, unchanged](const RunControl::Post& post, const CancelFlagPtr& cancel) {
                       // These two callbacks hold references to the worker's own locals, so `work`
                       // may use them only until it returns. What they post is self-contained: the
                       // text is converted and copied first.
                       auto progress = [&](double value, const std::string& message) {
                         post([this, value, text = QString::fromStdString(message)] { _apply_progress(value, text); });
                       };
                       auto log = [&](const std::string& message) {
                         post([this, text = QString::fromStdString(message)] { _append_log(text); });
                       };
                       try {
                         const QString sentence = work(progress, log, cancel);
                         post([this, sentence] { _finish_component_work(sentence); });
                       } catch (const CancelledError& error) {
                         // Caught ahead of the general handler, so a cancellation gets no "GALAT"
                         // line and no error box. Versions and GPU state are still read again, as
                         // the work may have been stopped at any step.
                         post([this, text = QString::fromStdString(error.what())] {
                           _finish_cancelled(text);
                           _read_extractor_components();
                           _show_gpu_support();
                         });
                       } catch (const std::exception& error) {
                         // Only some errors carry details. They go to the log, while the box shows
                         // the short message and points there.
                         const auto* detailed = dynamic_cast<const DetailedError*>(&error);
                         const QString details = QString::fromStdString(detailed ? detailed->details() : std::string());
                         post([this, text = QString::fromStdString(error.what()), details, unchanged] {
                           status_var.set(unchanged);
                           _append_log("GALAT: " + text);
                           if (!details.isEmpty()) _append_log("Rincian: " + details);
                           // Comes before the reading below, because _show_extractor_components
                           // leaves the restore button alone while the start button is disabled.
                           _set_running(false);
                           _read_extractor_components();
                           _show_gpu_support();
                           // Last, so that the window behind the box already shows the outcome.
                           boxes_.error(this, APP_NAME, text + "\n\nPeriksa bagian Log Proses untuk rincian.");
                         });
                       }
                     });
}

// The closing steps of a success, posted by the worker. The progress bar is filled here whatever
// the work last reported, so work that found nothing to do also ends at 1.0.
void VideoTranscriptApp::_finish_component_work(const QString& sentence) {
  progress_var.set(1.0);
  status_var.set(sentence);
  _append_log(sentence);
  _set_running(false);
  _read_extractor_components();
  _show_gpu_support();
  boxes_.information(this, APP_NAME, sentence);
}

}  // namespace serinota
