// Child orders that the WordprocessingML schema prescribes; word processors refuse other orders.
#pragma once

#include "docx/xml_element.h"

namespace serinota::docx::order {

// Order of the children of w:pPr, used by ParagraphFormat and Paragraph::set_style(). If
// set_alignment() runs first and set_keep_with_next() second, w:keepNext still has to end up ahead
// of w:jc, and this list is what says so. A setter for another property must use a name found
// here. w:sectPr, near the end, is the element that Document::sections() looks for in a paragraph.
inline constexpr std::string_view paragraph_properties[] = {"w:pStyle",
                                                            "w:keepNext",
                                                            "w:keepLines",
                                                            "w:pageBreakBefore",
                                                            "w:framePr",
                                                            "w:widowControl",
                                                            "w:numPr",
                                                            "w:suppressLineNumbers",
                                                            "w:pBdr",
                                                            "w:shd",
                                                            "w:tabs",
                                                            "w:suppressAutoHyphens",
                                                            "w:kinsoku",
                                                            "w:wordWrap",
                                                            "w:overflowPunct",
                                                            "w:topLinePunct",
                                                            "w:autoSpaceDE",
                                                            "w:autoSpaceDN",
                                                            "w:bidi",
                                                            "w:adjustRightInd",
                                                            "w:snapToGrid",
                                                            "w:spacing",
                                                            "w:ind",
                                                            "w:contextualSpacing",
                                                            "w:mirrorIndents",
                                                            "w:suppressOverlap",
                                                            "w:jc",
                                                            "w:textDirection",
                                                            "w:textAlignment",
                                                            "w:textboxTightWrap",
                                                            "w:outlineLvl",
                                                            "w:divId",
                                                            "w:cnfStyle",
                                                            "w:rPr",
                                                            "w:sectPr",
                                                            "w:pPrChange"};

// Order of the children of w:rPr, used by Font for runs and for styles alike. Setting the size
// before the colour still requires w:color ahead of w:sz. Some names, such as w:spacing, w:shd and
// w:snapToGrid, also occur in paragraph_properties but with different neighbours, so the two
// tables cannot stand in for each other: w:spacing follows w:color here and precedes w:ind there.
inline constexpr std::string_view run_properties[] = {"w:rStyle",
                                                      "w:rFonts",
                                                      "w:b",
                                                      "w:bCs",
                                                      "w:i",
                                                      "w:iCs",
                                                      "w:caps",
                                                      "w:smallCaps",
                                                      "w:strike",
                                                      "w:dstrike",
                                                      "w:outline",
                                                      "w:shadow",
                                                      "w:emboss",
                                                      "w:imprint",
                                                      "w:noProof",
                                                      "w:snapToGrid",
                                                      "w:vanish",
                                                      "w:webHidden",
                                                      "w:color",
                                                      "w:spacing",
                                                      "w:w",
                                                      "w:kern",
                                                      "w:position",
                                                      "w:sz",
                                                      "w:szCs",
                                                      "w:highlight",
                                                      "w:u",
                                                      "w:effect",
                                                      "w:bdr",
                                                      "w:shd",
                                                      "w:fitText",
                                                      "w:vertAlign",
                                                      "w:rtl",
                                                      "w:cs",
                                                      "w:em",
                                                      "w:lang",
                                                      "w:eastAsianLayout",
                                                      "w:specVanish",
                                                      "w:oMath"};

// Order of the children of a w:style element, read left to right and then down.
// Styles::add_paragraph_style() writes w:name and w:qFormat; Style adds w:pPr and w:rPr on demand,
// and both belong behind w:qFormat, with w:pPr first. Calling font() before paragraph_format()
// therefore means that w:pPr has to be placed in front of an existing w:rPr.
inline constexpr std::string_view style[] = {"w:name",          "w:aliases",
                                             "w:basedOn",       "w:next",
                                             "w:link",          "w:autoRedefine",
                                             "w:hidden",        "w:uiPriority",
                                             "w:semiHidden",    "w:unhideWhenUsed",
                                             "w:qFormat",       "w:locked",
                                             "w:personal",      "w:personalCompose",
                                             "w:personalReply", "w:rsid",
                                             "w:pPr",           "w:rPr",
                                             "w:tblPr",         "w:trPr",
                                             "w:tcPr",          "w:tblStylePr"};

// Order of the children of w:tblPr, read row by row. Document::add_table() writes w:tblW and
// w:tblLook straight away, so the elements that Table::set_alignment() and Table::set_autofit()
// add later, w:jc and w:tblLayout, belong between those two and cannot simply be appended.
inline constexpr std::string_view table_properties[] = {
    "w:tblStyle",  "w:tblpPr",     "w:tblOverlap",     "w:bidiVisual", "w:tblStyleRowBandSize", "w:tblStyleColBandSize",
    "w:tblW",      "w:jc",         "w:tblCellSpacing", "w:tblInd",     "w:tblBorders",          "w:shd",
    "w:tblLayout", "w:tblCellMar", "w:tblLook"};

// Order of the children of w:tcPr. Cell uses two of them, w:tcW for the width and w:vAlign for the
// vertical alignment; the width comes first even if the alignment was set earlier.
inline constexpr std::string_view cell_properties[] = {
    "w:cnfStyle", "w:tcW",   "w:gridSpan",      "w:hMerge",    "w:vMerge", "w:tcBorders", "w:shd",
    "w:noWrap",   "w:tcMar", "w:textDirection", "w:tcFitText", "w:vAlign", "w:hideMark"};

// Order of the children of w:sectPr. Header and footer references lead, so a footer added to a
// section that already has a page size must go in front of w:pgSz. A section can hold several
// references of the same name, one per type, which is why Section::footer_paragraphs() inserts a
// new element by this order instead of asking for an existing one by name.
inline constexpr std::string_view section_properties[] = {
    "w:headerReference", "w:footerReference", "w:footnotePr",     "w:endnotePr", "w:type",          "w:pgSz",
    "w:pgMar",           "w:paperSrc",        "w:pgBorders",      "w:lnNumType", "w:pgNumType",     "w:cols",
    "w:formProt",        "w:vAlign",          "w:noEndnote",      "w:titlePg",   "w:textDirection", "w:bidi",
    "w:rtlGutter",       "w:docGrid",         "w:printerSettings"};

// Properties come first in a paragraph, run, cell and table.
inline constexpr std::string_view paragraph[] = {"w:pPr"};
// Text, breaks and tabs are not listed, because Run::add_text() appends them. The usual sequence
// is add_run(text) followed by font(), so w:rPr is often created after the text and must still
// land before it.
inline constexpr std::string_view run[] = {"w:rPr"};
// Lets a width or alignment be set on a cell that already has paragraphs. Cell::clear() relies on
// the same layout: it leaves w:tcPr in place and appends the new paragraph behind it.
inline constexpr std::string_view cell[] = {"w:tcPr"};
// The column grid sits between the table properties and the rows. Rows are not listed, since
// Document::add_table() appends them; a grid or properties element created after the rows still
// belongs in front of them.
inline constexpr std::string_view table[] = {"w:tblPr", "w:tblGrid"};

}  // namespace serinota::docx::order
