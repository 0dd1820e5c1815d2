// Words wrong in a transcription against the spoken text: the word error rate and its kinds.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace serinota::testing_support {

// Lower-case words; a byte above ASCII belongs to a word, so accented letters stay inside it.
inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'' || u >= 0x80) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

struct WordErrors {
  int substitutions = 0, deletions = 0, insertions = 0, reference = 0;
  // In percent of the reference's words.
  double rate() const { return reference ? 100.0 * (substitutions + deletions + insertions) / reference : 0; }
};

// Word-level edit distance, with the kinds of its edits.
inline WordErrors word_errors(const std::string& reference, const std::string& heard) {
  const std::vector<std::string> r = words_of(reference), h = words_of(heard);
  struct Cell {
    int cost, sub, del, ins;
  };
  std::vector<Cell> previous(h.size() + 1), current(h.size() + 1);
  for (size_t j = 0; j <= h.size(); ++j) previous[j] = {static_cast<int>(j), 0, 0, static_cast<int>(j)};
  for (size_t i = 1; i <= r.size(); ++i) {
    current[0] = {static_cast<int>(i), 0, static_cast<int>(i), 0};
    for (size_t j = 1; j <= h.size(); ++j) {
      const bool same = r[i - 1] == h[j - 1];
      Cell sub = previous[j - 1];
      sub.cost += !same;
      sub.sub += !same;
      Cell del = previous[j];
      ++del.cost;
      ++del.del;
      Cell ins = current[j - 1];
      ++ins.cost;
      ++ins.ins;
      current[j] = std::min({sub, del, ins}, [](const Cell& a, const Cell& b) { return a.cost < b.cost; });
    }
    std::swap(previous, current);
  }
  return {previous.back().sub, previous.back().del, previous.back().ins, static_cast<int>(r.size())};
}

}  // namespace serinota::testing_support
