/*
 * Manages per-user component folders under one root, where two small files name the folder in use
 * and the one it replaced. An installation fills a staging folder, activate() renames it and then
 * switches the name, and tidy() later deletes folders that are neither named nor leased. None of
 * these take the Lock themselves, so the caller holds one throughout: tidy() would otherwise
 * delete a staging folder that another process is still filling.
 */
#include "user_components/component_store.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/text_file.h"
#include "base/utf8_path.h"
#include "messages/failure_sentences.h"
#include "platform/lock_file_error.h"
#include "records.h"

namespace serinota {
namespace {

// The file naming the folder in use, and the one naming the folder it replaced.
constexpr const char* kCurrent = "current";
constexpr const char* kPrevious = "previous";
constexpr std::string_view kStagingPrefix = ".baru-";

// A missing or unreadable file leaves the name empty, the same result as a rejected name, so
// callers test only for empty.
std::string read_name(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string name;
  std::getline(stream, name);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  // Only a plain folder name of the root counts: the file is ours, but a hand-edited one must not
  // point the program anywhere else.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) return {};
  return name;
}

// QSaveFile writes to a temporary file and replaces the target on commit, so a reader meets the
// old name or the new one, never half a line, and a failed write leaves the old name standing.
void write_name(const std::filesystem::path& file, const std::string& name, const std::string& subject) {
  QSaveFile save(QString::fromStdString(path_utf8(file)));
  if (!save.open(QIODevice::WriteOnly) || save.write(QByteArray::fromStdString(name + "\n")) < 0 || !save.commit())
    throw DetailedError(subject + " tidak dapat dialihkan ke versi baru: folder " +
                            path_for_display(file.parent_path()) + " tidak dapat ditulisi.",
                        save.errorString().toStdString());
}

}  // namespace

ComponentStore ComponentStore::extractor() {
  return {"extractor",
          "yt-dlp-",
          {"Pengekstrak video", "pengekstrak video",
           "Pembaruan pengekstrak video lain sedang berjalan (di jendela atau serinota-batch). Tunggu sampai selesai, "
           "lalu coba lagi.",
           "tidak dapat dikembalikan ke versi bawaan"}};
}

ComponentStore ComponentStore::gpu() {
  return {"gpu",
          "cuda12-",
          {"Dukungan GPU NVIDIA", "dukungan GPU NVIDIA",
           "Pemasangan dukungan GPU NVIDIA lain sedang berjalan (di jendela atau serinota-batch). Tunggu sampai "
           "selesai, lalu coba lagi.",
           "tidak dapat dihapus"}};
}

std::filesystem::path ComponentStore::root() const {
  // The generic location carries no application name, so different programs of the same user reach
  // the same root; the product folder is therefore added by hand.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#ifdef _WIN32
  const char* product = "Serinota";
#else
  const char* product = "serinota";
#endif
  return utf8_path(data.toStdString()) / product / folder_;
}

std::optional<std::filesystem::path> ComponentStore::active() const {
  const std::string name = read_name(root() / kCurrent);
  if (name.empty()) return std::nullopt;
  const std::filesystem::path folder = root() / utf8_path(name);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

std::filesystem::path ComponentStore::new_staging_folder() const {
  // Id128 prints the UUID as 32 hex digits without braces or dashes, and activate() reuses the
  // first eight.
  const std::filesystem::path folder =
      root() / utf8_path(std::string(kStagingPrefix) + QUuid::createUuid().toString(QUuid::Id128).toStdString());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw DetailedError("Folder untuk pembaruan " + words_.update_of + " tidak dapat dibuat (" + system_reason(ec) +
                            "): " + path_for_display(root()),
                        ec.message());
  return folder;
}

std::filesystem::path ComponentStore::activate(const std::filesystem::path& staging, const std::string& version) const {
  // The staging name must come from new_staging_folder(), since its prefix is cut off by length.
  // ".baru-1a2b3c4d…" with version "2.0" and prefix "cuda12-" becomes "cuda12-2.0-1a2b3c4d", so
  // installing the same version again gets a folder of its own.
  const std::string suffix = path_utf8(staging.filename()).substr(kStagingPrefix.size(), 8);
  const std::filesystem::path final_folder = root() / utf8_path(prefix_ + version + "-" + suffix);
  std::error_code ec;
  // The rename comes before the name is written: `current` must never name a folder that does not
  // exist yet. If it fails, the old component stays in use.
  std::filesystem::rename(staging, final_folder, ec);
  if (ec)
    throw DetailedError(words_.subject + " tidak dapat dialihkan ke versi baru (" + system_reason(ec) + ").",
                        ec.message());
  // Read before the next line overwrites it. On a first installation it is empty, and `previous`
  // is left as it was.
  const std::string replaced = read_name(root() / kCurrent);
  write_name(root() / kCurrent, path_utf8(final_folder.filename()), words_.subject);
  if (!replaced.empty()) write_name(root() / kPrevious, replaced, words_.subject);
  return final_folder;
}

void ComponentStore::deactivate() const {
  const std::string replaced = read_name(root() / kCurrent);
  if (replaced.empty()) return;
  // Recorded while `current` still exists, so tidy() can go on sparing the folder for runs that
  // are reading it. The folder itself is not deleted here.
  write_name(root() / kPrevious, replaced, words_.subject);
  std::error_code ec;
  std::filesystem::remove(root() / kCurrent, ec);
  if (ec && std::filesystem::exists(root() / kCurrent))
    throw DetailedError(words_.subject + " " + words_.undo_failed + " (" + system_reason(ec) + ").", ec.message());
}

namespace {

constexpr const char* kLeases = ".leases";

// Whether a live process holds a lease on `folder`; the leases of gone processes are removed.
bool leased(const std::filesystem::path& folder) {
  // A folder without leases makes the iterator fail at once, which ends the loop and reports it as
  // not held.
  bool held = false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder / kLeases, ec), end; !ec && it != end; it.increment(ec)) {
    // "4321-2.lease" gives 4321, as parsing stops at the dash; a name without leading digits gives
    // 0 and is removed as a dead lease.
    const unsigned long pid = std::strtoul(path_utf8(it->path().filename()).c_str(), nullptr, 10);
    std::ifstream file(it->path(), std::ios::binary);
    std::string mark;
    std::getline(file, mark);
    // A process number can be reused, so the start mark must match too. When either mark is
    // unknown, a running process is enough: the doubt keeps the folder.
    const std::string now = pid ? files::process_start_mark(pid) : "";
    if (pid && files::process_runs(pid) && (mark.empty() || now.empty() || mark == now)) {
      held = true;
    } else {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  return held;
}

}  // namespace

ComponentStore::Lease::Lease(const std::filesystem::path& folder) {
  // The counter gives each lease of this process its own file, so ending one does not release
  // another on the same folder.
  static std::atomic<unsigned> count{0};
  const unsigned long pid = QCoreApplication::applicationPid();
  file_ = folder / kLeases / (std::to_string(pid) + "-" + std::to_string(++count) + ".lease");
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // A lease that cannot be written leaves the folder to the second update's tidy only.
  std::ofstream(file_, std::ios::binary) << files::process_start_mark(pid) << "\n";
}

ComponentStore::Lease::~Lease() {
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

void ComponentStore::tidy(bool keep_previous) const {
  // An empty name matches no folder, so with nothing in use only leases protect a folder.
  const std::string keep[] = {read_name(root() / kCurrent), keep_previous ? read_name(root() / kPrevious) : ""};
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec)) {
    // Skips the plain files in the root, such as the name files and the lock file.
    if (!it->is_directory(ec)) continue;
    const std::string name = path_utf8(it->path().filename());
    if (name == keep[0] || (!keep[1].empty() && name == keep[1]) || leased(it->path())) continue;
    // Separate from `ec`, which the loop tests: one folder that cannot be removed must not stop
    // the others from being tidied.
    std::error_code removal;
    // A file still open by a run that began before the switch (Windows locks it) stays for next time.
    std::filesystem::remove_all(it->path(), removal);
  }
}

ComponentStore::Lock::Lock(const ComponentStore& store)
    : lock_(std::make_unique<QLockFile>(QString::fromStdString(path_utf8(store.root() / "update.lock")))) {
  std::error_code ec;
  // The lock file lies in the root, so the folder has to exist before tryLock().
  std::filesystem::create_directories(store.root(), ec);
  if (ec)
    throw DetailedError("Folder " + store.words_.update_of + " tidak dapat dibuat (" + system_reason(ec) +
                            "): " + path_for_display(store.root()),
                        ec.message());
  // With 0, a lock never expires by age, so a long installation keeps it.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return;
  const std::string where = "kunci: " + path_utf8(store.root() / "update.lock");
  // Asked first, because a lock file that cannot be created also makes tryLock() fail and must not
  // be reported as another update running.
  if (const std::error_code reason = platform::lock_file_error(*lock_, store.root()))
    throw DetailedError("Folder untuk pembaruan " + store.words_.update_of + " tidak dapat ditulis (" +
                            system_reason(reason) + "): " + path_for_display(store.root()),
                        where + ": " + reason.message());
  throw DetailedError(store.words_.busy, where);
}

// Defined here, where QLockFile is a complete type; the header only declares it. Destroying it
// releases the lock.
ComponentStore::Lock::~Lock() = default;

ComponentStore::Staging::~Staging() {
  std::error_code ec;
  // Without `kept`, as when an exception unwinds, the partial installation goes. After a
  // successful activate() the path has been renamed away.
  if (!kept) std::filesystem::remove_all(path, ec);
}

}  // namespace serinota
