"""Prints, as JSON, what a reader sees in a DOCX file: python-docx's view plus the raw XML
facts that python-docx does not expose, and a structural check of the package."""
import json
import posixpath
import sys
import zipfile
from xml.etree import ElementTree as ET

import docx

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"


def local(tag):
    return tag.split("}")[1] if "}" in tag else tag


def length(value):
    return None if value is None else int(value)


def structure(path):
    problems = []
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        for name in names:
            if name.endswith(".xml") or name.endswith(".rels"):
                try:
                    ET.fromstring(z.read(name))
                except ET.ParseError as error:
                    problems.append(f"{name}: {error}")
        types = ET.fromstring(z.read("[Content_Types].xml"))
        for override in types.findall(f"{CT}Override"):
            if override.get("PartName").lstrip("/") not in names:
                problems.append("content type for missing part " + override.get("PartName"))
        defaults = {d.get("Extension") for d in types.findall(f"{CT}Default")}
        overrides = {o.get("PartName").lstrip("/") for o in types.findall(f"{CT}Override")}
        for name in names:
            if name not in overrides and name.rsplit(".", 1)[-1] not in defaults:
                problems.append("no content type for " + name)
        for rels in [n for n in names if n.endswith(".rels")]:
            folder = posixpath.dirname(posixpath.dirname(rels))
            for rel in ET.fromstring(z.read(rels)).findall(f"{PKG_REL}Relationship"):
                if rel.get("TargetMode") == "External":
                    continue
                target = posixpath.normpath(posixpath.join(folder, rel.get("Target")))
                if target not in names:
                    problems.append(f"{rels}: missing target {target}")
        raw = {n: z.read(n).decode("utf-8") for n in names if n.startswith("word/")}
    return problems, raw


def style_facts(style):
    font = style.font
    fmt = style.paragraph_format
    rfonts = style.element.find(f"{W}rPr/{W}rFonts")
    slots = {} if rfonts is None else {local(k): v for k, v in rfonts.attrib.items()}
    ppr = style.element.find(f"{W}pPr")
    rpr = style.element.find(f"{W}rPr")
    explicit = {}
    for parent in (ppr, rpr):
        if parent is not None:
            for child in parent:
                if local(child.tag) in ("b", "i", "keepNext", "pageBreakBefore", "widowControl"):
                    explicit[local(child.tag)] = child.get(f"{W}val")
    return {
        "font": font.name, "size_pt": font.size.pt if font.size else None, "bold": font.bold,
        "italic": font.italic, "color": str(font.color.rgb) if font.color and font.color.rgb is not None else None,
        "alignment": fmt.alignment.name if fmt.alignment is not None else None,
        "first_line_indent": length(fmt.first_line_indent), "left_indent": length(fmt.left_indent),
        "right_indent": length(fmt.right_indent),
        "space_before_pt": fmt.space_before.pt if fmt.space_before is not None else None,
        "space_after_pt": fmt.space_after.pt if fmt.space_after is not None else None,
        "line_spacing": fmt.line_spacing if isinstance(fmt.line_spacing, float) else None,
        "widow_control": fmt.widow_control, "keep_with_next": fmt.keep_with_next,
        "page_break_before": fmt.page_break_before, "slots": slots, "explicit": explicit,
        "base": style.base_style.name if style.base_style is not None else None,
    }


def main(path):
    document = docx.Document(path)
    problems, raw = structure(path)
    body = []
    for block in document.element.body:
        kind = local(block.tag)
        if kind == "p":
            p = docx.text.paragraph.Paragraph(block, document)
            body.append({"kind": "p", "style": p.style.name, "text": p.text,
                         "runs": [r.text for r in p.runs],
                         "run_bold": [r.bold for r in p.runs],
                         "alignment": p.alignment.name if p.alignment is not None else None,
                         "keep_with_next": p.paragraph_format.keep_with_next})
        elif kind == "tbl":
            t = docx.table.Table(block, document)
            cells = []
            for row in t.rows:
                cells.append([{
                    "text": c.text,
                    "bold": [r.bold for p in c.paragraphs for r in p.runs],
                    "size_pt": [r.font.size.pt for p in c.paragraphs for r in p.runs],
                    "font": [r.font.name for p in c.paragraphs for r in p.runs],
                    "width": length(c.width),
                    "vertical_alignment": c.vertical_alignment.name if c.vertical_alignment is not None else None,
                    "tcPr": [local(e.tag) for e in c._tc.tcPr],
                    "tcMar": [[local(e.tag), e.get(f"{W}w"), e.get(f"{W}type")]
                              for e in (c._tc.tcPr.find(f"{W}tcMar") if c._tc.tcPr.find(f"{W}tcMar") is not None else [])],
                    "paragraph": [{"before": p.paragraph_format.space_before.pt,
                                   "after": p.paragraph_format.space_after.pt,
                                   "line_spacing": p.paragraph_format.line_spacing,
                                   "alignment": p.paragraph_format.alignment.name if p.paragraph_format.alignment is not None else None} for p in c.paragraphs],
                } for c in row.cells])
            body.append({"kind": "tbl", "alignment": t.alignment.name if t.alignment is not None else None, "autofit": t.autofit, "cells": cells,
                         "grid": [int(g.get(f"{W}w")) for g in block.findall(f"{W}tblGrid/{W}gridCol")]})
        elif kind != "sectPr":
            body.append({"kind": kind})
    sections = []
    for s in document.sections:
        footer = s.footer
        fp = footer.paragraphs[0]
        runs = fp._p.findall(f"{W}r")
        sections.append({
            "start": s.start_type.name, "width": length(s.page_width), "height": length(s.page_height),
            "left": length(s.left_margin), "top": length(s.top_margin), "right": length(s.right_margin),
            "bottom": length(s.bottom_margin), "header_distance": length(s.header_distance),
            "footer_distance": length(s.footer_distance),
            "footer_paragraphs": len(footer.paragraphs),
            "footer_alignment": fp.alignment.name if fp.alignment is not None else None,
            "footer_spacing": [fp.paragraph_format.space_before.pt, fp.paragraph_format.space_after.pt],
            "footer_runs": [[[local(e.tag), e.get(f"{W}fldCharType"),
                              e.get("{http://www.w3.org/XML/1998/namespace}space"), e.text]
                             for e in r] for r in runs],
            "footer_run_fonts": [r.font.name for r in fp.runs],
            "footer_run_sizes": [r.font.size.pt if r.font.size else None for r in fp.runs],
        })
    props = document.core_properties
    styles = {name: style_facts(document.styles[name]) for name in
              ("Normal", "Body Text", "Heading 1", "Heading 2", "Heading 3", "Transcript Title", "Footer")
              if name in [s.name for s in document.styles]}
    print(json.dumps({
        "problems": problems, "body": body, "sections": sections, "styles": styles,
        "core": {"title": props.title, "subject": props.subject, "author": props.author,
                 "keywords": props.keywords},
        "document_xml": raw.get("word/document.xml", ""),
        "settings_xml": raw.get("word/settings.xml", ""),
    }, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
