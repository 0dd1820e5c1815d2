/*
 * Wraps a video extractor so that the calls which ask a site first take one of that site's slots,
 * and are repeated when the site refuses for too many requests. A slot is a lock file named after
 * the link's host, so the limit holds between all processes that share the folder. The three site
 * calls go through politely, which takes a slot, runs the call and, after a refusal, waits with no
 * slot held before it tries again. Both kinds of waiting can be cut short only once
 * set_cancel_check has been given a function.
 */
#include "polite_extractor.h"

#include <QDir>
#include <QLockFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Counts the repeats after the first attempt, so one call is made at most 4 times.
constexpr int kRetries = 3;

// One of the site's slots, held while the call runs.
class SiteSlot {
 public:
  SiteSlot(const std::filesystem::path& folder, const std::string& site, int slot_count,
           const std::function<bool()>& cancelled) {
    std::filesystem::create_directories(folder);
    // Each round tries every slot without blocking, and only then looks for a cancel and sleeps.
    // Waiters form no queue: whoever tries first after a release gets the slot.
    for (;;) {
      for (int slot = 0; slot < slot_count; ++slot) {
        const std::filesystem::path name = folder / utf8_path(site + "." + std::to_string(slot) + ".lock");
        auto lock = std::make_unique<QLockFile>(QString::fromStdString(path_utf8(name)));
        lock->setStaleLockTime(0);  // stale only when its process is gone, however long a download takes
        if (lock->tryLock(0)) {
          // The member keeps the slot locked until this object is destroyed; a lock that was not
          // obtained goes away with its pass of the loop.
          lock_ = std::move(lock);
          return;
        }
      }
      if (cancelled && cancelled()) throw CancelledError();
      std::this_thread::sleep_for(100ms);
    }
  }

 private:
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
    politely(url, [&] {
      inner_->download(url, settings);
      // politely needs a Json to return, so a download gives an empty one that is dropped.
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
    // Copied before the move below: the waits in this class poll it too, not just the inner
    // extractor.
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
  template <typename Call>
  Json politely(const std::string& url, Call call) {
    const std::string site = site_of(url);
    for (int attempt = 0;; ++attempt) {
      try {
        // Lives inside the try block, so the slot is free again before a handler runs and others
        // can use it during the wait. At least one slot is asked for, since with none the
        // constructor would loop until cancelled.
        SiteSlot slot(folder_, site, std::max(1, politeness_.site_requests), cancelled_);
        return call();
      } catch (const CancelledError&) {
        throw;
      } catch (const std::runtime_error& error) {
        if (attempt == kRetries || !says_too_many_requests(error.what())) throw;
        // The wait doubles each time: with 10 seconds set, attempts 0, 1 and 2 are followed by 10,
        // 20 and 40 seconds, and a fourth refusal is thrown to the caller. The message names the
        // coming attempt counted from 1, hence attempt + 2.
        const int seconds = politeness_.retry_wait_seconds << attempt;
        if (log_)
          log_("Situs " + site + " menolak karena terlalu banyak permintaan (HTTP 429); mencoba lagi dalam " +
               std::to_string(seconds) + " detik (percobaan " + std::to_string(attempt + 2) + " dari " +
               std::to_string(kRetries + 1) + ").");
        wait(std::chrono::seconds(seconds));
      }
    }
  }

  void wait(std::chrono::seconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      if (cancelled_ && cancelled_()) throw CancelledError();
      // Short steps let a cancel be noticed within about 100 ms, and the last one is cut to end at
      // the deadline.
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
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes.
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

}  // namespace

std::string site_of(const std::string& url) {
  std::string rest = url;
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    // An IPv6 host has colons of its own, so it is taken from between the brackets instead of
    // being cut at the first colon: "[::1]:80" gives "::1", which ends up as "__1".
    rest = rest.substr(1, rest.find(']') == std::string::npos ? std::string::npos : rest.find(']') - 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  rest = lower(rest);
  if (rest.rfind("www.", 0) == 0) rest = rest.substr(4);
  std::string name;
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

std::filesystem::path default_slot_folder() {
  return utf8_path(QDir::temp().filePath(QStringLiteral("serinota-sites")).toStdString());
}

}  // namespace serinota::batch
