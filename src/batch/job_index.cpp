/*
 * Turns the text of a job number, typed by the user or set by a scheduler, into a range-checked
 * index, remembering where the text came from so that the error can name it.
 */
#include "job_index.h"

#include <charconv>

#include "batch_job.h"

namespace serinota::batch {
namespace {

// The whole text must be one decimal number: "12" gives 12, while "12a", " 12", "+12" and a number
// too large for long long give nothing. "-1" does parse.
std::optional<long long> whole_number(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

int resolve_job_index(const IndexRequest& request, int job_count, const EnvironmentLookup& environment) {
  if (request.index && request.variable) throw BatchInputError("Pakai --index atau --index-from, tidak keduanya.");
  std::string text;
  std::string origin;
  if (request.index) {
    text = *request.index;
    origin = "--index";
  } else if (request.variable) {
    const std::optional<std::string> value = environment(*request.variable);
    if (!value || value->empty())
      throw BatchInputError("Variabel lingkungan " + *request.variable + " tidak diisi; --index-from memerlukannya.");
    text = *value;
    origin = *request.variable;
  } else {
    throw BatchInputError("Nomor tugas tidak diberikan (--index atau --index-from).");
  }
  const std::optional<long long> number = whole_number(text);
  if (!number) throw BatchInputError("Nilai " + origin + " bukan nomor tugas: \"" + text + "\".");
  // With offset 1, the text "5" means job 4, and "0" becomes -1, which the range check refuses.
  const long long index = *number - request.offset;
  if (index < 0 || index >= job_count)
    throw BatchInputError("Tugas " + std::to_string(index) + " tidak ada: batch ini berisi " +
                          std::to_string(job_count) + " tugas (0 sampai " + std::to_string(job_count - 1) + ").");
  return static_cast<int>(index);
}

}  // namespace serinota::batch
