#include "docx/package.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "docx/template_files.h"

namespace serinota::docx {
namespace {

_xmlDoc* parse(std::string_view xml, const std::string& name) {
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), name.c_str(), "UTF-8", XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (!doc) throw std::runtime_error("Bagian dokumen rusak: " + name);
  return doc;
}

std::string serialize(_xmlDoc* doc) {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  xmlFree(buffer);
  return out;
}

// Content types, package relationships and properties first, as readers conventionally expect.
int part_rank(const std::string& name) {
  if (name == "[Content_Types].xml") return 0;
  if (name == "_rels/.rels") return 1;
  if (name.rfind("docProps/", 0) == 0) return 2;
  return 3;
}

}  // namespace

std::unique_ptr<Package> Package::from_template() {
  std::unique_ptr<Package> package(new Package());
  for (const TemplateFile& file : template_files()) {
    const std::string name(file.name);
    package->parts_[name] = parse(file.content, name);
  }
  return package;
}

Package::~Package() {
  for (auto& [name, doc] : parts_) xmlFreeDoc(doc);
}

Element Package::root(const std::string& part_name) const {
  const auto it = parts_.find(part_name);
  if (it == parts_.end()) throw std::logic_error("missing part " + part_name);
  return Element(xmlDocGetRootElement(it->second));
}

bool Package::has_part(const std::string& part_name) const { return parts_.count(part_name) > 0; }

Element Package::add_part(const std::string& part_name, std::string_view xml, std::string_view content_type) {
  parts_[part_name] = parse(xml, part_name);
  Element types = root("[Content_Types].xml");
  Element override_element(xmlNewDocNode(types.node()->doc, types.node()->ns, reinterpret_cast<const xmlChar*>("Override"), nullptr));
  types.append(override_element);
  override_element.set_attribute("PartName", "/" + part_name);
  override_element.set_attribute("ContentType", content_type);
  return root(part_name);
}

std::string Package::rels_part_for(const std::string& source_part) {
  const size_t slash = source_part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : source_part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? source_part : source_part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

std::string Package::add_relationship(const std::string& source_part, std::string_view type, std::string_view target) {
  Element rels = root(rels_part_for(source_part));
  int highest = 0;
  for (xmlNode* child = rels.node()->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const auto id = Element(child).attribute("Id");
    if (id && id->rfind("rId", 0) == 0) highest = std::max(highest, std::atoi(id->c_str() + 3));
  }
  const std::string id = "rId" + std::to_string(highest + 1);
  Element relationship(xmlNewDocNode(rels.node()->doc, rels.node()->ns, reinterpret_cast<const xmlChar*>("Relationship"), nullptr));
  rels.append(relationship);
  relationship.set_attribute("Id", id);
  relationship.set_attribute("Type", type);
  relationship.set_attribute("Target", target);
  return id;
}

std::string Package::relationship_target(const std::string& source_part, const std::string& id) const {
  const Element rels = root(rels_part_for(source_part));
  for (xmlNode* child = rels.node()->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && Element(child).attribute("Id") == id)
      return Element(child).attribute("Target").value_or("");
  throw std::logic_error("missing relationship " + id);
}

std::string Package::to_zip() const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, doc] : parts_) entries.emplace_back(name, serialize(doc));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return part_rank(a.first) < part_rank(b.first); });

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!target) throw std::runtime_error(zip_error_strerror(&error));
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(target);
    throw std::runtime_error(zip_error_strerror(&error));
  }
  auto fail = [&](const std::string& what) {
    const std::string message = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(target);
    throw std::runtime_error(message);
  };
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source) fail(name);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail(name);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(archive) < 0) fail("zip");

  std::string bytes;
  if (zip_source_open(target) < 0) throw std::runtime_error("zip");
  zip_stat_t stat;
  zip_source_stat(target, &stat);
  bytes.resize(stat.size);
  const zip_int64_t read = zip_source_read(target, bytes.data(), stat.size);
  zip_source_close(target);
  zip_source_free(target);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) throw std::runtime_error("zip");
  return bytes;
}

}  // namespace serinota::docx
