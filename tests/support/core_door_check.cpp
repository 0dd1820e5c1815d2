// Built, never run: core.h on its own, with only what serinota::core passes on.
#include "core.h"

int main() {
  serinota::ProcessOptions options{"file", "rapat.mp4", "."};
  return serinota::safe_windows_filename(options.source_value).empty() ? 1 : 0;
}
