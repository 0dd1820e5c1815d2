// Transcribes a clip through the same speech adapter the program uses, with the engine host and
// the Python environment of the installed package: installed_engine_check PROGRAM_FOLDER MODEL MEDIA OUT
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: installed_engine_check PROGRAM_FOLDER MODEL MEDIA OUTPUT_FOLDER\n");
    return 2;
  }
  unsetenv("SERINOTA_VENV");  // the environment beside the installed program, nothing else
  serinota::set_program_folder(argv[1]);
  serinota::ProcessOptions options{"file", argv[3], argv[4]};
  options.whisper_model = argv[2];
  options.device = "cpu";
  options.save_raw_txt = true;
  try {
    serinota::VideoTranscriptProcessor processor({}, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    const serinota::ProcessResult result = processor.process(options);
    std::printf("docx %s\nwords %lld\n", serinota::path_utf8(result.docx_path).c_str(), result.word_count);
    return result.word_count > 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
    return 1;
  }
}
