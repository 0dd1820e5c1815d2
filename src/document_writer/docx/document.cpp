/*
 * Edits a WordprocessingML document through thin handles, each wrapping one XML element of a tree
 * that the Package owns. Document looks up the body, styles or section elements in the package's
 * parts and wraps them, and the setters of those handles write straight into the tree, so nothing
 * has to be committed before to_bytes() or save(). Handles own nothing and must not be used after
 * their Document is gone. Property setters can run in whatever order suits the caller, because the
 * tables in schema_order.h decide where a new property element goes.
 */
#include "docx/document.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "docx/package.h"
#include "docx/schema_order.h"
#include "base/text_file.h"
#include "base/unicode.h"

namespace serinota::docx {
namespace {

constexpr std::string_view kFooterRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
constexpr std::string_view kFooterContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";
// A new footer starts with one empty paragraph that refers to the style id "Footer", so
// footer_paragraphs() has something to return at once.
constexpr std::string_view kFooterXml =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:ftr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<w:p><w:pPr><w:pStyle w:val="Footer"/></w:pPr></w:p></w:ftr>)";

std::string number(long value) { return std::to_string(value); }

// Word stores some built-in styles under lower-case names and shows them capitalised.
std::string stored_style_name(std::string_view name) {
  // Adding 32 turns an ASCII capital into its small letter: 'C' (67) becomes 'c' (99), so
  // "Caption" is stored as "caption".
  for (std::string_view builtin : {"Caption", "Footer", "Header"})
    if (name == builtin) return std::string(1, static_cast<char>(builtin[0] + 32)) + std::string(builtin.substr(1));
  // Size 9 means exactly one character after "Heading ", so "Heading 1" becomes "heading 1" while
  // "Heading 10" passes through unchanged.
  if (name.rfind("Heading ", 0) == 0 && name.size() == 9) return "heading " + std::string(name.substr(8));
  return std::string(name);
}

// Inverse of stored_style_name(); the two must cover the same names, or a style would be listed
// under a name other than the one it is looked up by.
std::string shown_style_name(std::string_view stored) {
  if (stored == "caption" || stored == "footer" || stored == "header")
    return std::string(1, static_cast<char>(stored[0] - 32)) + std::string(stored.substr(1));
  if (stored.rfind("heading ", 0) == 0 && stored.size() == 9) return "Heading " + std::string(stored.substr(8));
  return std::string(stored);
}

// XML 1.0 allows only tab, line feed and carriage return below 0x20, and excludes U+FFFE and
// U+FFFF. One such character would make the whole part unreadable to a parser, so callers filter
// text through this before writing it.
bool xml_can_carry(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

// Writes an explicit "0" for off instead of removing the element: with no element the value would
// be inherited from the style, so a bold style could not be switched off here.
void set_on_off(Element parent, std::string_view qname, bool on, ChildOrder order) {
  Element flag = parent.get_or_add(qname, order);
  flag.set_attribute("w:val", on ? "1" : "0");
}

// WordprocessingML calls justified text "both". The return after the switch is reached only by a
// value outside the enum.
const char* alignment_value(Alignment alignment) {
  switch (alignment) {
    case Alignment::left:
      return "left";
    case Alignment::center:
      return "center";
    case Alignment::right:
      return "right";
    case Alignment::justify:
      return "both";
  }
  return "left";
}

}  // namespace

long cm_to_twips(double cm) { return std::lround(std::llround(cm * 360000.0) / 635.0); }
long pt_to_twips(double pt) { return std::lround(pt * 20.0); }

// ---- Font ----

void Font::set_name(std::string_view name) {
  Element fonts = run_fonts();
  fonts.set_attribute("w:ascii", name);
  fonts.set_attribute("w:hAnsi", name);
}

// Sizes are stored in half-points, so 10.5 pt is written as 21. Complex scripts such as Arabic
// take their size from w:szCs, hence the second element with the same value.
void Font::set_size_pt(double pt) {
  const std::string half_points = number(std::lround(pt * 2.0));
  rpr_.get_or_add("w:sz", order::run_properties).set_attribute("w:val", half_points);
  rpr_.get_or_add("w:szCs", order::run_properties).set_attribute("w:val", half_points);
}

void Font::set_bold(bool on) { set_on_off(rpr_, "w:b", on, order::run_properties); }
void Font::set_italic(bool on) { set_on_off(rpr_, "w:i", on, order::run_properties); }

void Font::set_color_rgb(unsigned char r, unsigned char g, unsigned char b) {
  // Six hex digits and the terminating null fit in the buffer; 255, 128, 0 gives "FF8000".
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X", r, g, b);
  rpr_.get_or_add("w:color", order::run_properties).set_attribute("w:val", hex);
}

Element Font::run_fonts() { return rpr_.get_or_add("w:rFonts", order::run_properties); }

// ---- ParagraphFormat ----

Element ParagraphFormat::spacing() { return ppr_.get_or_add("w:spacing", order::paragraph_properties); }
Element ParagraphFormat::indentation() { return ppr_.get_or_add("w:ind", order::paragraph_properties); }

void ParagraphFormat::set_alignment(Alignment alignment) {
  ppr_.get_or_add("w:jc", order::paragraph_properties).set_attribute("w:val", alignment_value(alignment));
}
void ParagraphFormat::set_first_line_indent_cm(double cm) {
  indentation().set_attribute("w:firstLine", number(cm_to_twips(cm)));
}
void ParagraphFormat::set_left_indent_cm(double cm) { indentation().set_attribute("w:left", number(cm_to_twips(cm))); }
void ParagraphFormat::set_right_indent_cm(double cm) {
  indentation().set_attribute("w:right", number(cm_to_twips(cm)));
}
void ParagraphFormat::set_space_before_pt(double pt) { spacing().set_attribute("w:before", number(pt_to_twips(pt))); }
void ParagraphFormat::set_space_after_pt(double pt) { spacing().set_attribute("w:after", number(pt_to_twips(pt))); }
// With the rule "auto", w:line counts 240ths of a line, so 1.5 is written as 360. The rule is
// written along with the number because under "exact" or "atLeast" the same 360 would mean twips,
// that is 18 pt.
void ParagraphFormat::set_line_spacing_multiple(double multiple) {
  Element s = spacing();
  s.set_attribute("w:line", number(std::lround(multiple * 240.0)));
  s.set_attribute("w:lineRule", "auto");
}
void ParagraphFormat::set_flag(std::string_view qname, bool on) {
  set_on_off(ppr_, qname, on, order::paragraph_properties);
}
void ParagraphFormat::set_widow_control(bool on) { set_flag("w:widowControl", on); }
void ParagraphFormat::set_keep_with_next(bool on) { set_flag("w:keepNext", on); }
void ParagraphFormat::set_page_break_before(bool on) { set_flag("w:pageBreakBefore", on); }

// ---- Styles ----

std::string Style::name() const {
  // A style without w:name, or with a w:name lacking its value, yields an empty string.
  const Element name = style_.find_child("w:name");
  return name ? shown_style_name(name.attribute("w:val").value_or("")) : std::string();
}
// The order table keeps w:pPr ahead of w:rPr even when font() is called before paragraph_format().
Element Style::run_properties() { return style_.get_or_add("w:rPr", order::style); }
Font Style::font() { return Font(run_properties()); }
ParagraphFormat Style::paragraph_format() { return ParagraphFormat(style_.get_or_add("w:pPr", order::style)); }

// Converts the requested name to its stored form once and compares that, so "Heading 1" finds the
// style stored as "heading 1". The first match in the part wins, whatever its type; no match gives
// a null Element, which contains() and get() test for.
Element Styles::find(std::string_view name) const {
  const std::string stored = stored_style_name(name);
  for (Element style : styles_.children("w:style")) {
    const Element style_name = style.find_child("w:name");
    if (style_name && style_name.attribute("w:val") == stored) return style;
  }
  return Element();
}

bool Styles::contains(std::string_view name) const { return static_cast<bool>(find(name)); }

Style Styles::get(std::string_view name) const {
  const Element style = find(name);
  if (!style) throw std::out_of_range("no style with name '" + std::string(name) + "'");
  return Style(style);
}

// Does not check whether the name is taken, and find() would go on returning the earlier style, so
// call contains() first. The id is the name without its spaces: "Body Text" gets "BodyText", the
// value paragraphs refer to.
Style Styles::add_paragraph_style(std::string_view name) {
  Element style = styles_.append(styles_.create("w:style"));
  std::string id;
  for (char c : name)
    if (c != ' ') id.push_back(c);
  style.set_attribute("w:type", "paragraph");
  style.set_attribute("w:customStyle", "1");
  style.set_attribute("w:styleId", id);
  style.get_or_add("w:name", order::style).set_attribute("w:val", stored_style_name(name));
  style.get_or_add("w:qFormat", order::style);
  return Style(style);
}

// ---- Runs and paragraphs ----

Element Run::run_properties() { return run_.get_or_add("w:rPr", order::run); }
Font Run::font() { return Font(run_properties()); }

// Splits the text into w:t pieces around breaks and tabs: "a\r\nb\tc" becomes w:t "a", w:br, w:t
// "b", w:tab, w:t "c". Decoding first lets the tests below work on whole characters instead of
// UTF-8 bytes.
void Run::add_text(std::string_view text) {
  const std::u32string decoded = text::decode_utf8(text);
  std::u32string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    Element t = run_.append(run_.create("w:t"));
    // Without xml:space="preserve" a word processor drops white space at the ends of a w:t, which
    // would join words across neighbouring runs.
    if (text::is_space(pending.front()) || text::is_space(pending.back())) t.set_attribute("xml:space", "preserve");
    t.set_text(text::encode_utf8(pending));
    pending.clear();
  };
  for (size_t i = 0; i < decoded.size(); ++i) {
    const char32_t c = decoded[i];
    if (c == U'\n' || c == U'\r') {
      // Skips the line feed of a CR LF pair so that the pair gives one break, not two.
      if (c == U'\r' && i + 1 < decoded.size() && decoded[i + 1] == U'\n') ++i;
      flush();
      run_.append(run_.create("w:br"));
    } else if (c == U'\t') {
      flush();
      run_.append(run_.create("w:tab"));
    } else if (xml_can_carry(c)) {
      pending.push_back(c);
    }
  }
  flush();
}

Run Paragraph::add_run(std::string_view text) {
  Run run(p_.append(p_.create("w:r")));
  if (!text.empty()) run.add_text(text);
  return run;
}

// Looks at direct children only, so runs nested in other elements, such as w:hyperlink, are not
// returned.
std::vector<Run> Paragraph::runs() const {
  std::vector<Run> out;
  for (Element r : p_.children("w:r")) out.emplace_back(r);
  return out;
}

ParagraphFormat Paragraph::paragraph_format() { return ParagraphFormat(p_.get_or_add("w:pPr", order::paragraph)); }

void Paragraph::set_style(std::string_view style_id) {
  // Called only for its side effect: it creates w:pPr if needed, so the find_child() that follows
  // has an element to return. The argument is the style id, not the shown name; add_paragraph()
  // translates between them.
  paragraph_format();
  p_.find_child("w:pPr").get_or_add("w:pStyle", order::paragraph_properties).set_attribute("w:val", style_id);
}

// ---- Tables ----

Element Cell::properties() { return tc_.get_or_add("w:tcPr", order::cell); }

std::vector<Paragraph> Cell::paragraphs() const {
  std::vector<Paragraph> out;
  for (Element p : tc_.children("w:p")) out.emplace_back(p);
  return out;
}

// Keeps w:tcPr, and with it width and vertical alignment. The new paragraph is required, since a
// word processor expects each cell to hold at least one.
void Cell::clear() {
  const Element keep = tc_.find_child("w:tcPr");
  for (Element child = tc_.first_child(); child;) {
    // Read the sibling before removing the child, because a detached node no longer leads to the
    // rest of the list.
    Element next = child.next_sibling();
    if (!(child == keep)) child.remove();
    child = next;
  }
  tc_.append(tc_.create("w:p"));
}

void Cell::set_width_cm(double cm) {
  Element width = properties().get_or_add("w:tcW", order::cell_properties);
  width.set_attribute("w:w", number(cm_to_twips(cm)));
  width.set_attribute("w:type", "dxa");
}

void Cell::set_vertical_alignment(VerticalAlignment alignment) {
  const char* value = alignment == VerticalAlignment::top      ? "top"
                      : alignment == VerticalAlignment::center ? "center"
                                                               : "bottom";
  properties().get_or_add("w:vAlign", order::cell_properties).set_attribute("w:val", value);
}

std::vector<Cell> Row::cells() const {
  std::vector<Cell> out;
  for (Element tc : tr_.children("w:tc")) out.emplace_back(tc);
  return out;
}

Element Table::properties() { return tbl_.get_or_add("w:tblPr", order::table); }

std::vector<Row> Table::rows() const {
  std::vector<Row> out;
  for (Element tr : tbl_.children("w:tr")) out.emplace_back(tr);
  return out;
}

// Indexes are zero-based, and at() throws std::out_of_range for a row or column that does not
// exist. Each call collects the rows anew, so loops over a large table do better with rows() and
// cells().
Cell Table::cell(size_t row, size_t column) const { return rows().at(row).cells().at(column); }

void Table::set_alignment(Alignment alignment) {
  properties().get_or_add("w:jc", order::table_properties).set_attribute("w:val", alignment_value(alignment));
}

void Table::set_autofit(bool on) {
  properties().get_or_add("w:tblLayout", order::table_properties).set_attribute("w:type", on ? "autofit" : "fixed");
}

// Replaces the whole grid, so calling it again does not add columns. The cells' own w:tcW stays as
// it was; use Cell::set_width_cm() to keep both in step.
void Table::set_column_widths_cm(const std::vector<double>& widths) {
  Element grid = tbl_.get_or_add("w:tblGrid", order::table);
  grid.remove_children();
  for (double cm : widths) grid.append(grid.create("w:gridCol")).set_attribute("w:w", number(cm_to_twips(cm)));
}

// ---- Sections ----

void Section::set_start_new_page() {
  sect_.get_or_add("w:type", order::section_properties).set_attribute("w:val", "nextPage");
}

void Section::set_page_size_cm(double width, double height) {
  Element size = sect_.get_or_add("w:pgSz", order::section_properties);
  size.set_attribute("w:w", number(cm_to_twips(width)));
  size.set_attribute("w:h", number(cm_to_twips(height)));
}

// Page margins and header and footer distances share one w:pgMar, so either setter can run first
// without losing the other's values.
Element Section::page_margins() { return sect_.get_or_add("w:pgMar", order::section_properties); }

void Section::set_margins_cm(double left, double top, double right, double bottom) {
  Element margins = page_margins();
  margins.set_attribute("w:top", number(cm_to_twips(top)));
  margins.set_attribute("w:right", number(cm_to_twips(right)));
  margins.set_attribute("w:bottom", number(cm_to_twips(bottom)));
  margins.set_attribute("w:left", number(cm_to_twips(left)));
}

void Section::set_header_footer_distance_cm(double header, double footer) {
  Element margins = page_margins();
  margins.set_attribute("w:header", number(cm_to_twips(header)));
  margins.set_attribute("w:footer", number(cm_to_twips(footer)));
}

// Finds the footer through the section's "default" reference, whose id leads to a relationship and
// from there to a part. When there is none, it builds that chain: part, relationship, then
// reference. A later call follows the new reference and so returns the same footer.
std::vector<Paragraph> Section::footer_paragraphs() {
  std::string relationship_id;
  for (Element reference : sect_.children("w:footerReference"))
    if (reference.attribute("w:type") == "default") relationship_id = reference.attribute("r:id").value_or("");

  std::string part;
  if (relationship_id.empty()) {
    // Takes the first free number: if footer1.xml exists but footer2.xml does not, the new part is
    // footer2.xml.
    int n = 1;
    while (package_->has_part("word/footer" + std::to_string(n) + ".xml")) ++n;
    const std::string file = "footer" + std::to_string(n) + ".xml";
    part = "word/" + file;
    package_->add_part(part, kFooterXml, kFooterContentType);
    relationship_id = package_->add_relationship("word/document.xml", kFooterRelationship, file);
    Element reference = sect_.insert_ordered(sect_.create("w:footerReference"), order::section_properties);
    reference.set_attribute("w:type", "default");
    reference.set_attribute("r:id", relationship_id);
  } else {
    // Relationship targets are relative to the folder of the source part, so "footer1.xml" has to
    // become "word/footer1.xml" to serve as a part name.
    part = "word/" + package_->relationship_target("word/document.xml", relationship_id);
  }
  Element footer = package_->root(part);
  if (footer.children("w:p").empty()) footer.append(footer.create("w:p"));
  std::vector<Paragraph> out;
  for (Element p : footer.children("w:p")) out.emplace_back(p);
  return out;
}

// ---- Document ----

Document::Document(std::unique_ptr<Package> package) : package_(std::move(package)) {}
// The move constructor and destructor are defaulted here and not in the header, because unique_ptr
// can destroy a Package only where that type is complete. Moving leaves the Package at its
// address, so existing Section handles stay valid.
Document::Document(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::blank() { return Document(Package::from_template()); }

Styles Document::styles() { return Styles(package_->root("word/styles.xml")); }

Element Document::body() { return package_->root("word/document.xml").find_child("w:body"); }

Paragraph Document::add_paragraph(std::string_view text, std::string_view style) {
  Element b = body();
  // The body's own w:sectPr must remain its last child, so content goes in front of it instead of
  // being appended.
  Paragraph paragraph(b.insert_before(b.create("w:p"), b.find_child("w:sectPr")));
  if (!style.empty()) {
    // get() throws std::out_of_range for an unknown style name. What the paragraph stores is the
    // style's id, not its name.
    const Style found = styles().get(style);
    paragraph.set_style(found.element().attribute("w:styleId").value_or(""));
  }
  if (!text.empty()) paragraph.add_run(text);
  return paragraph;
}

Table Document::add_table(size_t rows, size_t columns) {
  Element b = body();
  Table table(b.insert_before(b.create("w:tbl"), b.find_child("w:sectPr")));
  Element properties = table.element().get_or_add("w:tblPr", order::table);
  Element width = properties.get_or_add("w:tblW", order::table_properties);
  width.set_attribute("w:w", "0");
  width.set_attribute("w:type", "auto");
  Element look = properties.get_or_add("w:tblLook", order::table_properties);
  look.set_attribute("w:val", "04A0");
  const double text_width_cm = 14.0;
  // The text width is shared equally: four columns get 3.5 cm each, written as 1984 twips. The
  // grid and the cells below use the same quotient and so agree.
  table.set_column_widths_cm(std::vector<double>(columns, text_width_cm / static_cast<double>(columns)));
  for (size_t r = 0; r < rows; ++r) {
    Element row = table.element().append(table.element().create("w:tr"));
    for (size_t c = 0; c < columns; ++c) {
      Cell cell(row.append(row.create("w:tc")));
      cell.set_width_cm(text_width_cm / static_cast<double>(columns));
      // Each cell gets an empty paragraph at once, since a cell without one is not valid content
      // for a word processor.
      cell.element().append(cell.element().create("w:p"));
    }
  }
  return table;
}

std::vector<Section> Document::sections() {
  std::vector<Section> out;
  Element b = body();
  // A section that ends before the end of the document keeps its w:sectPr in the properties of its
  // last paragraph; the final section's is a direct child of the body. Visiting them this way
  // returns the sections in document order.
  for (Element p : b.children("w:p"))
    if (Element ppr = p.find_child("w:pPr"))
      if (Element sect = ppr.find_child("w:sectPr")) out.emplace_back(sect, *package_);
  if (Element last = b.find_child("w:sectPr")) out.emplace_back(last, *package_);
  return out;
}

void Document::set_core_properties(const CoreProperties& properties) {
  Element core = package_->root("docProps/core.xml");
  // An unset optional leaves the existing property untouched, whereas an empty string overwrites
  // it with empty text. An element already there is reused, so repeated calls do not create
  // duplicates.
  auto set = [&](std::string_view qname, const std::optional<std::string>& value) {
    if (!value) return;
    Element element = core.find_child(qname);
    if (!element) element = core.append(core.create(qname));
    std::u32string clean;
    for (char32_t c : text::decode_utf8(*value))
      if (xml_can_carry(c)) clean.push_back(c);
    element.set_text(text::encode_utf8(clean));
  };
  set("dc:title", properties.title);
  set("dc:subject", properties.subject);
  set("dc:creator", properties.author);
  set("cp:keywords", properties.keywords);
}

std::string Document::to_bytes() const { return package_->to_zip(); }

// The bytes are complete before the file function is entered, so an exception while building the
// archive leaves an existing file at the path untouched.
void Document::save(const std::filesystem::path& path) const { files::write_file_atomically(path, to_bytes()); }

}  // namespace serinota::docx
