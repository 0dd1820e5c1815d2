/*
 * Passes raw fuzzer bytes, with their length and no terminator, to the subtitle parser.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/text_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  serinota::text::parse_subtitle_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
