#include "site_link_reader.h"

#include <chrono>
#include <mutex>

#include "batch_prepare.h"
#include "polite_extractor.h"
#include "stop_request.h"

namespace serinota::batch {
namespace {

// The extractors of a preparation: one host each, kept for the whole list, at most as many as
// links are asked about at once.
class ExtractorPool {
 public:
  ExtractorPool(Politeness politeness, LogCallback log) : politeness_(politeness), log_(std::move(log)) {}

  template <typename Use>
  auto with_extractor(Use use) {
    std::shared_ptr<VideoExtractor> extractor = take();
    try {
      auto answer = use(*extractor);
      give_back(std::move(extractor));
      return answer;
    } catch (...) {
      give_back(std::move(extractor));
      throw;
    }
  }

 private:
  std::shared_ptr<VideoExtractor> take() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::shared_ptr<VideoExtractor> extractor = std::move(idle_.back());
        idle_.pop_back();
        return extractor;
      }
    }
    std::shared_ptr<VideoExtractor> extractor =
        make_polite_extractor(make_yt_dlp_extractor(), politeness_, default_slot_folder(), log_);
    extractor->set_cancel_check(stop_requested);
    return extractor;
  }
  void give_back(std::shared_ptr<VideoExtractor> extractor) {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(extractor));
  }

  Politeness politeness_;
  LogCallback log_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<VideoExtractor>> idle_;
};

}  // namespace

LinkReader site_link_reader(const Politeness& politeness, const LogCallback& log) {
  const auto pool = std::make_shared<ExtractorPool>(politeness, log);
  LinkReader reader;
  reader.return_types = [pool](const std::vector<std::string>& urls) {
    return pool->with_extractor([&](VideoExtractor& extractor) { return extractor.return_types(urls); });
  };
  reader.list_playlist = [pool](const std::string& url, const ProcessOptions& options) {
    return pool->with_extractor([&](VideoExtractor& extractor) { return playlist_links(extractor, url, options); });
  };
  // As many at once as one site allows: the slots keep every site within it.
  reader.parallel = politeness.site_requests;
  // A line every few seconds: a long list is asked about link by link.
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  reader.progress = [log, last](size_t asked, size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (asked == 0) log("Membaca " + std::to_string(total) + " tautan yang mungkin daftar putar...");
    if (asked == total || now - *last < std::chrono::seconds(5)) return;
    *last = now;
    log("Membaca tautan: " + std::to_string(asked) + " dari " + std::to_string(total));
  };
  return reader;
}

}  // namespace serinota::batch
