/*
 * Feeds arbitrary fuzzer bytes to the subtitle markup cleaner, to find inputs that crash it.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  serinota::clean_subtitle_markup(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
