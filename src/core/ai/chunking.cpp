/*
 * Packs text greedily into chunks, in order, measuring in code points and breaking at paragraphs,
 * or at sentences where one paragraph exceeds the budget.
 */
#include "ai/polish.h"
#include "text/text_ops.h"
#include "base/unicode.h"

namespace serinota {

std::vector<std::string> chunk_paragraphs(std::string_view text, int max_chars) {
  const auto budget = static_cast<long>(max_chars);
  std::vector<std::string> chunks;
  std::vector<std::u32string> open;
  long count = 0;
  auto close = [&] {
    std::u32string joined;
    for (size_t i = 0; i < open.size(); ++i) {
      if (i > 0) joined.append(U"\n\n");
      joined.append(open[i]);
    }
    chunks.push_back(text::encode_utf8(joined));
    open.clear();
    count = 0;
  };
  // A unit that would pass the budget starts a new chunk, unless the open chunk is empty.
  auto add = [&](std::u32string unit, long cost) {
    // With a budget of 6500, paragraphs of 3000, 3000 and 600 cost 3002, 3002 and 602: the third
    // would make 6606, so it opens a new chunk. A single sentence above the budget still goes out
    // whole.
    if (!open.empty() && count + cost > budget) close();
    open.push_back(std::move(unit));
    count += cost;
  };

  for (std::u32string& paragraph : text::split_paragraphs(text::decode_utf8(text))) {
    const auto length = static_cast<long>(paragraph.size());
    if (length > budget) {
      for (std::u32string& sentence : text::split_and_repair_sentences(paragraph)) {
        const auto cost = static_cast<long>(sentence.size()) + 1;  // +1, not +2: kept as measured
        add(std::move(sentence), cost);
      }
    } else {
      add(std::move(paragraph), length + 2);
    }
  }
  if (!open.empty()) close();
  // Text without paragraphs comes back unchanged as one chunk.
  if (chunks.empty()) chunks.emplace_back(text);
  return chunks;
}

}  // namespace serinota
