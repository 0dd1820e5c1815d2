// Writes output files complete or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace serinota::platform {

// Writes UTF-8 `content` with every "\n" as the platform's line separator (CR LF on Windows),
// optionally after a byte-order mark. The bytes go to a temporary name in the same folder and
// are renamed into place, so a reader never sees a partial file. Throws std::runtime_error
// with the system's message.
void write_text_file(const std::filesystem::path& path, std::string_view content, bool byte_order_mark);

// Writes raw bytes the same way.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates, writes and removes a small file in `folder`; returns the system's message when that
// fails, else an empty text.
std::string folder_write_error(const std::filesystem::path& folder);

}  // namespace serinota::platform
