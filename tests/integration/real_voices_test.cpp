// Speaker labels on real recorded voices: clips strung together at test time from recordings in
// Debian packages (scripts/setup --tests), each labelled with the count left open and given.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using namespace testing_support;
using Json = nlohmann::json;

struct Clip {
  const char* name;
  int speakers;
};

std::ostream& operator<<(std::ostream& out, const Clip& clip) { return out << clip.name; }

// The share of cues right under the best one-to-one mapping of found speakers to true ones.
double share_right_mapped(const std::vector<int>& found, const std::vector<int>& truth) {
  const int found_count = *std::max_element(found.begin(), found.end()) + 1;
  const int true_count = *std::max_element(truth.begin(), truth.end()) + 1;
  std::vector<std::vector<int>> together(found_count, std::vector<int>(true_count));
  for (size_t i = 0; i < found.size(); ++i) ++together[found[i]][truth[i]];
  std::map<unsigned, int> best = {{0u, 0}};  // true speakers taken -> most cues right
  for (const std::vector<int>& row : together) {
    std::map<unsigned, int> next = best;
    for (const auto& [taken, right] : best)
      for (int t = 0; t < true_count; ++t)
        if (!(taken & 1u << t)) next[taken | 1u << t] = std::max(next[taken | 1u << t], right + row[t]);
    best = std::move(next);
  }
  int most = 0;
  for (const auto& [taken, right] : best) most = std::max(most, right);
  return static_cast<double>(most) / static_cast<double>(found.size());
}

class RealVoices : public ::testing::TestWithParam<Clip> {};

// Every clip with "Otomatis" and with the true count: the count found and at least 95 % of cues
// right. The line printed beside it holds the plain MFCC baseline's share on the same cues.
TEST_P(RealVoices, EachCueGoesToItsSpeaker) {
  const Clip& clip = GetParam();
  const std::filesystem::path voices = venv_python().parent_path().parent_path() / "serinota-test-voices";
  ASSERT_TRUE(std::filesystem::is_regular_file(voices / ".packages"))
      << voices << " is missing: run scripts/setup --tests";
  TempDir folder;
  int status = 0;
  const std::string out = run_capture({venv_python().string(), SERINOTA_TEST_SOURCE "/support/real_speech.py",
                                       voices.string(), folder.path().string(), clip.name},
                                      &status);
  ASSERT_EQ(status, 0) << out;
  const Json truth = Json::parse(out);
  ASSERT_EQ(truth["speakers"], clip.speakers);
  std::vector<TranscriptSegment> cues;
  std::vector<int> speakers;
  for (const Json& cue : truth["cues"]) {
    cues.push_back({cue[0].get<double>(), cue[1].get<double>(), "", 0});
    speakers.push_back(cue[2].get<int>());
  }
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) file = entry.path();

  const std::unique_ptr<SpeakerLabeler> labeler = make_voice_speaker_labeler();
  const SpeakerLabels automatic = labeler->label(file, 1, cues, std::nullopt, {});
  const SpeakerLabels given = labeler->label(file, 1, cues, clip.speakers, {});
  ASSERT_EQ(automatic.labels.size(), cues.size());
  ASSERT_EQ(given.labels.size(), cues.size());
  const double automatic_right = share_right_mapped(automatic.labels, speakers);
  const double given_right = share_right_mapped(given.labels, speakers);
  std::printf(
      "%-32s %3zu cues  %d speakers | Otomatis: %d found, %5.1f %% | given: %d found, %5.1f %% | baseline %5.1f %%\n",
      clip.name, cues.size(), clip.speakers, automatic.count, 100 * automatic_right, given.count, 100 * given_right,
      100 * truth["baseline"].get<double>());
  EXPECT_EQ(automatic.count, clip.speakers);
  EXPECT_GE(automatic_right, 0.95);
  EXPECT_EQ(given.count, clip.speakers);
  EXPECT_GE(given_right, 0.95);
}

INSTANTIATE_TEST_SUITE_P(Clips, RealVoices,
                         ::testing::Values(Clip{"short turns", 2}, Clip{"one voice much quieter", 2},
                                           Clip{"four voices, two speak little", 4}, Clip{"six voices", 6},
                                           Clip{"one voice whose level changes", 1}, Clip{"music at 10 dB SNR", 2},
                                           Clip{"long, four voices", 4}),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace serinota
