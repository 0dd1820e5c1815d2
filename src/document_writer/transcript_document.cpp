/*
 * Builds the transcript document in memory and saves it as the last step. The steps share one
 * document object: page, styles and properties come first, then title, metadata table, heading,
 * transcript paragraphs and footer. Styles have to be configured before the content because the
 * title paragraph uses a style that may be created there. Table cells must be filled before the
 * table is styled, since run formatting reaches only runs that already exist.
 */
#include <array>
#include <string>
#include <vector>

#include "document_writer.h"
#include "docx/document.h"
#include "docx/schema_order.h"
#include "base/unicode.h"

namespace serinota {
namespace {

constexpr std::string_view kFont = "Times New Roman";

using docx::Alignment;

// 5 March 2025, 14:30 becomes "05-03-2025 14:30", 16 characters plus the terminator.
std::string format_date(const std::tm& t) {
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%d-%m-%Y %H:%M", &t);
  return buffer;
}

// Font name plus the two slots that runs carry (no East Asian or complex-script slot).
void set_run_font(docx::Run run, bool bold) {
  docx::Font font = run.font();
  font.set_name(kFont);
  font.set_size_pt(10);
  // False writes nothing, so the run keeps inheriting its weight from the style instead of being
  // forced to regular.
  if (bold) font.set_bold(true);
}

}  // namespace

// Shared by the function that writes labels and the one that recognises them, so the two agree.
// The trailing space is part of the match.
constexpr std::string_view kSpeakerWord = "Pembicara ";

std::string speaker_name(int speaker) { return std::string(kSpeakerWord) + std::to_string(speaker + 1); }

// For "Pembicara 12: Pagi" the word takes 10 bytes, the digits 2 and the ": " 2, so the result is
// 14. A label is pure ASCII, so cutting the paragraph there cannot split a UTF-8 character.
size_t speaker_label_length(std::string_view paragraph) {
  constexpr std::string_view kWord = kSpeakerWord;
  if (paragraph.substr(0, kWord.size()) != kWord) return 0;
  size_t at = kWord.size();
  const size_t digits = at;
  while (at < paragraph.size() && paragraph[at] >= '0' && paragraph[at] <= '9') ++at;
  // Rejects a missing number, more than three digits, and anything but ": " after them. At the end
  // of the text substr returns an empty view, so the comparison simply fails.
  if (at == digits || at - digits > 3 || paragraph.substr(at, 2) != ": ") return 0;
  return at + 2;
}

void configure_page(docx::Document& document) {
  for (docx::Section section : document.sections()) {
    section.set_start_new_page();
    section.set_page_size_cm(21.0, 29.7);
    // The left margin is 4 cm and the others are 3 cm. That leaves 21 - 4 - 3 = 14 cm of text
    // width, which the metadata columns fill exactly (3.5 + 10.5); change them together.
    section.set_margins_cm(4.0, 3.0, 3.0, 3.0);
    section.set_header_footer_distance_cm(1.25, 1.25);
  }
}

void set_style_font(docx::Style style, std::string_view name, int size, bool bold, bool italic) {
  docx::Font font = style.font();
  font.set_name(name);
  font.set_size_pt(size);
  // Bold and italic are written even when false, so a style does not pick them up from its base.
  font.set_bold(bold);
  font.set_italic(italic);
  font.set_color_rgb(0, 0, 0);
  docx::Element fonts = font.run_fonts();
  // Names all four script slots, so East Asian and complex-script characters use the same font as
  // Latin ones.
  for (std::string_view slot : {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"}) fonts.set_attribute(slot, name);
}

void configure_styles(docx::Document& document) {
  docx::Styles styles = document.styles();

  for (std::string_view name : {"Normal", "Body Text"}) {
    docx::Style style = styles.get(name);
    set_style_font(style, kFont, 12);
    docx::ParagraphFormat format = style.paragraph_format();
    format.set_alignment(Alignment::justify);
    format.set_first_line_indent_cm(0);
    format.set_left_indent_cm(0);
    format.set_right_indent_cm(0);
    format.set_space_before_pt(0);
    format.set_space_after_pt(8);
    format.set_line_spacing_multiple(1.15);
    format.set_widow_control(true);
  }

  // Sizes and spacing are in points.
  struct Heading {
    std::string_view name;
    int size;
    bool italic;
    Alignment alignment;
    double before, after;
    bool page_break_before;
  };
  const std::array<Heading, 3> headings = {{
      {"Heading 1", 16, false, Alignment::center, 0, 12, true},
      {"Heading 2", 14, false, Alignment::left, 18, 6, false},
      {"Heading 3", 14, true, Alignment::left, 18, 6, false},
  }};
  for (const Heading& heading : headings) {
    docx::Style style = styles.get(heading.name);
    set_style_font(style, kFont, heading.size, true, heading.italic);
    docx::ParagraphFormat format = style.paragraph_format();
    format.set_alignment(heading.alignment);
    format.set_first_line_indent_cm(0);
    format.set_space_before_pt(heading.before);
    format.set_space_after_pt(heading.after);
    // Keeps a heading from being stranded at the foot of a page, away from its text.
    format.set_keep_with_next(true);
    format.set_page_break_before(heading.page_break_before);
  }

  // Reuses the style when the document already has it, so it is not added twice.
  docx::Style title = styles.contains("Transcript Title") ? styles.get("Transcript Title")
                                                          : styles.add_paragraph_style("Transcript Title");
  set_style_font(title, kFont, 16, true);
  docx::ParagraphFormat format = title.paragraph_format();
  format.set_alignment(Alignment::center);
  format.set_first_line_indent_cm(0);
  format.set_space_before_pt(0);
  format.set_space_after_pt(12);
  format.set_keep_with_next(true);
}

// Relies on clear() leaving at least one paragraph in the cell. The new run has no formatting of
// its own until style_metadata_table runs.
void set_cell_text(docx::Cell cell, std::string_view text) {
  cell.clear();
  cell.paragraphs().front().add_run(text);
}

// Values are twentieths of a point ("dxa"): 80 is 4 pt and 100 is 5 pt. Existing margin elements
// are updated in place, so repeated calls do not duplicate them.
void set_cell_margins(docx::Cell cell, int top, int start, int bottom, int end) {
  docx::Element properties = cell.properties();
  docx::Element margins = properties.find_child("w:tcMar");
  // The schema fixes the order of cell properties. style_metadata_table sets the vertical
  // alignment first, so a plain append would put the margins after it.
  if (!margins) margins = properties.insert_ordered(properties.create("w:tcMar"), docx::order::cell_properties);
  // Missing sides are appended in this sequence, which is the order the schema expects.
  const std::array<std::pair<std::string_view, int>, 4> sides = {
      {{"w:top", top}, {"w:start", start}, {"w:bottom", bottom}, {"w:end", end}}};
  for (const auto& [side, value] : sides) {
    docx::Element child = margins.find_child(side);
    if (!child) child = margins.append(margins.create(side));
    child.set_attribute("w:w", std::to_string(value));
    child.set_attribute("w:type", "dxa");
  }
}

// Needs at least two cells in each row; at() throws otherwise. Widths go to both the grid and the
// cells.
void style_metadata_table(docx::Table& table) {
  table.set_column_widths_cm({3.5, 10.5});
  for (docx::Row row : table.rows()) {
    std::vector<docx::Cell> cells = row.cells();
    cells.at(0).set_width_cm(3.5);
    cells.at(1).set_width_cm(10.5);
    for (size_t column = 0; column < cells.size(); ++column) {
      docx::Cell& cell = cells[column];
      cell.set_vertical_alignment(docx::VerticalAlignment::center);
      set_cell_margins(cell, 80, 100, 80, 100);
      for (docx::Paragraph paragraph : cell.paragraphs()) {
        docx::ParagraphFormat format = paragraph.paragraph_format();
        // Set directly on the paragraph to override the justified, 1.15-spaced body formatting
        // with its 8 pt gap.
        format.set_space_before_pt(0);
        format.set_space_after_pt(0);
        format.set_line_spacing_multiple(1.0);
        format.set_alignment(Alignment::left);
        for (docx::Run run : paragraph.runs()) set_run_font(run, column == 0);
      }
    }
  }
}

void add_page_number_footer(docx::Document& document) {
  for (docx::Section section : document.sections()) {
    docx::Paragraph paragraph = section.footer_paragraphs().front();
    docx::ParagraphFormat format = paragraph.paragraph_format();
    format.set_alignment(Alignment::center);
    format.set_space_before_pt(0);
    format.set_space_after_pt(0);
    docx::Run run = paragraph.add_run();
    // The font comes before the field parts because run properties must be the run's first child.
    set_run_font(run, false);
    docx::Element r = run.element();
    // The field holds only an instruction and no stored result; the program that opens the
    // document works out each page's number.
    r.append(r.create("w:fldChar")).set_attribute("w:fldCharType", "begin");
    docx::Element instruction = r.append(r.create("w:instrText"));
    // Without this the spaces around PAGE could be dropped.
    instruction.set_attribute("xml:space", "preserve");
    instruction.set_text(" PAGE ");
    r.append(r.create("w:fldChar")).set_attribute("w:fldCharType", "end");
  }
}

void configure_properties(docx::Document& document, std::string_view title) {
  document.set_core_properties({std::string(title), "Transkrip video yang telah dibersihkan dan diformat", "Serinota",
                                "transkrip, subtitle, video, DOCX"});
}

void create_transcript_docx(const std::filesystem::path& output_path, std::string_view video_title,
                            std::string_view transcript_text, std::string_view source, std::string_view language,
                            std::string_view source_method, const std::tm& generated_at, std::string_view speakers) {
  docx::Document document = docx::Document::blank();
  configure_page(document);
  configure_styles(document);
  configure_properties(document, video_title);

  docx::Paragraph title = document.add_paragraph({}, "Transcript Title");
  // Upper-casing works on code points because a mapping can change the length: "ß" becomes "SS".
  // The document property keeps the title as given.
  title.add_run(text::encode_utf8(text::to_upper(text::decode_utf8(video_title))));

  std::vector<std::pair<std::string_view, std::string>> rows = {
      {"Sumber", std::string(source)},
      {"Bahasa", std::string(language)},
      {"Metode ekstraksi", std::string(source_method)},
  };
  // Added here so that it falls between the method and the date. The list must be complete before
  // the table is created, since its size sets the row count.
  if (!speakers.empty()) rows.emplace_back("Pembicara", std::string(speakers));
  rows.emplace_back("Tanggal pengolahan", format_date(generated_at));
  docx::Table table = document.add_table(rows.size(), 2);
  table.set_alignment(Alignment::center);
  table.set_autofit(true);
  for (size_t r = 0; r < rows.size(); ++r) {
    set_cell_text(table.cell(r, 0), rows[r].first);
    set_cell_text(table.cell(r, 1), rows[r].second);
  }
  style_metadata_table(table);

  document.add_paragraph("TRANSKRIP VIDEO", "Heading 2").paragraph_format().set_keep_with_next(true);

  for (const std::u32string& paragraph : text::split_paragraphs(text::decode_utf8(transcript_text))) {
    const std::string body = text::encode_utf8(paragraph);
    // Labels are looked for only when speakers were given, so other transcripts that happen to
    // open with "Pembicara 1: " stay plain.
    const size_t label = speakers.empty() ? 0 : speaker_label_length(body);
    if (label == 0) {
      document.add_paragraph(body, "Body Text");
      continue;
    }
    // Starts empty and gets two runs, so that bold covers the label alone. "Pembicara 1: Selamat
    // pagi." is cut after 13 bytes, with the space left in the bold run.
    docx::Paragraph turn = document.add_paragraph({}, "Body Text");
    turn.add_run(std::string_view(body).substr(0, label)).font().set_bold(true);
    turn.add_run(std::string_view(body).substr(label));
  }

  add_page_number_footer(document);

  // Folders are created only now, so an exception while building leaves the disk untouched. A bare
  // file name has no parent to create.
  if (output_path.has_parent_path()) std::filesystem::create_directories(output_path.parent_path());
  document.save(output_path);
}

}  // namespace serinota
