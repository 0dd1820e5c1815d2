/*
 * Wraps a video extractor so that its calls to a site take one of a limited number of slots and
 * are tried again after a refusal for too many requests. The call's URL is reduced to a site name,
 * which names lock files in a slot folder; holding one of those locks is holding a slot, so
 * processes that use the same folder share the limit. Both the wait for a slot and the wait before
 * a retry poll the check given to set_cancel_check, and end in CancelledError.
 */
#include "polite_extractor.h"

#include <QDir>
#include <QLockFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/utf8_path.h"
#include "system_reason.h"
#include "platform/lock_file_error.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Counts the tries after the first one, so a call runs at most four times.
constexpr int kRetries = 3;

// How often a wait for a site's slot says again what it waits for.
constexpr auto kWaitNoticeEvery = 5min;

// Who holds a slot's lock, as the log names it: "proses 1234 di HOST".
std::string holder_of(const QLockFile& lock) {
  qint64 pid = 0;
  QString host, program;
  // The lock's details can be gone by now, for example when the holder released it just after the
  // failed attempt.
  if (!lock.getLockInfo(&pid, &host, &program)) return "proses lain";
  return "proses " + std::to_string(pid) + " di " + host.toStdString();
}

// A slot folder that is this user's alone: made with no access for others, and refused when it
// is somebody else's (made by another user first in a shared temporary folder) or a link.
void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Reports no error for a folder that already exists, so its owner and type still have to be
  // checked below.
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw DetailedError(
        "Folder giliran situs tidak dapat dibuat (" + system_reason(ec) + "): " + path_for_display(folder),
        ec.message());
#ifndef _WIN32
  // lstat describes a link itself, where stat would follow it and report the target's owner and
  // type.
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid())
    throw DetailedError("Folder giliran situs milik pengguna lain atau bukan folder: " + path_for_display(folder),
                        "lstat: uid " + std::to_string(seen.st_uid) + ", mode " + std::to_string(seen.st_mode));
  // 077 covers the group and other bits: a folder of mode 0755 gives 055 here and is set to 0700.
  if ((seen.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
#endif
}

// One of the site's slots, held while the call runs. A slot that another live process holds is
// waited for (saying what for); a lock file that cannot be made is an error at once.
class SiteSlot {
 public:
  SiteSlot(const std::filesystem::path& folder, const std::string& site, int slot_count,
           const std::function<bool()>& cancelled, const LogCallback& log) {
    make_private_folder(folder);
    auto next_notice = std::chrono::steady_clock::now();
    // Each round tries every slot without blocking, and the constructor returns only once it holds
    // one. With a slot_count of 2, the names tried for example.com are example.com.0.lock and
    // example.com.1.lock.
    for (bool first = true;; first = false) {
      std::string holder;
      for (int slot = 0; slot < slot_count; ++slot) {
        const std::filesystem::path name = folder / utf8_path(site + "." + std::to_string(slot) + ".lock");
        auto lock = std::make_unique<QLockFile>(QString::fromStdString(path_utf8(name)));
        lock->setStaleLockTime(0);  // stale only when its process is gone, however long a download takes
        if (lock->tryLock(0)) {
          lock_ = std::move(lock);
          return;
        }
        // No error code here means that the slot is merely taken, and the next one is tried.
        if (const std::error_code reason = platform::lock_file_error(*lock, folder))
          throw DetailedError("Giliran situs " + site + " tidak dapat dicatat (" + system_reason(reason) +
                                  "): " + path_for_display(folder),
                              path_utf8(name) + ": " + reason.message());
        if (holder.empty()) holder = holder_of(*lock);
      }
      if (cancelled && cancelled()) throw CancelledError();
      // next_notice starts at the present moment, so the first round without a free slot is logged
      // at once and later ones every five minutes.
      if (log && std::chrono::steady_clock::now() >= next_notice) {
        log(std::string(first ? "Menunggu" : "Masih menunggu") + " giliran situs " + site + ": " +
            std::to_string(slot_count) + " permintaan sekaligus sudah berjalan (" + holder + ").");
        next_notice = std::chrono::steady_clock::now() + kWaitNoticeEvery;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

 private:
  // QLockFile unlocks when destroyed, so the slot ends with this object.
  std::unique_ptr<QLockFile> lock_;
};

class PoliteExtractor : public VideoExtractor {
 public:
  PoliteExtractor(std::shared_ptr<VideoExtractor> inner, Politeness politeness, std::filesystem::path folder,
                  LogCallback log)
      : inner_(std::move(inner)), politeness_(politeness), folder_(std::move(folder)), log_(std::move(log)) {}

  Json extract_info(const std::string& url, const ExtractorSettings& settings) override {
    return politely(url, [&] { return inner_->extract_info(url, settings); });
  }
  void download(const std::string& url, const ExtractorSettings& settings) override {
    // The empty Json gives this call the return type that politely expects.
    politely(url, [&] {
      inner_->download(url, settings);
      return Json();
    });
  }
  Json extract_and_download(const std::string& url, const ExtractorSettings& settings,
                            const ProgressHook& hook) override {
    return politely(url, [&] { return inner_->extract_and_download(url, settings, hook); });
  }
  std::filesystem::path prepare_filename(const Json& info, const ExtractorSettings& settings) override {
    return inner_->prepare_filename(info, settings);
  }
  void set_cancel_check(std::function<bool()> cancelled) override {
    // Copied before the move below: this class needs the check for its own waits, the inner
    // extractor for its calls.
    cancelled_ = cancelled;
    inner_->set_cancel_check(std::move(cancelled));
  }
  void end_session() override { inner_->end_session(); }
  // Local: asks no site, so it takes no slot.
  std::optional<ExtractorComponents> components() override { return inner_->components(); }
  // Asks no site.
  std::vector<std::string> return_types(const std::vector<std::string>& urls) override {
    return inner_->return_types(urls);
  }

 private:
  // Runs `call` under a slot and returns its first success; a failure other than a refusal for too
  // many requests passes on unchanged.
  template <typename Call>
  Json politely(const std::string& url, Call call) {
    const std::string site = site_of(url);
    for (int attempt = 0;; ++attempt) {
      try {
        // With a count of zero no lock would ever be tried and the wait would not end, hence at
        // least 1. The slot is local to the try block, so it is already free during the retry wait
        // below.
        SiteSlot slot(folder_, site, std::max(1, politeness_.site_requests), cancelled_, log_);
        return call();
      } catch (const CancelledError&) {
        // Handled ahead of the runtime_error branch, so that a cancel is never considered for a
        // retry.
        throw;
      } catch (const std::runtime_error& error) {
        if (attempt == kRetries || !says_too_many_requests(error.what())) throw;
        // Doubles with each attempt: a base of 30 seconds gives 30, 60 and 120.
        const int seconds = politeness_.retry_wait_seconds << attempt;
        if (log_)
          log_("Situs " + site + " menolak karena terlalu banyak permintaan (HTTP 429); mencoba lagi dalam " +
               std::to_string(seconds) + " detik (percobaan " + std::to_string(attempt + 2) + " dari " +
               std::to_string(kRetries + 1) + ").");
        wait(std::chrono::seconds(seconds));
      }
    }
  }

  // Sleeps in steps of at most 100 ms, so a cancel is noticed soon even in a long wait.
  void wait(std::chrono::seconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      if (cancelled_ && cancelled_()) throw CancelledError();
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(100ms, until - std::chrono::steady_clock::now()));
    }
  }

  std::shared_ptr<VideoExtractor> inner_;
  Politeness politeness_;
  std::filesystem::path folder_;
  LogCallback log_;
  std::function<bool()> cancelled_;
};

std::string lower(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

}  // namespace

std::string site_of(const std::string& url) {
  std::string rest = url;
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  // The path goes before the search for '@', or an address such as example.com/@name would lose
  // its host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // An IPv6 host has colons of its own, so the brackets mark its end: "[::1]:80" gives "::1", and
  // "__1" after the replacement below.
  if (!rest.empty() && rest.front() == '[') {
    rest = rest.substr(1, rest.find(']') == std::string::npos ? std::string::npos : rest.find(']') - 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  rest = lower(rest);
  if (rest.rfind("www.", 0) == 0) rest = rest.substr(4);
  std::string name;
  // The name becomes part of a lock file's name, so other characters, slashes included, turn into
  // '_'.
  for (char c : rest) name.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_');
  return name.empty() ? "_" : name;
}

bool says_too_many_requests(const std::string& message) {
  const std::string text = lower(message);
  return text.find("http error 429") != std::string::npos || text.find("too many requests") != std::string::npos;
}

std::shared_ptr<VideoExtractor> make_polite_extractor(std::shared_ptr<VideoExtractor> inner, Politeness politeness,
                                                      std::filesystem::path slot_folder, LogCallback log) {
  return std::make_shared<PoliteExtractor>(std::move(inner), politeness, std::move(slot_folder), std::move(log));
}

// Depends on the user and not on the batch, so a user's batches on one computer share their slots.
std::filesystem::path default_slot_folder() {
#ifdef _WIN32
  return utf8_path(QDir::temp().filePath(QStringLiteral("serinota-sites")).toStdString());  // per user there
#else
  // The user's runtime folder (local, emptied at logout); else a folder of the temporary folder
  // named for the user, never one that every user shares.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat seen {};
  // An inherited variable may name another user's folder, which is passed over for the temporary
  // one.
  if (!runtime.isEmpty() && ::stat(runtime.constData(), &seen) == 0 && S_ISDIR(seen.st_mode) &&
      seen.st_uid == ::geteuid())
    return std::filesystem::path(runtime.toStdString()) / "serinota-sites";
  return utf8_path(QDir::temp().filePath(QStringLiteral("serinota-sites-%1").arg(::geteuid())).toStdString());
#endif
}

}  // namespace serinota::batch
