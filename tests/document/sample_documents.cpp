// Writes a fixed set of transcript documents into a folder. Built for Linux and for Windows, so
// that the documents the Windows program writes (under Wine) can be read on the Linux side and
// compared with Linux's own (tests/document/compare_documents.py).
#include <cstdio>
#include <ctime>
#include <string>

#include "document_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sample_documents <folder>\n");
    return 2;
  }
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 30;
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "Paragraf " + std::to_string(i + 1) + " tentang harga beras di pasar.\n\n";
  struct Sample {
    const char* file;
    const char* title;
    std::string text;
  } samples[] = {
      {"rapat.docx", "Rapat Anggaran", "Paragraf satu.\n\nParagraf dua & <tiga>."},
      {"aksara.docx", "Straße — 東京 café", "Kalimat dengan aksara 漢字, é, dan emoji 😀.\n\n  spasi di tepi  "},
      {"panjang.docx", "Kuliah Panjang", long_text},
  };
  const std::filesystem::path folder = std::filesystem::u8path(argv[1]);
  try {
    std::filesystem::remove_all(folder);  // documents are never written over: start afresh
    for (const Sample& sample : samples)
      serinota::create_transcript_docx(folder / sample.file, sample.title, sample.text, "https://contoh.id/v?a=1&b=2",
                                       "Bahasa Indonesia", "Subtitle yang tersedia pada platform", when);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
