// A small WordprocessingML document model: the operations the transcript layout needs.
//
// Lengths: centimetres become EMU as cm × 360000 (exact for our values) and EMU become twips
// (1/20 pt) by dividing by 635 and rounding to the nearest twip, half away from zero; points
// become twips × 20 and half-points × 2, rounded the same way.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docx/xml_element.h"

namespace serinota::docx {

class Package;

long cm_to_twips(double cm);
long pt_to_twips(double pt);

enum class Alignment { left, center, right, justify };
enum class VerticalAlignment { top, center, bottom };

// Character formatting on an rPr element. Every setter writes explicitly, also "off".
class Font {
 public:
  explicit Font(Element run_properties) : rpr_(run_properties) {}
  void set_name(std::string_view name);  // w:ascii and w:hAnsi, as writers conventionally do
  void set_size_pt(double pt);
  void set_bold(bool on);
  void set_italic(bool on);
  void set_color_rgb(unsigned char r, unsigned char g, unsigned char b);
  Element run_fonts();  // w:rFonts, created when absent
  Element element() const { return rpr_; }

 private:
  Element rpr_;
};

// Paragraph formatting on a pPr element.
class ParagraphFormat {
 public:
  explicit ParagraphFormat(Element paragraph_properties) : ppr_(paragraph_properties) {}
  void set_alignment(Alignment alignment);
  void set_first_line_indent_cm(double cm);
  void set_left_indent_cm(double cm);
  void set_right_indent_cm(double cm);
  void set_space_before_pt(double pt);
  void set_space_after_pt(double pt);
  void set_line_spacing_multiple(double multiple);
  void set_widow_control(bool on);
  void set_keep_with_next(bool on);
  void set_page_break_before(bool on);

 private:
  Element spacing();
  Element indentation();
  void set_flag(std::string_view qname, bool on);
  Element ppr_;
};

class Style {
 public:
  explicit Style(Element style) : style_(style) {}
  std::string name() const;
  Font font();
  ParagraphFormat paragraph_format();
  Element run_properties();  // w:rPr of the style, created when absent
  Element element() const { return style_; }

 private:
  Element style_;
};

class Styles {
 public:
  explicit Styles(Element styles) : styles_(styles) {}
  // Names as a word processor shows them ("Heading 1"); built-ins are stored in lower case.
  bool contains(std::string_view name) const;
  Style get(std::string_view name) const;  // throws std::out_of_range when absent
  Style add_paragraph_style(std::string_view name);

 private:
  Element find(std::string_view name) const;
  Element styles_;
};

class Run {
 public:
  explicit Run(Element run) : run_(run) {}
  Font font();
  Element run_properties();  // w:rPr, created when absent
  // Appends text; a line feed becomes w:br and a tab w:tab. Characters XML cannot carry are dropped.
  void add_text(std::string_view text);
  Element element() const { return run_; }

 private:
  Element run_;
};

class Paragraph {
 public:
  explicit Paragraph(Element paragraph) : p_(paragraph) {}
  Run add_run(std::string_view text = {});
  std::vector<Run> runs() const;
  ParagraphFormat paragraph_format();
  void set_style(std::string_view style_id);
  Element element() const { return p_; }

 private:
  Element p_;
};

class Cell {
 public:
  explicit Cell(Element cell) : tc_(cell) {}
  Element properties();  // w:tcPr, created when absent
  std::vector<Paragraph> paragraphs() const;
  // Leaves a single empty paragraph.
  void clear();
  void set_width_cm(double cm);
  void set_vertical_alignment(VerticalAlignment alignment);
  Element element() const { return tc_; }

 private:
  Element tc_;
};

class Row {
 public:
  explicit Row(Element row) : tr_(row) {}
  std::vector<Cell> cells() const;

 private:
  Element tr_;
};

class Table {
 public:
  explicit Table(Element table) : tbl_(table) {}
  std::vector<Row> rows() const;
  Cell cell(size_t row, size_t column) const;
  void set_alignment(Alignment alignment);
  void set_autofit(bool on);
  // The column grid a word processor lays columns out from.
  void set_column_widths_cm(const std::vector<double>& widths);
  Element element() const { return tbl_; }

 private:
  Element properties();
  Element tbl_;
};

class Section {
 public:
  Section(Element section_properties, Package& package) : sect_(section_properties), package_(&package) {}
  void set_start_new_page();
  void set_page_size_cm(double width, double height);
  void set_margins_cm(double left, double top, double right, double bottom);
  void set_header_footer_distance_cm(double header, double footer);
  // The primary footer's paragraphs; the footer is created with one paragraph when absent.
  std::vector<Paragraph> footer_paragraphs();

 private:
  Element page_margins();
  Element sect_;
  Package* package_;
};

struct CoreProperties {
  std::optional<std::string> title, subject, author, keywords;
};

class Document {
 public:
  // A blank document: the built-in styles, one section, no body content.
  static Document blank();
  Document(Document&&) noexcept;
  ~Document();

  Styles styles();
  // Paragraph at the end of the body; `style` is a name as shown ("Body Text").
  Paragraph add_paragraph(std::string_view text = {}, std::string_view style = {});
  Table add_table(size_t rows, size_t columns);
  std::vector<Section> sections();
  void set_core_properties(const CoreProperties& properties);
  // Writes the package to a temporary name beside `path` and renames it into place.
  void save(const std::filesystem::path& path) const;
  std::string to_bytes() const;

 private:
  explicit Document(std::unique_ptr<Package> package);
  Element body();
  std::unique_ptr<Package> package_;
};

}  // namespace serinota::docx
