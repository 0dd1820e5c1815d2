// The parts of a WordprocessingML package: XML parts as libxml2 trees, written with libzip.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "docx/xml_element.h"

namespace serinota::docx {

// Frees a libxml2 tree; lets the header name the owner without libxml2's headers.
struct XmlDocDeleter {
  void operator()(_xmlDoc* doc) const;
};

// Owns its XML trees, so it moves but never copies.
class Package {
 public:
  // The blank document of our template.
  static std::unique_ptr<Package> from_template();
  Package(Package&&) = default;
  Package& operator=(Package&&) = default;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Root element of an XML part ("word/document.xml"); throws when the part is missing.
  Element root(const std::string& part_name) const;
  bool has_part(const std::string& part_name) const;
  // Adds an XML part with its content type.
  Element add_part(const std::string& part_name, std::string_view xml, std::string_view content_type);
  // Adds a relationship from a source part ("word/document.xml") and returns its id.
  std::string add_relationship(const std::string& source_part, std::string_view type, std::string_view target);
  // Target of a relationship, relative to the source part's folder.
  std::string relationship_target(const std::string& source_part, const std::string& id) const;

  // The whole package as the bytes of a ZIP file.
  std::string to_zip() const;

 private:
  Package() = default;
  static std::string rels_part_for(const std::string& source_part);

  std::map<std::string, std::unique_ptr<_xmlDoc, XmlDocDeleter>> parts_;  // part name -> tree
};

}  // namespace serinota::docx
