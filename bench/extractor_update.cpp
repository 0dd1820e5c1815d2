// The extractor's update from a loopback package index (the installed yt-dlp relabelled as newer),
// whole: the version in use, the index asked, the wheel fetched and installed, the new folder
// checked by a fresh Python and switched to; then the restore. Medians of five, in a temporary
// data folder. Run it also with a busy process beside it (users' computers are never idle).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core.h"
#include "support/package_index.h"

using namespace serinota;
using namespace serinota::testing_support;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  TempDir data;
  PackageIndex index(PackageIndex::Holds::newer);
  use_test_index(data.path(), index.url());
  std::vector<double> updates, restores, components;
  for (int round = 0; round < 5; ++round) {
    Clock::time_point start = Clock::now();
    const serinota::ExtractorUpdate update = update_extractor({}, {}, std::make_shared<CancelFlag>());
    updates.push_back(seconds_since(start));
    if (!update.updated) {
      std::fprintf(stderr, "the update did not happen\n");
      return 1;
    }
    start = Clock::now();
    read_extractor_components();
    components.push_back(seconds_since(start));
    start = Clock::now();
    restore_extractor();
    restores.push_back(seconds_since(start));
  }
  std::printf("update from the loopback index:      median %.2f s (of %zu)\n", median(updates), updates.size());
  std::printf("the versions in use (host started):  median %.2f s\n", median(components));
  std::printf("restore (with the versions after):   median %.2f s\n", median(restores));
  return 0;
}
