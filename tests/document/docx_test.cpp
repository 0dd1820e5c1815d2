/*
 * Checks the writer from the outside: each test saves a real document in a temporary folder, and
 * most then compare the JSON that a separate Python reader reports for it. make() supplies fixed
 * metadata without speakers, and read_back() runs the reader and parses its output. Body blocks
 * come back in document order, with the title at 0, the table at 1, the heading at 2 and
 * transcript paragraphs from 3 on. A JSON null for a formatting value means the property is not
 * set there, which differs from false or 0.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "document_writer.h"
#include "support/test_support.h"

namespace serinota {
namespace {

using nlohmann::json;
using testing_support::TempDir;

// std::tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2. The
// weekday stays zero, which the writer's date format does not use.
std::tm local_time(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// What python-docx (and the raw XML) shows of a document.
// Under Wine the reader is the same Linux program, started from the Windows test with Linux paths.
json read_back(const std::filesystem::path& path) {
  int status = 0;
#ifdef _WIN32
  const std::string python = SERINOTA_TEST_VENV "/bin/python", file = testing_support::unix_path(path);
#else
  const std::string python = testing_support::venv_python().string(), file = path.string();
#endif
  const std::string out =
      testing_support::run_capture({python, SERINOTA_TEST_SOURCE "/document/read_docx.py", file}, &status);
  // A function that returns a value cannot use ASSERT, so a failed run is recorded here with its
  // output, and parsing is still attempted.
  EXPECT_EQ(status, 0) << out;
  return json::parse(out);
}

// The nested folders do not exist yet, so every call also exercises their creation. The "&" in the
// source address checks escaping, and the missing speakers argument keeps the table at four rows.
json make(const std::string& title, const std::string& text, const std::tm& when = local_time(2025, 3, 5, 14, 30)) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "c" / "out.docx";
  create_transcript_docx(path, title, text, "https://contoh.id/v?a=1&b=2", "Bahasa Indonesia",
                         "Subtitle yang tersedia pada platform", when);
  return read_back(path);
}

// One twip is 635 EMU (914400 / 1440 per inch), so a page width of 7560310 EMU gives 11906.
long twips(const json& emu) { return emu.get<long>() / 635; }

// With speaker labels: a fifth row after the method, and each turn's label in bold (only a label
// that opens a paragraph; a paragraph that merely mentions "Pembicara" stays plain).
TEST(TranscriptDocument, SpeakerLabelsAddARowAndBoldTurns) {
  TempDir dir;
  const auto path = dir / "rapat.docx";
  // Four blocks: a one-digit label, a paragraph without a label, a two-digit label, and the
  // speaker word with no number, which must not count as a label.
  create_transcript_docx(path, "Rapat",
                         "Pembicara 1: Selamat pagi.\n\nLanjutan tanpa label.\n\n"
                         "Pembicara 12: Pagi juga.\n\nPembicara: bukan label.",
                         "https://contoh.id", "Bahasa Indonesia", "Transkripsi audio dengan Faster-Whisper",
                         local_time(2025, 3, 5, 14, 30), "2, dikenali otomatis");
  const json doc = read_back(path);
  EXPECT_TRUE(doc["problems"].empty()) << doc["problems"];
  const json& rows = doc["body"][1]["cells"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2][0]["text"], "Metode ekstraksi");
  EXPECT_EQ(rows[3][0]["text"], "Pembicara");
  EXPECT_EQ(rows[3][1]["text"], "2, dikenali otomatis");
  EXPECT_EQ(rows[4][0]["text"], "Tanggal pengolahan");
  const json& body = doc["body"];
  // Title, table and heading, then the four transcript blocks.
  ASSERT_EQ(body.size(), 7u);
  EXPECT_EQ(body[3]["runs"], json({"Pembicara 1: ", "Selamat pagi."}));
  // Only the label run sets bold; the rest carries no setting and inherits from Body Text.
  EXPECT_EQ(body[3]["run_bold"], json({true, nullptr}));
  EXPECT_EQ(body[3]["style"], "Body Text");
  EXPECT_EQ(body[4]["runs"], json({"Lanjutan tanpa label."}));
  EXPECT_EQ(body[5]["runs"], json({"Pembicara 12: ", "Pagi juga."}));
  EXPECT_EQ(body[6]["runs"], json({"Pembicara: bukan label."}));
}

TEST(TranscriptDocument, ReadsBackAsLaidOut) {
  const json doc = make("Rapat Anggaran", "Paragraf satu.\n\nParagraf dua & <tiga>.");
  EXPECT_TRUE(doc["problems"].empty()) << doc["problems"];

  const json& body = doc["body"];
  // Title, table, heading and two paragraphs. An extra empty paragraph anywhere would break this
  // count.
  ASSERT_EQ(body.size(), 5u);
  EXPECT_EQ(body[0]["style"], "Transcript Title");
  EXPECT_EQ(body[0]["text"], "RAPAT ANGGARAN");
  EXPECT_EQ(body[1]["kind"], "tbl");
  EXPECT_EQ(body[2]["style"], "Heading 2");
  EXPECT_EQ(body[2]["text"], "TRANSKRIP VIDEO");
  EXPECT_EQ(body[2]["keep_with_next"], true);
  EXPECT_EQ(body[3]["style"], "Body Text");
  EXPECT_EQ(body[3]["runs"], json::array({"Paragraf satu."}));
  // The characters return unchanged, which shows they were escaped exactly once.
  EXPECT_EQ(body[4]["text"], "Paragraf dua & <tiga>.");

  const json& table = body[1];
  EXPECT_EQ(table["alignment"], "CENTER");
  EXPECT_EQ(table["autofit"], true);
  // 3.5 cm is 1984.25 twips and 10.5 cm is 5952.76, each rounded to the nearest whole twip.
  EXPECT_EQ(table["grid"], json::array({1984, 5953}));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Sumber", "https://contoh.id/v?a=1&b=2"},
      {"Bahasa", "Bahasa Indonesia"},
      {"Metode ekstraksi", "Subtitle yang tersedia pada platform"},
      {"Tanggal pengolahan", "05-03-2025 14:30"}};
  for (size_t r = 0; r < rows.size(); ++r) {
    const json& label = table["cells"][r][0];
    const json& value = table["cells"][r][1];
    EXPECT_EQ(label["text"], rows[r].first);
    EXPECT_EQ(value["text"], rows[r].second);
    EXPECT_EQ(label["bold"], json::array({true}));
    // Null rather than false: set_run_font writes bold only for the label column.
    EXPECT_EQ(value["bold"], json::array({nullptr}));
    for (const json* cell : {&label, &value}) {
      EXPECT_EQ((*cell)["size_pt"], json::array({10.0}));
      EXPECT_EQ((*cell)["font"], json::array({"Times New Roman"}));
      EXPECT_EQ((*cell)["vertical_alignment"], "CENTER");
      // The margins must sit between width and vertical alignment, although the writer sets the
      // alignment before it adds them.
      EXPECT_EQ((*cell)["tcPr"], json::array({"tcW", "tcMar", "vAlign"}));
      EXPECT_EQ((*cell)["tcMar"],
                json::parse(R"([["top","80","dxa"],["start","100","dxa"],["bottom","80","dxa"],["end","100","dxa"]])"));
      EXPECT_EQ((*cell)["paragraph"],
                json::parse(R"([{"before":0.0,"after":0.0,"line_spacing":1.0,"alignment":"LEFT"}])"));
    }
    // The cell widths must match the grid checked above, because the writer stores both.
    EXPECT_EQ(twips(label["width"]), 1984);
    EXPECT_EQ(twips(value["width"]), 5953);
  }

  ASSERT_EQ(doc["sections"].size(), 1u);
  const json& section = doc["sections"][0];
  EXPECT_EQ(section["start"], "NEW_PAGE");
  // Centimetres rounded to twips: 21 cm is 11905.5, 29.7 cm is 16837.8, 4 cm is 2267.7, 3 cm is
  // 1700.8 and 1.25 cm is 708.7.
  EXPECT_EQ(twips(section["width"]), 11906);
  EXPECT_EQ(twips(section["height"]), 16838);
  EXPECT_EQ(twips(section["left"]), 2268);
  EXPECT_EQ(twips(section["top"]), 1701);
  EXPECT_EQ(twips(section["right"]), 1701);
  EXPECT_EQ(twips(section["bottom"]), 1701);
  EXPECT_EQ(twips(section["header_distance"]), 709);
  EXPECT_EQ(twips(section["footer_distance"]), 709);
  EXPECT_EQ(section["footer_alignment"], "CENTER");
  EXPECT_EQ(section["footer_spacing"], json::array({0.0, 0.0}));
  // One run holds everything: its properties, then the field's begin mark, the instruction and the
  // end mark. Each entry lists the element name, field mark type, xml:space value and text.
  EXPECT_EQ(
      section["footer_runs"],
      json::parse(
          R"([[["rPr",null,null,null],["fldChar","begin",null,null],["instrText",null,"preserve"," PAGE "],["fldChar","end",null,null]]])"));
  EXPECT_EQ(section["footer_run_fonts"], json::array({"Times New Roman"}));
  EXPECT_EQ(section["footer_run_sizes"], json::array({10.0}));

  // The property keeps the original case, while the visible title is in capitals.
  EXPECT_EQ(doc["core"]["title"], "Rapat Anggaran");
  EXPECT_EQ(doc["core"]["subject"], "Transkrip video yang telah dibersihkan dan diformat");
  EXPECT_EQ(doc["core"]["author"], "Serinota");
  EXPECT_EQ(doc["core"]["keywords"], "transkrip, subtitle, video, DOCX");
}

// Expected values for one style. The json members can hold null for a property the style leaves
// unset, which a plain bool or double could not express.
struct StyleRow {
  const char* name;
  double size;
  bool bold, italic;
  const char* alignment;
  double before, after;
  json line_spacing, widow_control, keep_with_next, page_break_before, left_indent;
};

// Every reader shows the page numbers at 10 pt (the footer paragraph does not inherit Normal's
// 12 pt), and a line that ends at a line break inside a justified paragraph is not stretched.
TEST(TranscriptDocument, FooterAtTenPointAndLineBreaksNotStretched) {
  // The single line feed puts a line break inside one justified paragraph. configure_styles does
  // not touch the Footer style, so its values need this separate check.
  const json doc = make("x", "satu\ndua");
  const json& footer = doc["styles"].at("Footer");
  EXPECT_EQ(footer["font"], "Times New Roman");
  EXPECT_EQ(footer["size_pt"], 10);
  const std::string settings = doc["settings_xml"];
  EXPECT_NE(settings.find("<w:doNotExpandShiftReturn/>"), std::string::npos) << settings;
  // The schema fixes the order of settings, so the flag being present is not enough.
  EXPECT_LT(settings.find("<w:doNotExpandShiftReturn/>"), settings.find("<w:compatSetting"));  // schema order
}

TEST(TranscriptDocument, StylesCarryEveryPropertyExplicitly) {
  const json styles = make("x", "y")["styles"];
  // The nulls follow configure_styles: only the two body styles set line spacing, widow control
  // and side indents. Headings 2 and 3 write page_break_before as false, while the title style
  // never sets it and so reads as null.
  const std::vector<StyleRow> table = {
      {"Normal", 12, false, false, "JUSTIFY", 0, 8, 1.15, true, nullptr, nullptr, 0},
      {"Body Text", 12, false, false, "JUSTIFY", 0, 8, 1.15, true, nullptr, nullptr, 0},
      {"Heading 1", 16, true, false, "CENTER", 0, 12, nullptr, nullptr, true, true, nullptr},
      {"Heading 2", 14, true, false, "LEFT", 18, 6, nullptr, nullptr, true, false, nullptr},
      {"Heading 3", 14, true, true, "LEFT", 18, 6, nullptr, nullptr, true, false, nullptr},
      {"Transcript Title", 16, true, false, "CENTER", 0, 12, nullptr, nullptr, true, nullptr, nullptr},
  };
  for (const StyleRow& row : table) {
    SCOPED_TRACE(row.name);
    const json& s = styles.at(row.name);
    EXPECT_EQ(s["font"], "Times New Roman");
    // These are the four slots that set_style_font fills; a run's own font setting does not cover
    // the last two.
    EXPECT_EQ(
        s["slots"],
        json::parse(
            R"({"ascii":"Times New Roman","hAnsi":"Times New Roman","eastAsia":"Times New Roman","cs":"Times New Roman"})"));
    EXPECT_EQ(s["size_pt"], row.size);
    EXPECT_EQ(s["bold"], row.bold);
    EXPECT_EQ(s["italic"], row.italic);
    EXPECT_EQ(s["explicit"]["b"], row.bold ? "1" : "0");  // off is written, not inherited
    EXPECT_EQ(s["explicit"]["i"], row.italic ? "1" : "0");
    EXPECT_EQ(s["color"], "000000");
    EXPECT_EQ(s["alignment"], row.alignment);
    EXPECT_EQ(s["first_line_indent"], 0);
    EXPECT_EQ(s["left_indent"], row.left_indent);
    // Uses the left indent's expected value on purpose: the writer sets both sides to 0 or
    // neither.
    EXPECT_EQ(s["right_indent"], row.left_indent);
    EXPECT_EQ(s["space_before_pt"], row.before);
    EXPECT_EQ(s["space_after_pt"], row.after);
    EXPECT_EQ(s["line_spacing"], row.line_spacing);
    EXPECT_EQ(s["widow_control"], row.widow_control);
    EXPECT_EQ(s["keep_with_next"], row.keep_with_next);
    EXPECT_EQ(s["page_break_before"], row.page_break_before);
  }
  // With no base style, nothing from Normal, such as its 1.15 line spacing, reaches the title.
  EXPECT_EQ(styles["Transcript Title"]["base"], nullptr);
}

// One input text and the body paragraphs it must produce. The name becomes part of the test's
// name, so it has to be unique and use only characters GoogleTest accepts.
struct BodyCase {
  const char* name;
  std::string text;
  std::vector<std::string> paragraphs;
};

class TranscriptBody : public testing::TestWithParam<BodyCase> {};

TEST_P(TranscriptBody, OneBodyParagraphPerBlock) {
  const json doc = make("Judul", GetParam().text);
  EXPECT_TRUE(doc["problems"].empty()) << doc["problems"];
  std::vector<std::string> paragraphs;
  // The default value covers blocks that report no style, so they are passed over rather than
  // causing an error.
  for (const json& block : doc["body"])
    if (block.value("style", "") == "Body Text") paragraphs.push_back(block["text"]);
  EXPECT_EQ(paragraphs, GetParam().paragraphs);
  // Without any body text the document must end at the heading, with no empty paragraph after it.
  EXPECT_EQ(doc["body"].back().value("style", ""), paragraphs.empty() ? "Heading 2" : "Body Text");
}

// Blank lines separate paragraphs, even when they hold spaces or tabs; a single line feed stays
// inside one. Some literals are split because a hex escape takes every hex digit that follows, so
// "\x0Bb" would swallow the "b". The explicit length 5 counts "a", two control characters, "b" and
// one more control character. The three bytes added after it encode U+FFFE, which XML does not
// allow. An invalid byte becomes U+FFFD instead of vanishing.
INSTANTIATE_TEST_SUITE_P(Cases, TranscriptBody,
                         testing::Values(BodyCase{"OneBlankLine", "a\n\nb", {"a", "b"}},
                                         BodyCase{"SeveralBlankLines", "a\n\n\n\nb", {"a", "b"}},
                                         BodyCase{"SpacesAndTabsOnTheLine", "a\n \t \nb", {"a", "b"}},
                                         BodyCase{"CarriageReturns", "a\r\n\r\nb", {"a", "b"}},
                                         // python-docx shows a w:br as a line feed: the reader sees the break.
                                         BodyCase{
                                             "SingleLineFeedStays", "baris satu\nbaris dua", {"baris satu\nbaris dua"}},
                                         BodyCase{"NoBodyText", " \n\n\t", {}},
                                         BodyCase{"ControlCharactersDropped",
                                                  std::string("a\x01\x0B"
                                                              "b\x1F",
                                                              5) +
                                                      "\xEF\xBF\xBE",
                                                  {"ab"}},
                                         BodyCase{"InvalidUtf8",
                                                  "a\xFF"
                                                  "b",
                                                  {"a\uFFFDb"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// "ß" grows into two letters and "İ" is already a capital. The "i" of "in" becomes a plain "I", so
// the mapping must not follow Turkish rules.
TEST(TranscriptDocument, TitleIsUpperCasedWithFullMappingButPropertyKeepsIt) {
  const json doc = make("Straße in İzmir", "x");
  EXPECT_EQ(doc["body"][0]["text"], "STRASSE IN İZMIR");
  EXPECT_EQ(doc["core"]["title"], "Straße in İzmir");
}

TEST(TranscriptDocument, DateIsZeroPadded) {
  const json doc = make("x", "y", local_time(2026, 2, 1, 9, 5));
  // Without speakers the date is the fourth row, index 3. Day, month, hour and minute are all
  // single digits here, so each must gain a zero.
  EXPECT_EQ(doc["body"][1]["cells"][3][1]["text"], "01-02-2026 09:05");
}

TEST(TranscriptDocument, ExistingFolderIsUsedAndUnwritableFails) {
  TempDir dir;
  create_transcript_docx(dir / "x.docx", "t", "b", "s", "l", "m", local_time(2025, 1, 1, 0, 0));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "x.docx"));
  // A plain file now stands where the next path needs a folder, so creating the parent must fail.
  // Unlike a permission check, this also holds for a privileged user.
  testing_support::write_bytes(dir / "file", "");
  // Accepts any exception type, since the error may come from the file system library rather than
  // the writer.
  EXPECT_ANY_THROW(
      create_transcript_docx(dir / "file" / "x.docx", "t", "b", "s", "l", "m", local_time(2025, 1, 1, 0, 0)));
}

TEST(TranscriptDocument, EdgeSpacesArePreserved) {
  const json doc = make(" Judul ", "y");
  // Looks at the raw XML because the attribute itself matters: without xml:space="preserve" a
  // reader may drop the spaces at the edges of the text.
  EXPECT_NE(doc["document_xml"].get<std::string>().find("<w:t xml:space=\"preserve\"> JUDUL </w:t>"), std::string::npos)
      << doc["document_xml"];
}

}  // namespace
}  // namespace serinota
