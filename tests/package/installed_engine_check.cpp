// One run through the installed program's engine host and Python environment: a clip through
// the speech adapter, or a link (http...) on the link road. Used by the Debian package test and,
// cross-built, by the Windows installer's test under Wine.
//   installed_engine_check PROGRAM_FOLDER MODEL MEDIA_OR_LINK OUTPUT_FOLDER [LANGUAGE]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: installed_engine_check PROGRAM_FOLDER MODEL MEDIA_OR_LINK OUTPUT_FOLDER [LANGUAGE]\n");
    return 2;
  }
  // The environment beside the installed program, nothing else.
#ifdef _WIN32
  _putenv("SERINOTA_VENV=");
#else
  unsetenv("SERINOTA_VENV");
#endif
  serinota::set_program_folder(serinota::utf8_path(argv[1]));
  const std::string source = argv[3];
  const bool link = source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
  serinota::ProcessOptions options{link ? "url" : "file", source, serinota::utf8_path(argv[4])};
  options.whisper_model = argv[2];
  options.device = "cpu";
  if (argc == 6) options.language = argv[5];
  options.save_raw_txt = true;
  try {
    serinota::VideoTranscriptProcessor processor({},
                                                 [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    const serinota::ProcessResult result = processor.process(options);
    std::printf("docx %s\nmethod %s\nwords %lld\n", serinota::path_utf8(result.docx_path).c_str(),
                result.source_method.c_str(), result.word_count);
    return result.word_count > 0 ? 0 : 1;
  } catch (const serinota::DetailedError& error) {
    std::fprintf(stderr, "failed: %s\n%s\n", error.what(), error.details().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
    return 1;
  }
}
