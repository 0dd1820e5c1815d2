#pragma once

#include <string_view>
#include <vector>

namespace serinota::docx {

// One part of the blank document, as kept in the source tree.
struct TemplateFile {
  std::string_view name;  // part name without the leading "/"
  std::string_view content;
};

const std::vector<TemplateFile>& template_files();

}  // namespace serinota::docx
