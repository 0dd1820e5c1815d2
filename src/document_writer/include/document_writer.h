// Serinota document writer: the transcript as an A4 Word document (DOCX).
//
//   serinota::create_transcript_docx(path, "Rapat", text, "https://...", "Bahasa Indonesia",
//                                    "Subtitle yang tersedia pada platform", local_now);
//
// Runs on any one thread; keeps no state between calls. Failures are exceptions with the
// writer's or the file system's message; nothing reaches the disk before the final save,
// which writes the file complete or not at all.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace serinota {

namespace docx {
class Document;
class Style;
class Table;
class Cell;
}  // namespace docx

// Builds and saves the whole document. `generated_at` is a local date and time. `speakers`, when
// not empty, is the "Pembicara" row ("2, dikenali otomatis"), and every paragraph that begins
// with a speaker's label ("Pembicara 1: ") shows the label in bold.
void create_transcript_docx(const std::filesystem::path& output_path, std::string_view video_title,
                            std::string_view transcript_text, std::string_view source, std::string_view language,
                            std::string_view source_method, const std::tm& generated_at,
                            std::string_view speakers = {});

// How the outputs name speaker `speaker` (0, 1, …): "Pembicara 1", …
std::string speaker_name(int speaker);
// The length in bytes of the speaker label a paragraph begins with ("Pembicara 12: "), or 0.
size_t speaker_label_length(std::string_view paragraph);

// The steps of the layout, for callers that assemble a document themselves.
void configure_page(docx::Document& document);
void configure_styles(docx::Document& document);
void set_style_font(docx::Style style, std::string_view name, int size, bool bold = false, bool italic = false);
void style_metadata_table(docx::Table& table);
void set_cell_text(docx::Cell cell, std::string_view text);
void set_cell_margins(docx::Cell cell, int top, int start, int bottom, int end);
void add_page_number_footer(docx::Document& document);
void configure_properties(docx::Document& document, std::string_view title);

}  // namespace serinota
