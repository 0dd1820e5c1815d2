// Preparing an archive's list with `serinota-batch prepare`: 10,000 single videos of a site whose
// extractor says so (nothing is asked of the site), and 200 links of an unknown site (loopback),
// each asked whether it is a playlist. An earlier serinota-batch given as the first argument is
// timed on the second list.
#include <chrono>
#include <cstdio>
#include <random>

#include "platform/child_process.h"
#include "support/media.h"

using namespace serinota;
using namespace serinota::testing_support;
using Clock = std::chrono::steady_clock;

namespace {

double prepare(const std::string& program, const std::filesystem::path& list) {
  TempDir place;
  const auto start = Clock::now();
  int status = 0;
  run_capture(
      {program, "prepare", (place / "batch").string(), "--input", list.string(), "--output", (place / "out").string()},
      &status);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) std::fprintf(stderr, "%s prepare failed (%d)\n", program.c_str(), status);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> programs = {SERINOTA_BATCH};
  if (argc > 1) programs.push_back(argv[1]);

  TempDir site;
  write_bytes(site / "video.html",
              "<!DOCTYPE html><html><head><title>Video</title></head><body><video controls src=\"speech.m4a\">"
              "</video></body></html>");
  platform::ChildProcess server(venv_python(),
                                {SERINOTA_TEST_SOURCE "/integration/video_site.py", site.path().string()});
  server.start();
  const std::string root = "http://127.0.0.1:" + server.read_line().value_or("") + "/";

  std::mt19937 random(7);
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string known;
  for (int i = 0; i < 10000; ++i) {
    std::string id;
    for (int c = 0; c < 11; ++c) id += letters[random() % letters.size()];
    known += "https://www.youtube.com/watch?v=" + id + "\n";
  }
  write_bytes(site / "known.txt", known);
  std::string unknown;
  for (int i = 0; i < 200; ++i) unknown += root + "video.html?n=" + std::to_string(i) + "\n";
  write_bytes(site / "unknown.txt", unknown);

  for (const std::string& program : programs) {
    std::printf("%s\n", program.c_str());
    // An earlier version asks the site about every link: without a network, each one fails slowly.
    if (program == programs.front()) {
      const double many = prepare(program, site / "known.txt");
      std::printf("  10,000 single videos of a known site: %.2f s (target < 10 s)\n", many);
    }
    const double asked = prepare(program, site / "unknown.txt");
    std::printf("  200 links of an unknown site:         %.2f s (%.3f s a link)\n", asked, asked / 200);
    std::fflush(stdout);
  }
  return 0;
}
