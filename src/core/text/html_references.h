#pragma once

#include <string>
#include <string_view>

namespace serinota::text {

// Decodes HTML character references once, left to right, as in HTML text content, into `out`,
// whose buffer is reused; adds to `produced` the special characters (text_ops.h) of what the
// references turned into.
void decode_html_references(std::u32string_view text, std::u32string& out, unsigned* produced = nullptr);
// The same on ASCII bytes; false, with `out` unusable, when a reference stands for a character
// beyond ASCII (the caller then decodes the text to code points).
bool decode_html_references_ascii(std::string_view text, std::string& out, unsigned* produced = nullptr);

}  // namespace serinota::text
