/*
 * Moves the user to a newer yt-dlp, takes them back to the installation's, and tells which version
 * is loaded and how old it is. An update locks the store, asks the current extractor for its
 * version, has pip fill a staging folder, loads yt-dlp from there in a new host, and only then
 * activates the folder. A failure or cancel before activation therefore leaves the extractor in
 * use as it was. The same cancel flag goes to each process an update starts.
 */
#include "extractor_update.h"

#include <chrono>

#include "base/utf8_path.h"
#include "json_fields.h"
#include "messages/failure_sentences.h"
#include "platform/host_channel.h"
#include "platform/python_env.h"
#include "progress_format.h"
#include "video_source/extractor_host.h"
#include "user_components/component_store.h"

namespace serinota {
namespace {

constexpr const char* kUnchanged = "Pengekstrak video tidak diubah.";

// The closure keeps its own copy of the pointer; a null flag counts as never cancelled.
std::function<bool()> cancel_check(const CancelFlagPtr& cancel) {
  return [cancel] { return cancel && cancel->is_set(); };
}

// Starts a new host for this one question, so the answer shows what a fresh Python loads from
// `overlay`, not what an earlier host had already imported.
ExtractorComponents components_with(const std::optional<std::filesystem::path>& overlay, bool probe,
                                    const CancelFlagPtr& cancel) {
  std::unique_ptr<platform::HostChannel> host = start_extractor_host(overlay, cancel_check(cancel));
  return ask_components(*host, probe);
}

// pip's packages, resolved and downloaded by engine_host/extractor_update.py into `target`.
nlohmann::json install_newest(const std::filesystem::path& target, const std::string& in_use,
                              const ProgressCallback& progress, const LogCallback& log, const CancelFlagPtr& cancel) {
  platform::HostChannel updater(
      platform::extractor_update_script(),
      platform::HostWords{platform::environment_missing_message("Pembaru pengekstrak video (pip)"),
                          "Pembaru pengekstrak video memberi jawaban yang tidak dapat dibaca.",
                          "Pembaru pengekstrak video berhenti tiba-tiba"},
      cancel_check(cancel));
  const nlohmann::json request = {{"op", "update"}, {"target", path_utf8(target)}, {"in_use", in_use}};
  const platform::HostAnswer answer = updater.request(request, [&](const nlohmann::json& event) {
    const std::string kind = json_fields::text(event, "event").value_or("");
    if (kind == "stage" && json_fields::text(event, "stage") == "download") {
      progress(0.15, "Mengunduh pembaruan pengekstrak video...");
    } else if (kind == "download") {
      // A missing or zero total gives no fraction, so the event is skipped and the progress stays
      // where it was.
      const double total = json_fields::number(event, "total").value_or(0.0);
      if (total > 0) {
        // With 30 done of 60, f is 0.5 and the progress 0.15 + 0.7 × 0.5 = 0.5. The cap at 1 keeps
        // a download larger than announced at 0.85, below the 0.88 of the load check.
        const double f = std::min(json_fields::number(event, "done").value_or(0.0) / total, 1.0);
        progress(0.15 + 0.7 * f, "Mengunduh pembaruan pengekstrak video... " + percent_text(f) + "%");
      }
    } else if (kind == "log") {
      log("pip: " + json_fields::text(event, "line").value_or(""));
    }
  });
  // Two kinds of failure get advice of their own, the rest a general sentence; the updater's
  // message goes along as the detail.
  if (answer.kind == platform::HostAnswer::Kind::engine_error) {
    if (json_fields::text(answer.fields, "kind") == "index")
      throw DetailedError(std::string("Indeks paket Python tidak dapat dihubungi atau tidak memiliki yt-dlp. Periksa "
                                      "koneksi internet (atau pengaturan pip Anda), lalu coba lagi. ") +
                              kUnchanged,
                          answer.message);
    if (json_fields::text(answer.fields, "kind") == "disk_full")
      throw DetailedError(std::string("Pembaruan pengekstrak video gagal dipasang: disk penuh. Kosongkan sebagian "
                                      "ruang disk, lalu coba lagi. ") +
                              kUnchanged,
                          answer.message);
    throw DetailedError(std::string("Pembaruan pengekstrak video gagal dipasang. ") + kUnchanged, answer.message);
  }
  return answer.fields;
}

}  // namespace

ExtractorComponents read_extractor_components(bool probe, CancelFlagPtr cancel) {
  return components_with(ComponentStore::extractor().active(), probe, cancel);
}

namespace {

ExtractorUpdate update_under_lock(const ProgressCallback& progress, const LogCallback& log,
                                  const CancelFlagPtr& cancel) {
  progress(0.0, "Memeriksa pengekstrak video yang terpasang...");
  const ComponentStore store = ComponentStore::extractor();
  // Taken before the tidying and held until the function returns, because restore_extractor
  // changes the same store under this lock.
  ComponentStore::Lock lock(store);
  store.tidy();
  const ExtractorComponents before = read_extractor_components(false, cancel);
  log("Pengekstrak saat ini: " + describe_components(before) + (before.from_overlay ? " (pembaruan pengguna)" : ""));

  progress(0.05, "Mencari versi terbaru yt-dlp di indeks paket...");
  ComponentStore::Staging staging(store);
  const nlohmann::json answer = install_newest(staging.path, before.yt_dlp, progress, log, cancel);
  const std::string version = json_fields::text(answer, "version").value_or("");
  // Any status but "installed", even a missing one, ends the update without a switch;
  // `staging.kept` is still unset then.
  if (json_fields::text(answer, "status") != "installed") {
    progress(1.0, "Pengekstrak video sudah versi terbaru (yt-dlp " + before.yt_dlp + ").");
    return {false, version.empty() ? before.yt_dlp : version, before.yt_dlp};
  }

  // A fresh Python must import the new yt-dlp from the new folder before any run uses it.
  progress(0.88, "Memeriksa yt-dlp " + version + "...");
  ExtractorComponents after;
  std::string fault;
  try {
    after = components_with(staging.path, false, cancel);
    // The version alone is not enough: a host that fell back to the installation's yt-dlp must
    // fail here too. CancelledError is caught apart below, so a cancel is not reported as a
    // version that cannot load.
    if (!after.from_overlay || after.yt_dlp != version)
      fault = "yt-dlp yang dimuat: " + describe_components(after) + (after.from_overlay ? "" : " (bukan pembaruan)") +
              (after.overlay_damage.empty() ? "" : "; " + after.overlay_damage);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    fault = error.what();
  }
  if (!fault.empty())
    throw DetailedError("Versi baru pengekstrak video (yt-dlp " + version +
                            ") tidak dapat dimuat, jadi tidak dipakai. Pengekstrak video tetap yt-dlp " +
                            before.yt_dlp + ".",
                        fault);
  // The last point where a cancel counts: from here the switch completes.
  if (cancel && cancel->is_set()) throw CancelledError();

  try {
    store.activate(staging.path, version);
  } catch (...) {
    store.tidy();  // a switch that failed halfway leaves no orphan folder for the next update
    throw;
  }
  // Set only after activate has returned, since until then the folder is still an unfinished
  // staging folder.
  staging.kept = true;
  store.tidy();
  log("Pengekstrak baru: " + describe_components(after));
  progress(1.0, "Pengekstrak video diperbarui ke yt-dlp " + version + ".");
  return {true, version, before.yt_dlp};
}

}  // namespace

// Empty callbacks become ones that do nothing, so the steps below can call them unchecked.
ExtractorUpdate update_extractor(ProgressCallback progress, LogCallback log, CancelFlagPtr cancel) {
  if (!progress) progress = [](double, const std::string&) {};
  if (!log) log = [](const std::string&) {};
  // An update that ends without a folder in use leaves no empty folder of its own behind.
  const auto leave_no_empty_root = [] {
    // The error code form does not throw, so a root that still holds folders cannot replace the
    // exception being handled.
    std::error_code ignored;
    std::filesystem::remove(ComponentStore::extractor().root(), ignored);  // only when empty
  };
  try {
    return update_under_lock(progress, log, cancel);
  } catch (const CancelledError&) {
    leave_no_empty_root();
    // The staging folder is gone by now; the folder in use was never touched.
    throw CancelledError("Pembaruan pengekstrak video dibatalkan; tidak ada yang diubah.");
  } catch (...) {
    leave_no_empty_root();
    throw;
  }
}

ExtractorComponents restore_extractor() {
  {
    const ComponentStore store = ComponentStore::extractor();
    ComponentStore::Lock lock(store);
    // Deactivated before tidying, because tidying spares the folder in use. The inner block then
    // releases the lock before the host starts for the answer.
    store.deactivate();
    store.tidy();
  }
  return read_extractor_components();
}

// `today` counts days since 1970-01-01. "2026.12.12" is day 20799, so on day 20809 the age is 10;
// a date still ahead gives 0.
std::optional<int> extractor_age_days(std::string_view version, std::optional<long> today) {
  // yt-dlp's versions are release dates: "2026.12.12", nightlies "2026.12.12.232711.dev0".
  int parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int& part : parts) {
    const size_t start = at;
    // At most four digits a part, which also keeps the int from overflowing. "20261212" reads as
    // 2026 and 1212, finds no third part and gives nothing; text after the third part is ignored.
    while (at < version.size() && version[at] >= '0' && version[at] <= '9' && at - start < 4)
      part = part * 10 + (version[at++] - '0');
    if (at == start) return std::nullopt;
    if (at < version.size() && version[at] == '.') ++at;
  }
  using namespace std::chrono;
  const year_month_day date{year(parts[0]), month(static_cast<unsigned>(parts[1])),
                            day(static_cast<unsigned>(parts[2]))};
  if (!date.ok() || parts[0] < 2000) return std::nullopt;
  const long now = today ? *today : floor<days>(system_clock::now()).time_since_epoch().count();
  return static_cast<int>(std::max(0L, now - static_cast<long>(sys_days(date).time_since_epoch().count())));
}

}  // namespace serinota
