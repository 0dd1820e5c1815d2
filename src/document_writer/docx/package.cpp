/*
 * Keeps each part of the document package as a parsed libxml2 tree in a map keyed by part name,
 * and turns the map into a ZIP archive in memory. The trees come from the built-in template or
 * from add_part(); callers edit them in place through the Elements that root() returns, and
 * to_zip() serialises their current state. Those Elements borrow from the map, so they are valid
 * only as long as the Package holds that tree. A new part becomes reachable in two steps:
 * add_part() registers its content type, and add_relationship() links it from a source part.
 */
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

using XmlDoc = std::unique_ptr<_xmlDoc, XmlDocDeleter>;

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// Discarding drops an archive without writing it, which is what unwinding after an error needs;
// the success path releases the pointer after zip_close().
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// libxml2 exposes xmlFree as a function pointer variable, so it is wrapped in a type that
// unique_ptr can use as a deleter.
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// NONET keeps the parser from fetching anything over the network, and NOBLANKS drops ignorable
// white space between elements. Malformed XML gives a null document and so an exception naming the
// part.
XmlDoc parse(std::string_view xml, const std::string& name) {
  XmlDoc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), name.c_str(), "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOBLANKS));
  if (!doc) throw std::runtime_error("Bagian dokumen rusak: " + name);
  return doc;
}

std::string serialize(_xmlDoc* doc) {
  xmlChar* raw = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &raw, &size, "UTF-8");
  // The buffer belongs to libxml2's allocator, so it is held here until the string has copied it.
  // It stays null when the dump fails.
  const std::unique_ptr<xmlChar, XmlFree> buffer(raw);
  if (!buffer) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(size));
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
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Package> package(new Package());
  for (const TemplateFile& file : template_files()) {
    const std::string name(file.name);
    package->parts_[name] = parse(file.content, name);
  }
  return package;
}

void XmlDocDeleter::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

Element Package::root(const std::string& part_name) const {
  const auto it = parts_.find(part_name);
  if (it == parts_.end()) throw std::logic_error("missing part " + part_name);
  return Element(xmlDocGetRootElement(it->second.get()));
}

bool Package::has_part(const std::string& part_name) const { return parts_.count(part_name) > 0; }

// Check has_part() first: reusing a name frees the old tree, leaving Elements into it dangling,
// and adds a second Override for the same part.
Element Package::add_part(const std::string& part_name, std::string_view xml, std::string_view content_type) {
  parts_[part_name] = parse(xml, part_name);
  Element types = root("[Content_Types].xml");
  // The node takes the root's namespace, so it is written without a prefix of its own, like its
  // parent.
  Element override_element(
      xmlNewDocNode(types.node()->doc, types.node()->ns, reinterpret_cast<const xmlChar*>("Override"), nullptr));
  types.append(override_element);
  // Content types name parts with a leading slash, the map without one: "word/footer1.xml" is
  // registered as "/word/footer1.xml".
  override_element.set_attribute("PartName", "/" + part_name);
  override_element.set_attribute("ContentType", content_type);
  return root(part_name);
}

// "word/document.xml" gives "word/_rels/document.xml.rels"; a name without a folder, such as
// "a.xml", gives "_rels/a.xml.rels".
std::string Package::rels_part_for(const std::string& source_part) {
  const size_t slash = source_part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : source_part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? source_part : source_part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

// Numbers the new id one above the highest in use: with rId1 and rId7 present it returns rId8, and
// gaps are not filled. The source's .rels part must already exist, or root() throws.
std::string Package::add_relationship(const std::string& source_part, std::string_view type, std::string_view target) {
  Element rels = root(rels_part_for(source_part));
  int highest = 0;
  for (xmlNode* child = rels.node()->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const auto id = Element(child).attribute("Id");
    if (id && id->rfind("rId", 0) == 0) highest = std::max(highest, std::atoi(id->c_str() + 3));
  }
  const std::string id = "rId" + std::to_string(highest + 1);
  Element relationship(
      xmlNewDocNode(rels.node()->doc, rels.node()->ns, reinterpret_cast<const xmlChar*>("Relationship"), nullptr));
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
  // zip_source_buffer() below only points at these strings, and libzip reads them during
  // zip_close(), so they must stay alive and unchanged until then. The map yields names in sorted
  // order, and the stable sort keeps that order within each rank.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, doc] : parts_) entries.emplace_back(name, serialize(doc.get()));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return part_rank(a.first) < part_rank(b.first); });

  zip_error_t error;
  zip_error_init(&error);
  const ZipSource target(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!target) throw std::runtime_error(std::string("libzip: ") + zip_error_strerror(&error));
  zip_source_keep(target.get());  // the archive takes a reference; ours stays for reading back
  ZipArchive archive(zip_open_from_source(target.get(), ZIP_TRUNCATE, &error));
  if (!archive) throw std::runtime_error(std::string("libzip: ") + zip_error_strerror(&error));
  auto fail = [&](const std::string& what) {
    throw std::runtime_error("libzip: " + what + ": " + zip_strerror(archive.get()));
  };
  for (const auto& [name, content] : entries) {
    ZipSource source(zip_source_buffer(archive.get(), content.data(), content.size(), 0));
    if (!source) fail(name);
    const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) fail(name);
    source.release();  // the archive owns it now
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  // A failed zip_close() leaves the archive open, so fail() can still read its error and
  // ZipDiscard then frees it.
  if (zip_close(archive.get()) < 0) fail("menutup arsip");
  archive.release();  // closed: freed by zip_close

  auto source_failure = [&] {
    throw std::runtime_error(std::string("libzip: ") + zip_error_strerror(zip_source_error(target.get())));
  };
  if (zip_source_open(target.get()) < 0) source_failure();
  zip_stat_t stat;
  if (zip_source_stat(target.get(), &stat) < 0) source_failure();
  std::string bytes(stat.size, '\0');
  const zip_int64_t read = zip_source_read(target.get(), bytes.data(), stat.size);
  zip_source_close(target.get());
  // A short read counts as failure too, so a truncated archive is never returned.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) source_failure();
  return bytes;
}

}  // namespace serinota::docx
