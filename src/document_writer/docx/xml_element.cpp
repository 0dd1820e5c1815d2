/*
 * Walks and edits a libxml2 tree through handles that are bare node pointers, so copies of a
 * handle refer to the same node. Qualified names are split into prefix and local part, and
 * prefixes are resolved from the element the call is made on. New nodes start detached and belong
 * to the tree once inserted. Searches that find nothing return an empty handle, which has to be
 * tested before use because the other methods dereference the pointer unchecked.
 */
#include "docx/xml_element.h"

#include <libxml/tree.h>

#include <algorithm>
#include <stdexcept>

namespace serinota::docx {
namespace {

// Borrows the string's buffer, so the result is valid only while that string lives unchanged. A
// temporary argument lasts until the end of the full expression.
const xmlChar* x(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

struct QName {
  std::string prefix;
  std::string local;
};

// Splits at the first colon: "w:tcMar" gives "w" and "tcMar", and a name without a colon gets an
// empty prefix.
QName split(std::string_view qname) {
  const size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {"", std::string(qname)};
  return {std::string(qname.substr(0, colon)), std::string(qname.substr(colon + 1))};
}

// Searches from the context node up through its ancestors. An empty prefix means no namespace, and
// "xml" resolves without a declaration, which xml:space relies on.
xmlNs* namespace_for(xmlNode* context, const std::string& prefix) {
  if (prefix.empty()) return nullptr;
  xmlNs* ns = xmlSearchNs(context->doc, context, x(prefix));
  if (!ns) throw std::logic_error("namespace prefix not declared: " + prefix);
  return ns;
}

// Compares the prefix as spelled, not the namespace URI it stands for. The type check comes first
// because text and comment nodes share the child list.
bool has_name(xmlNode* node, const QName& name) {
  if (node->type != XML_ELEMENT_NODE) return false;
  if (name.local != reinterpret_cast<const char*>(node->name)) return false;
  const char* prefix = node->ns && node->ns->prefix ? reinterpret_cast<const char*>(node->ns->prefix) : "";
  return name.prefix == prefix;
}

}  // namespace

std::string Element::qualified_name() const {
  std::string name;
  if (node_->ns && node_->ns->prefix) name = std::string(reinterpret_cast<const char*>(node_->ns->prefix)) + ":";
  return name + reinterpret_cast<const char*>(node_->name);
}

// The new node is linked nowhere, so it must be inserted or it is not freed with the tree.
Element Element::create(std::string_view qname) const {
  const QName name = split(qname);
  return Element(xmlNewDocNode(node_->doc, namespace_for(node_, name.prefix), x(name.local), nullptr));
}

Element Element::find_child(std::string_view qname) const {
  const QName name = split(qname);
  for (xmlNode* child = node_->children; child; child = child->next)
    if (has_name(child, name)) return Element(child);
  return Element();
}

std::vector<Element> Element::children(std::string_view qname) const {
  const QName name = split(qname);
  std::vector<Element> out;
  for (xmlNode* child = node_->children; child; child = child->next)
    if (has_name(child, name)) out.emplace_back(child);
  return out;
}

Element Element::parent() const { return Element(node_->parent); }

Element Element::first_child() const {
  for (xmlNode* child = node_->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) return Element(child);
  return Element();
}

Element Element::next_sibling() const {
  for (xmlNode* sibling = node_->next; sibling; sibling = sibling->next)
    if (sibling->type == XML_ELEMENT_NODE) return Element(sibling);
  return Element();
}

Element Element::append(Element child) {
  xmlAddChild(node_, child.node_);
  return child;
}

// An empty reference means "at the end".
Element Element::insert_before(Element child, Element reference) {
  if (!reference) return append(child);
  xmlAddPrevSibling(reference.node_, child.node_);
  return child;
}

// With the order A, B, C and children A and C, a new B skips A and lands before C. An equal name
// is not "after", so a duplicate follows the existing ones.
Element Element::insert_ordered(Element child, ChildOrder order) {
  const std::string name = child.qualified_name();
  const auto position = std::find(order.begin(), order.end(), name);
  if (position == order.end()) return append(child);
  for (xmlNode* sibling = node_->children; sibling; sibling = sibling->next) {
    if (sibling->type != XML_ELEMENT_NODE) continue;
    const auto other = std::find(order.begin(), order.end(), Element(sibling).qualified_name());
    // Elements the order does not name (runs, paragraphs, rows) come after those it names.
    if (other == order.end() || other > position) return insert_before(child, Element(sibling));
  }
  return append(child);
}

Element Element::get_or_add(std::string_view qname, ChildOrder order) {
  if (Element existing = find_child(qname)) return existing;
  return insert_ordered(create(qname), order);
}

// Frees the whole subtree but clears only this handle; other handles into it dangle.
void Element::remove() {
  xmlUnlinkNode(node_);
  xmlFreeNode(node_);
  node_ = nullptr;
}

void Element::remove_children() {
  while (node_->children) {
    xmlNode* child = node_->children;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
}

void Element::set_attribute(std::string_view qname, std::string_view value) {
  const QName name = split(qname);
  const std::string text(value);
  if (name.prefix.empty())
    xmlSetProp(node_, x(name.local), x(text));
  else
    xmlSetNsProp(node_, namespace_for(node_, name.prefix), x(name.local), x(text));
}

// A missing attribute gives nullopt, an empty one gives "". An undeclared prefix throws.
std::optional<std::string> Element::attribute(std::string_view qname) const {
  const QName name = split(qname);
  xmlChar* value = name.prefix.empty() ? xmlGetNoNsProp(node_, x(name.local))
                                       : xmlGetNsProp(node_, x(name.local), namespace_for(node_, name.prefix)->href);
  if (!value) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(value));
  // libxml2 returns an allocated copy that the caller must free.
  xmlFree(value);
  return out;
}

void Element::set_text(std::string_view text) {
  // Needed because xmlNodeAddContent appends to what is there.
  remove_children();
  const std::string content(text);
  // xmlNodeAddContent escapes on output; xmlNodeSetContent would parse entities.
  xmlNodeAddContent(node_, x(content));
}

// Joins the text of all descendants, not just direct text children.
std::string Element::text() const {
  xmlChar* content = xmlNodeGetContent(node_);
  std::string out = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return out;
}

}  // namespace serinota::docx
