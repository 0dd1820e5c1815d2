// One transcription of a local file, for a test that kills this program during the run and
// then looks for the run's children.
#include <cstdio>

#include "core.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: one_run <media> <model> <output folder>\n");
    return 2;
  }
  serinota::ProcessOptions options{"file", argv[1], argv[3]};
  options.whisper_model = argv[2];
  options.device = "cpu";
  try {
    serinota::VideoTranscriptProcessor().process(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
