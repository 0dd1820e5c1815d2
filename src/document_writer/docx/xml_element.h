// A thin handle on one element of a part's XML tree. Names are qualified ("w:tcMar");
// the prefix is looked up among the namespaces declared in the part.
#pragma once

#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace serinota::docx {

// The order of child elements that a schema prescribes, by qualified name.
using ChildOrder = std::span<const std::string_view>;

class Element {
 public:
  Element() = default;
  explicit Element(_xmlNode* node) : node_(node) {}

  _xmlNode* node() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Element& other) const { return node_ == other.node_; }

  std::string qualified_name() const;
  // Creates a detached element in this element's document.
  Element create(std::string_view qname) const;

  Element find_child(std::string_view qname) const;
  std::vector<Element> children(std::string_view qname) const;
  Element parent() const;
  Element first_child() const;   // first element child
  Element next_sibling() const;  // next element sibling

  Element append(Element child);
  Element insert_before(Element child, Element reference);
  // Inserts `child` before the first existing child that the order puts after it; children
  // that the order does not name count as coming after every named one.
  Element insert_ordered(Element child, ChildOrder order);
  // The first child of that name, created at its ordered place when absent.
  Element get_or_add(std::string_view qname, ChildOrder order);
  void remove();
  void remove_children();

  void set_attribute(std::string_view qname, std::string_view value);
  std::optional<std::string> attribute(std::string_view qname) const;
  // Sets the element's text content, escaped.
  void set_text(std::string_view text);
  std::string text() const;

 private:
  _xmlNode* node_ = nullptr;
};

}  // namespace serinota::docx
