/*
 * Sends a transcript to the model one chunk at a time and joins the answers in the order of the
 * chunks. Each answer passes up to three checks, for completeness, length and speaker labels, and
 * one that fails is replaced by the chunk as it was sent, so a bad answer costs the polish of that
 * part but none of its content. An exception from a cancel or a failed request discards the parts
 * already polished, since the result is returned only at the end.
 */
#include "ai/polish.h"

#include "ai/responses_client.h"
#include "text_operations.h"
#include "base/unicode.h"
#include "document_writer.h"

namespace serinota {
namespace {

// A polished chunk keeps at least this many tenths of the words sent.
constexpr long long kMinPolishedWordsTenths = 6;

// The answer goes into the document as it comes, apart from trimming, which is why titles, notes
// and closing remarks are forbidden here.
constexpr const char* kInstructions =
    "Anda adalah editor transkrip berbahasa Indonesia. Rapikan teks tanpa meringkas dan tanpa menambah informasi "
    "baru. Hapus kata pengisi, pengulangan yang tidak bermakna, dan fragmen rusak. Perbaiki ejaan, tanda baca, serta "
    "struktur kalimat agar mudah dibaca. Pertahankan nama, angka, istilah teknis, kutipan, urutan gagasan, dan "
    "seluruh informasi substantif. Jangan membuat judul, daftar, catatan, pembukaan, atau penutup tambahan. "
    "Keluarkan hanya teks akhir dalam paragraf biasa.";

// Appended directly to kInstructions, hence the leading space.
constexpr const char* kKeepLabels =
    " Setiap paragraf yang diawali label pembicara (misalnya \"Pembicara 1: \") adalah giliran bicara orang itu: "
    "pertahankan setiap label persis seperti tertulis, di awal paragrafnya, dengan urutan yang sama, dan jangan "
    "menggabungkan giliran bicara yang berbeda.";

}  // namespace

// Repeated labels are kept and unlabelled paragraphs skipped, so the list changes when two
// labelled turns are merged or swapped, but not when an unlabelled paragraph is split. The text
// goes back to UTF-8 before measuring because the label is cut from the UTF-8 string.
std::vector<std::string> speaker_labels_of(std::string_view text) {
  std::vector<std::string> labels;
  for (const std::u32string& paragraph : text::split_paragraphs(text::decode_utf8(text))) {
    const std::string utf8 = text::encode_utf8(paragraph);
    if (const size_t length = speaker_label_length(utf8); length > 0) labels.push_back(utf8.substr(0, length));
  }
  return labels;
}

std::string polish_with_openai(std::string_view text, std::string_view api_key, std::string_view model,
                               const CancelFlagPtr& cancel_event, const LogCallback& log_callback,
                               const ProgressCallback& progress_callback, bool speaker_labels) {
  // Trimmed first, so a key of blanks alone is refused before a request is made.
  const std::string key = text::trim_utf8(api_key);
  if (key.empty()) throw InvalidValueError("API key OpenAI diperlukan ketika penyuntingan AI diaktifkan.");
  ResponsesClient client(key);
  std::string model_name = text::trim_utf8(model);
  if (model_name.empty()) model_name = std::string(DEFAULT_OPENAI_MODEL);

  const std::vector<std::string> chunks = chunk_paragraphs(text, kChunkBudget);
  const std::string instructions = std::string(kInstructions) + (speaker_labels ? kKeepLabels : "");
  const size_t count = chunks.size();
  std::string result;
  // Counts from 1 for the "2/4" in the messages; progress uses the parts already finished, so four
  // chunks report 0, 0.25, 0.5 and 0.75, and 1.0 follows after the loop.
  for (size_t index = 1; index <= count; ++index) {
    if (cancel_event && cancel_event->is_set()) throw CancelledError();
    const std::string part = std::to_string(index) + "/" + std::to_string(count);
    if (log_callback) log_callback("Penyuntingan AI bagian " + part);
    if (progress_callback)
      progress_callback(static_cast<double>(index - 1) / static_cast<double>(std::max<size_t>(count, 1)),
                        "Penyuntingan AI bagian " + part + "...");
    const std::string& chunk = chunks[index - 1];
    const ResponseAnswer answer = client.create_response(model_name, instructions, chunk, cancel_event);
    std::string polished = text::trim_utf8(answer.text);
    // An answer cut short (the output limit, a failure) would end the document mid-sentence.
    if (!answer.not_completed.empty()) {
      if (log_callback)
        log_callback("Penyuntingan AI bagian " + part + " tidak dipakai: jawaban tidak lengkap (" +
                     answer.not_completed + ").");
      // An empty `polished` means "keep the chunk". The later checks skip it, so at most one
      // reason is logged for each part.
      polished.clear();
    }
    // Models are told not to summarise and sometimes do all the same: a much shorter answer
    // would lose what was said, so the chunk stays as it was.
    const long long sent_words = count_words(chunk);
    const long long polished_words = count_words(polished);
    // Whole-number arithmetic for a limit of 60 percent: of 100 words sent, 59 give 590 < 600 and
    // are refused, while 60 give 600 and pass.
    if (!polished.empty() && polished_words * 10 < sent_words * kMinPolishedWordsTenths) {
      if (log_callback)
        log_callback("Penyuntingan AI bagian " + part + " tidak dipakai: hasil terlalu pendek (" +
                     std::to_string(polished_words) + " dari " + std::to_string(sent_words) + " kata).");
      polished.clear();
    }
    // Who said what must survive the editing: the turns' labels as they were sent.
    if (speaker_labels && !polished.empty() && speaker_labels_of(polished) != speaker_labels_of(chunk)) {
      if (log_callback)
        log_callback("Penyuntingan AI bagian " + part + " tidak dipakai: label pembicara hilang atau berubah.");
      polished.clear();
    }
    if (index > 1) result += "\n\n";
    // Also covers a complete but blank answer, which passes the checks above without a log line.
    // The blank line added before every part but the first keeps the chunk borders as paragraph
    // breaks.
    result += polished.empty() ? chunk : polished;
  }
  if (progress_callback) progress_callback(1.0, "Penyuntingan AI selesai.");
  return result;
}

}  // namespace serinota
